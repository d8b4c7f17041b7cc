#include "platform/shell/webview_window.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/file_dialog.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/navigation.hpp"

namespace platform::shell {
namespace {

constexpr std::string_view kTarget = "platform::shell";

std::string take_string(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

WebViewWindow::WebViewWindow(WindowConfig config, Context context)
    : config_(std::move(config)), context_(std::move(context)) {}

WebViewWindow::~WebViewWindow() { close(); }

std::shared_ptr<WebViewWindow> WebViewWindow::open(const WindowConfig& config, Context context) {
  auto window = std::make_shared<WebViewWindow>(config, std::move(context));
  window->build();
  return window;
}

void WebViewWindow::build() {
  const ShellConfig& shell = *context_.shell;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);

  // The bridge script only runs in the shell's own pages.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = shell.scheme + "://*/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script = bridge_script(shell.script_global, kHandlerName);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.web_context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (config_.min_width > 0 || config_.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), config_.min_width, config_.min_height);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (!config_.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  open_.store(true);
  gtk_widget_show_all(window_);
  const std::string uri = shell.scheme + "://" + shell.host + "/" + config_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebViewWindow::close() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebViewWindow*>(self);
  if (window->view_ != nullptr) {
    // Calls still travelling from the page must not reach a window that is gone.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view_),
                                         window);
  }
  window->open_.store(false);
  window->window_ = nullptr;
  window->view_ = nullptr;
  if (window->context_.on_closed) window->context_.on_closed();
}

Result<void> WebViewWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!open_.load()) return std::unexpected(Error{"window " + config_.label + " is closed"});
  std::string script = event_script(context_.shell->script_global, event, payload);
  run_on_main([weak = weak_from_this(), script = std::move(script)] {
    auto self = weak.lock();
    if (!self || !self->open_.load() || self->view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return {};
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<WebViewWindow*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // One window only, and only the shell's own pages in it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !navigation_allowed(target, window->context_.shell->scheme)) {
    ZORV_WARN(kTarget, "refused navigation to {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean WebViewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebViewWindow*>(self)->handle_message(value, reply);
  return TRUE;
}

Responder WebViewWindow::responder_for(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply and the context are released on the main thread once the reply has been sent.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  return Responder([reply, context](bool ok, nlohmann::ordered_json value) {
    std::string text =
        ok ? success_envelope(value)
           : failure_envelope(value.is_string() ? value.get<std::string>() : to_json_text(value));
    run_on_main([reply, context, text = std::move(text)] {
      JSCValue* envelope = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, envelope);
      g_object_unref(envelope);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

void WebViewWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (page == nullptr || !is_scheme_uri(page, context_.shell->scheme)) {
    ZORV_WARN(kTarget, "refused a call from {}", page != nullptr ? page : "an unknown page");
    webkit_script_message_reply_return_error_message(
        reply, "commands are only available to the application's own pages");
    return;
  }
  Responder responder = responder_for(value, reply);
  if (!jsc_value_is_string(value)) {
    responder.reject("malformed message from the page");
    return;
  }
  auto message = parse_bridge_message(take_string(jsc_value_to_string(value)));
  if (!message) {
    responder.reject(message.error());
    return;
  }
  if (message->kind == BridgeMessage::Kind::kDialog) {
    open_dialog(message->args, std::move(responder));
    return;
  }
  (*context_.handler)(Invocation{std::move(message->command), std::move(message->args),
                                 std::move(message->args_text), shared_from_this(),
                                 std::move(responder)});
}

void WebViewWindow::open_dialog(const nlohmann::ordered_json& args, Responder responder) {
  auto options = DialogOptions::from_json(args);
  if (!options) {
    responder.reject(options.error());
    return;
  }
  show_file_dialog(gtk_window(), *options,
                   [options = *options, responder](std::vector<std::string> paths) {
                     responder.resolve(dialog_result_json(options, paths));
                   });
}

}  // namespace platform::shell
