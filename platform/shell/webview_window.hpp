#pragma once
// One top-level GTK window holding a web view of the shell's scheme (internal to the shell).
//
// Thread-safety: emit() and label() from any thread; everything else on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/app.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
 public:
  struct Context {
    const ShellConfig* shell = nullptr;
    WebKitWebContext* web_context = nullptr;
    /// Receives the window's calls; must outlive the window.
    const CommandHandler* handler = nullptr;
    /// Called on the main thread once the window is gone.
    std::function<void()> on_closed;
  };

  /// The script-message handler name the page script posts to.
  static constexpr const char* kHandlerName = "shell_bridge";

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

  WebViewWindow(WindowConfig config, Context context);

 private:
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  void build();
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  Responder responder_for(JSCValue* value, WebKitScriptMessageReply* reply);
  void open_dialog(const nlohmann::ordered_json& args, Responder responder);

  WindowConfig config_;
  Context context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> open_{false};
};

}  // namespace platform::shell
