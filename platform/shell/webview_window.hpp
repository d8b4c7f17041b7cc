#pragma once
// One top-level GTK window holding a web view of the shell's origin (internal to the shell).
//
// Only the application's own top-level page reaches the process: the message handler exists
// in a script world of its own, into which only the keeper script of that page is injected
// (see bridge_script.hpp); every message must carry the window's bridge key, which only that
// script holds; and the view must be showing a page of the origin when the message arrives.
//
// Thread-safety: emit() and label() from any thread; everything else on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/app.hpp"
#include "platform/shell/page_policy.hpp"
#include "platform/shell/refusal_log.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
 public:
  struct Context {
    const ShellConfig* shell = nullptr;
    WebKitWebContext* web_context = nullptr;
    /// Receives the window's calls; must outlive the window.
    const CommandHandler* handler = nullptr;
    /// Where refusals are logged; must outlive the window.
    RefusalLog* refusals = nullptr;
    /// Called on the main thread once the window is gone.
    std::function<void()> on_closed;
  };

  /// The script-message handler the keeper script posts to, and the script world that alone
  /// has it.
  static constexpr const char* kHandlerName = "shell_bridge";
  static constexpr const char* kWorldName = "shell-bridge";

  /// Creates, shows and loads the window.
  static std::shared_ptr<WebViewWindow> open(const WindowConfig& config, Context context);

  ~WebViewWindow() override;

  const std::string& label() const override { return config_.label; }
  [[nodiscard]] Result<void> emit(std::string_view event,
                                  const nlohmann::ordered_json& payload) override;

  bool is_open() const { return open_.load(); }
  /// Destroys the window (main thread). Idempotent.
  void close();
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  /// The secret every bridge message of this window must carry (tests post their own).
  const std::string& bridge_key() const { return key_; }

  WebViewWindow(WindowConfig config, Context context);

 private:
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  void build();
  WebKitUserContentManager* make_content_manager();
  /// Whether the view shows a page of the origin; logs the refusal of `what` otherwise.
  bool showing_own_page(std::string_view what);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  Responder responder_for(WebKitScriptMessageReply* reply);
  void open_dialog(const nlohmann::ordered_json& args, Responder responder);

  WindowConfig config_;
  Context context_;
  Origin origin_;
  std::string key_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> open_{false};
};

}  // namespace platform::shell
