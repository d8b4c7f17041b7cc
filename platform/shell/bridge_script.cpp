/*
 * Builds the JavaScript that links the page to the process, by filling the @NAME@ placeholders of
 * two script templates with quoted literals. A call goes from the page script over a message
 * channel to the keeper script, which adds the key and posts it to the process; the reply returns
 * along the same path and is matched to its promise by id. Events enter through the keeper's
 * delivery function, which event_script calls, and cross the same channel. Both scripts must be
 * filled with the same port tag and size limit, which fill_limits ensures.
 */
#include "platform/shell/bridge_script.hpp"

#include "platform/shell/bridge.hpp"

namespace platform::shell {
namespace {

using json = nlohmann::ordered_json;

// The handshake message's marker and the keeper's delivery function (in its own world).
constexpr std::string_view kPortTag = "__shell_bridge_port__";
constexpr std::string_view kDeliver = "__shell_bridge_deliver__";

// Calls made before the keeper has handed over its port collect in `waiting` and are sent in order
// once it arrives. Each call stores its promise under a fresh id in `pending`, and settle removes
// the entry before answering, so a second reply with that id is ignored. The listener for the port
// runs in the capture phase and stops the event, which keeps the handshake from page listeners
// registered later. deliver walks a copy of the listener set, so a callback may remove itself, and
// an error thrown by one callback does not keep the others from running.
constexpr std::string_view kPageScript = R"JS((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, @GLOBAL@)) return;
  // Taken before any page script runs.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  let port = null;
  let nextId = 1;
  const waiting = [];
  const pending = new Map();
  const listeners = new Map();

  const post = (message) => {
    if (port !== null) port.postMessage(message); else waiting.push(message);
  };
  const call = (kind, command, args) => {
    let text;
    try {
      text = args === undefined ? "{}" : stringify(args);
    } catch (error) {
      return Promise.reject("arguments from the page cannot be sent: " + String(error));
    }
    if (typeof text !== "string") return Promise.reject("arguments from the page: not JSON");
    if (text.length > @LIMIT@) return Promise.reject(@TOO_LARGE@);
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      post({ id, kind, command, args_text: text });
    });
  };
  const settle = (data) => {
    const waiter = pending.get(data.id);
    if (waiter === undefined) return;
    pending.delete(data.id);
    let reply;
    try {
      reply = parse(data.text);
    } catch (error) {
      waiter.reject("malformed reply from the application");
      return;
    }
    if (reply.ok === true) waiter.resolve(reply.value); else waiter.reject(reply.error);
  };
  const deliver = (data) => {
    const set = listeners.get(data.event);
    if (set === undefined) return;
    const payload = parse(data.payload_text);
    for (const callback of Array.from(set)) {
      try { callback({ event: data.event, payload }); } catch (error) { console.error(error); }
    }
  };
  // The keeper hands over its channel once, from this window itself; a frame's message has
  // another source.
  window.addEventListener("message", (event) => {
    if (port !== null || event.source !== window || event.ports.length !== 1) return;
    const data = event.data;
    if (data === null || typeof data !== "object" || data[@TAG@] !== true) return;
    event.stopImmediatePropagation();
    port = event.ports[0];
    port.onmessage = (message) => {
      const data = message.data;
      if (data === null || typeof data !== "object") return;
      if (data.kind === "reply") settle(data); else if (data.kind === "event") deliver(data);
    };
    for (const message of waiting.splice(0)) port.postMessage(message);
  }, true);

  const api = {
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject("command name must be a string");
      return call("invoke", command, args);
    },
    listen(event, callback) {
      if (typeof event !== "string" || typeof callback !== "function") {
        throw new TypeError("listen needs an event name and a function");
      }
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => { const set = listeners.get(event); if (set !== undefined) set.delete(callback); };
    },
    open(options) {
      return call("dialog", undefined, options);
    },
  };
  Object.defineProperty(window, @GLOBAL@, { value: Object.freeze(api) });
})();
)JS";

// The script gives up silently in a frame, on another origin or without the message handler, and
// the page's calls then stay queued. It builds the posted text from named fields of the call and
// adds its own key, so the page can neither set nor read the key. The id stays behind in the
// closure and is not sent to the process. A rejection starting with the reply tag is cut after the
// tag and passed on as the envelope; any other is wrapped as a failure, so the page gets the same
// reply format either way. Posting the port comes last, after its handler is set.
constexpr std::string_view kKeeperScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const address = /^([a-z][a-z0-9+.-]*):\/\/([^\/?#]*)/i.exec(location.href);
  if (address === null || (address[1] + "://" + address[2]).toLowerCase() !== @ORIGIN@) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  const key = @KEY@;
  const channel = new MessageChannel();
  const port = channel.port1;
  const failure = (message) => JSON.stringify({ ok: false, error: message });
  const reply = (id, text) => port.postMessage({ kind: "reply", id, text });
  port.onmessage = (event) => {
    const call = event.data;
    if (call === null || typeof call !== "object" || typeof call.id !== "number") return;
    if (typeof call.args_text !== "string") {
      reply(call.id, failure("arguments from the page: not JSON text"));
      return;
    }
    if (call.args_text.length > @LIMIT@) {
      reply(call.id, failure(@TOO_LARGE@));
      return;
    }
    const text = JSON.stringify({ key, kind: call.kind, command: call.command,
                                  args_text: call.args_text });
    // The process sends its reply envelope as the text of a rejection, marked as its own; any
    // other rejection is the web view's.
    handler.postMessage(text).then(
      (answer) => reply(call.id, String(answer)),
      (error) => {
        const message = String(error instanceof Error ? error.message : error);
        reply(call.id, message.startsWith(@REPLY@) ? message.slice(@REPLY@.length) : failure(message));
      });
  };
  Object.defineProperty(globalThis, @DELIVER@, {
    value: (event, payloadText) => port.postMessage({ kind: "event", event, payload_text: payloadText }),
  });
  window.postMessage({ [@TAG@]: true }, "/", [channel.port2]);
})();
)JS";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// JSON text of a string is also a JavaScript string literal, quotes included, which is why the
// placeholders stand unquoted in the templates. A name such as a"b becomes "a\"b" and cannot end
// the literal early.
std::string js_string(std::string_view text) { return to_json_text(json(std::string(text))); }

// The JavaScript counts UTF-16 units, never more than the UTF-8 bytes the process counts, so a
// text it refuses would be refused by the process as well.
void fill_limits(std::string& script) {
  // Inserted as a bare number, 4194304, because the scripts compare it with a length.
  replace_all(script, "@LIMIT@", std::to_string(kMaxMessageBytes));
  replace_all(script, "@TOO_LARGE@",
              js_string("arguments from the page: too large (at most " +
                        std::to_string(kMaxMessageBytes) + " bytes)"));
  replace_all(script, "@TAG@", js_string(kPortTag));
}

}  // namespace

// The result holds no key, since page code runs in the same script world.
std::string page_script(std::string_view global_name) {
  std::string script(kPageScript);
  replace_all(script, "@GLOBAL@", js_string(global_name));
  fill_limits(script);
  return script;
}

std::string keeper_script(std::string_view handler_name, std::string_view key,
                          std::string_view origin) {
  std::string script(kKeeperScript);
  replace_all(script, "@ORIGIN@", js_string(origin));
  replace_all(script, "@HANDLER@", js_string(handler_name));
  replace_all(script, "@KEY@", js_string(key));
  replace_all(script, "@DELIVER@", js_string(kDeliver));
  // The template uses this placeholder twice, the second time followed by .length; the literal's
  // length does not count its quotes, so slice removes exactly the tag.
  replace_all(script, "@REPLY@", js_string(kReplyTag));
  fill_limits(script);
  return script;
}

// The payload is encoded twice: {"n":1} first becomes JSON text and then a string literal holding
// that text. The keeper passes it on as a string, and the page script parses it once for all the
// event's listeners.
std::string event_script(std::string_view event, const json& payload) {
  const std::string deliver = js_string(kDeliver);
  // The test in front makes the script do nothing in a document where the keeper did not install
  // its delivery function.
  return "globalThis[" + deliver + "] !== undefined && globalThis[" + deliver + "](" +
         js_string(event) + ", " + js_string(to_json_text(payload)) + ");";
}

}  // namespace platform::shell
