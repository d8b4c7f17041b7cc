/*
 * Builds a GTK window around a WebKit view, loads the configured page and carries messages between
 * that page and the process. Incoming messages go from on_script_message to handle_message, which
 * checks sender and key and then passes the call to open_dialog or the command handler, with a
 * Responder for the answer. Outgoing events go through emit, which queues a script for the main
 * thread. When the widget dies, on_destroy resets window_, view_ and open_, the state the other
 * paths test before acting.
 */
#include "platform/shell/webview_window.hpp"

#include "platform/shell/bridge.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/file_dialog.hpp"
#include "platform/shell/main_thread.hpp"

namespace platform::shell {
namespace {

// Takes over a GLib-allocated string: copies it, then frees it. Null gives an empty string, and
// g_free accepts null.
std::string take_string(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

// origin_ is built from context_, not from the moved-from parameter, so context_ must stay
// declared before origin_ in the class. context.shell must not be null.
WebViewWindow::WebViewWindow(WindowConfig config, Context context)
    : config_(std::move(config)),
      context_(std::move(context)),
      origin_(context_.shell->scheme, context_.shell->host),
      key_(new_bridge_key()) {}

// Closing here runs on_destroy while the members are still alive; the signal handlers hold a raw
// pointer to this object and must not outlast it.
WebViewWindow::~WebViewWindow() { close(); }

std::shared_ptr<WebViewWindow> WebViewWindow::open(const WindowConfig& config, Context context) {
  // Two steps, because weak_from_this and shared_from_this work only once a shared_ptr owns the
  // object, and build connects the callbacks that lead to them.
  auto window = std::make_shared<WebViewWindow>(config, std::move(context));
  window->build();
  return window;
}

WebKitUserContentManager* WebViewWindow::make_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Top-level documents of the origin only; the scripts check the address again themselves.
  const std::string allowed = origin_.text() + "/*";
  // WebKit expects a null-terminated array. Its entry points into allowed, so that string must
  // live until both scripts are made.
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string page = page_script(context_.shell->script_global);
  const std::string keeper = keeper_script(kHandlerName, key_, origin_.text());
  WebKitUserScript* scripts[] = {
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr),
      webkit_user_script_new_for_world(keeper.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName,
                                       allow_list, nullptr)};
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The part after "::" is the signal detail, which limits the callback to messages of this one
  // handler. Connecting before the handler is registered leaves no gap in which a message could
  // arrive unheard.
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  // In the keeper's world only: page scripts and frames never see the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         kWorldName);
  return content;
}

void WebViewWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);

  WebKitUserContentManager* content = make_content_manager();
  // WebKit accepts these properties only at construction, hence g_object_new. The view takes its
  // own reference to content, so the one received from make_content_manager is released next.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.web_context, "user-content-manager", content,
      "is-controlled-by-automation", context_.shell->automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (config_.min_width > 0 || config_.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), config_.min_width, config_.min_height);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (!config_.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
  // Connected before the load below, so the first navigation goes through the same policy check as
  // later ones.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  open_.store(true);
  gtk_widget_show_all(window_);
  const std::string uri = origin_.text() + "/" + config_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebViewWindow::close() {
  // gtk_widget_destroy emits "destroy", and on_destroy sets window_ to null, so a second call does
  // nothing.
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
  // Runs last, so a callback that asks is_open() gets false and one that calls close() does
  // nothing.
  if (window->context_.on_closed) window->context_.on_closed();
}

Result<void> WebViewWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // An early answer on the caller's thread. The window can still close before the queued script
  // runs, so the task tests again; success means the event was queued, not that the page received
  // it.
  if (!open_.load()) return std::unexpected(Error{"window " + config_.label + " is closed"});
  std::string script = event_script(event, payload);
  // Holds a weak reference, so a queued event does not keep the window alive.
  run_on_main([weak = weak_from_this(), script = std::move(script)] {
    auto self = weak.lock();
    if (!self || !self->open_.load() || self->view_ == nullptr) return;
    // Events are for the application's own page; the keeper there delivers them.
    if (!self->showing_own_page("event for")) return;
    webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                        static_cast<gssize>(script.size()), kWorldName, nullptr,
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
  // One window only, and only the origin's pages in it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Refused whatever the target, the window's own origin included.
    window->context_.refusals->refuse("a new window for", target);
  } else if (!navigation_allowed(target, window->origin_)) {
    window->context_.refusals->refuse("navigation to", target);
  } else {
    return FALSE;
  }
  // Ignoring cancels the request, and TRUE tells WebKit that the decision has been made here.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebViewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebViewWindow*>(self)->handle_message(value, reply);
  return TRUE;
}

Responder WebViewWindow::responder_for(WebKitScriptMessageReply* reply) {
  // The reply is released on the main thread once it has been sent. No script value is made
  // for it, and nothing of the message's script context is kept: the web view lets go of that
  // context after some seconds of quiet, and a value made in it minutes later, or the last
  // release of it from here, crashed JavaScriptCore (see kReplyTag).
  webkit_script_message_reply_ref(reply);
  // The reference taken above is released in the queued task, so the balance rests on the
  // Responder sending exactly one reply per call.
  return Responder([reply](bool ok, nlohmann::ordered_json value) {
    // Successes also go out through the error-message call below: the text is the tag followed by
    // an envelope, and the envelope tells success from failure.
    std::string text(kReplyTag);
    text += ok ? success_envelope(value)
               : failure_envelope(value.is_string() ? value.get<std::string>()
                                                    : to_json_text(value));
    run_on_main([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  });
}

bool WebViewWindow::showing_own_page(std::string_view what) {
  const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (page != nullptr && origin_.contains(page)) return true;
  context_.refusals->refuse(what, page != nullptr ? page : "");
  return false;
}

void WebViewWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Made first, so that the refusals below also answer the page.
  Responder responder = responder_for(reply);
  if (!showing_own_page("a bridge message from")) {
    responder.reject(std::string(kForeignSender));
    return;
  }
  if (!jsc_value_is_string(value)) {
    responder.reject("message from the page: not text");
    return;
  }
  auto message = parse_bridge_message(take_string(jsc_value_to_string(value)), key_);
  if (!message) {
    // view_ has an address at this point, as showing_own_page has just found one.
    if (message.error().foreign) {
      context_.refusals->refuse("a bridge message without the page's key from",
                                webkit_web_view_get_uri(view_));
    }
    responder.reject(std::move(message.error().message));
    return;
  }
  // Dialog requests are served inside the shell and do not reach the command handler.
  if (message->kind == BridgeMessage::Kind::kDialog) {
    open_dialog(message->args, std::move(responder));
    return;
  }
  (*context_.handler)(Invocation{std::move(message->command), std::move(message->args),
                                 shared_from_this(), std::move(responder)});
}

void WebViewWindow::open_dialog(const nlohmann::ordered_json& args, Responder responder) {
  auto options = DialogOptions::from_json(args);
  if (!options) {
    responder.reject(options.error());
    return;
  }
  if (auto picks = scripted_picks(context_.shell->automation, context_.shell->scripted_picks_env)) {
    responder.resolve(dialog_result_json(*options, *picks));
    return;
  }
  // The callback captures copies, so it does not depend on this frame; the copied responder still
  // answers the same call.
  show_file_dialog(gtk_window(), *options,
                   [options = *options, responder](std::vector<std::string> paths) {
                     responder.resolve(dialog_result_json(options, paths));
                   });
}

}  // namespace platform::shell
