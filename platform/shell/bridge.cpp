#include "platform/shell/bridge.hpp"

namespace platform::shell {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler || Object.prototype.hasOwnProperty.call(window, @GLOBAL@)) return;
  const listeners = new Map();
  const send = (message) =>
    handler.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const api = {
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject("command name must be a string");
      const text = args === undefined ? "{}" : JSON.stringify(args);
      if (text === undefined) return Promise.reject("command arguments must be JSON");
      return send({ kind: "invoke", command, args_text: text });
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => { const set = listeners.get(event); if (set) set.delete(callback); };
    },
    open_dialog(options) {
      return send({ kind: "dialog", args: options === undefined ? {} : options });
    },
  };
  Object.defineProperty(api, "__emit", {
    value(event, payloadText) {
      const set = listeners.get(event);
      if (!set) return;
      const payload = JSON.parse(payloadText);
      for (const callback of Array.from(set)) {
        try { callback({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, @GLOBAL@, { value: Object.freeze(api) });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string js_string(std::string_view text) { return to_json_text(json(std::string(text))); }

}  // namespace

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected(std::string("malformed message from the page"));
  }
  BridgeMessage message;
  const auto kind = parsed.find("kind");
  if (kind == parsed.end() || !kind->is_string()) {
    return std::unexpected(std::string("message from the page has no kind"));
  }
  if (*kind == "invoke") {
    const auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) {
      return std::unexpected(std::string("message from the page names no command"));
    }
    message.command = command->get<std::string>();
  } else if (*kind == "dialog") {
    message.kind = BridgeMessage::Kind::kDialog;
  } else {
    return std::unexpected("unknown message kind " + to_json_text(*kind));
  }
  if (auto text = parsed.find("args_text"); text != parsed.end()) {
    if (!text->is_string())
      return std::unexpected(std::string("malformed arguments from the page"));
    message.args_text = text->get<std::string>();
    message.args = json::parse(message.args_text, nullptr, /*allow_exceptions=*/false);
    if (message.args.is_discarded()) {
      return std::unexpected(std::string("malformed arguments from the page"));
    }
  } else if (auto args = parsed.find("args"); args != parsed.end()) {
    message.args = std::move(*args);
    message.args_text = to_json_text(message.args);
  }
  return message;
}

std::string success_envelope(const json& value) {
  return to_json_text(json{{"ok", true}, {"value", value}});
}

std::string failure_envelope(std::string_view message) {
  return to_json_text(json{{"ok", false}, {"error", std::string(message)}});
}

std::string event_script(std::string_view global_name, std::string_view event,
                         const json& payload) {
  const std::string global = js_string(global_name);
  return "window[" + global + "] && window[" + global + "].__emit(" + js_string(event) + ", " +
         js_string(to_json_text(payload)) + ");";
}

std::string bridge_script(std::string_view global_name, std::string_view handler_name) {
  std::string script(kScript);
  replace_all(script, "@HANDLER@", js_string(handler_name));
  replace_all(script, "@GLOBAL@", js_string(global_name));
  return script;
}

}  // namespace platform::shell
