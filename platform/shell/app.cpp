/*
 * Runs a GTK application whose windows are WebKit views fed from an embedded asset table through a
 * custom URI scheme. create() starts GTK; run() installs signal handlers, calls the setup hook,
 * builds the web context, opens the configured windows and blocks in the GTK loop. The loop ends
 * on a signal, on quit(), or when the last open window closes. Page requests come back through
 * serve_asset, which checks the origin before looking up a file. WebKit, the windows and their
 * callbacks hold raw pointers into App::Impl, so it has to outlive them.
 */
#include "platform/shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/shell/asset_table.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/page_policy.hpp"
#include "platform/shell/refusal_log.hpp"
#include "platform/shell/webview_window.hpp"

namespace platform::shell {

// Members are initialised in the order they are declared, so config must stay first: assets,
// origin and policy are built from it.
struct App::Impl {
  explicit Impl(ShellConfig c)
      : config(std::move(c)),
        assets(config.assets),
        origin(config.scheme, config.host),
        policy(content_security_policy(config.frame_sources)) {}

  ShellConfig config;
  AssetTable assets;
  Origin origin;
  std::string policy;
  RefusalLog refusals;
  asio::thread_pool runtime;
  // An owned reference, created by the first run() and released in the destructor.
  WebKitWebContext* web_context = nullptr;
  std::vector<std::shared_ptr<WebViewWindow>> windows;
  CommandHandler handler;
  std::vector<guint> signal_sources;
  // Set by the destructor so that closing windows no longer tries to quit the loop.
  bool closing = false;
};

namespace {

constexpr std::string_view kTarget = "platform::shell";

void free_bytes(gpointer data) { delete static_cast<std::vector<unsigned char>*>(data); }

// Answers with `asset` decoded, or 404 when there is none.
void finish_with(WebKitURISchemeRequest* request, const Asset* asset, const std::string& policy) {
  // On the heap because the GBytes below points straight into this buffer, which must live until
  // WebKit has read it; free_bytes then deletes the vector.
  auto* bytes = new std::vector<unsigned char>();
  if (asset != nullptr) {
    if (auto decoded = decoded_bytes(*asset)) {
      *bytes = std::move(*decoded);
    } else {
      ZORV_ERROR(kTarget, "the embedded file {} is damaged", asset->path);
      // From here a damaged file is treated like a missing one: 404 with an empty body.
      asset = nullptr;
    }
  }
  const gsize size = bytes->size();
  // Takes the buffer's address, so the vector must not be changed after this.
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), size, free_bytes, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string type = asset != nullptr ? std::string(asset->mime_type) : "text/plain";
  webkit_uri_scheme_response_set_status(response, asset != nullptr ? 200 : 404,
                                        asset != nullptr ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's fetch() sees headers only when they are given as headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A missing URI is refused like a foreign one, before any asset is looked up.
  if (uri == nullptr || !impl->origin.contains(uri)) {
    impl->refusals.refuse("a request for", uri != nullptr ? uri : "");
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "only the application's own origin is served");
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit copies the error, so it is still ours to free.
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is resolved as the root.
  const Asset* asset = impl->assets.resolve(path != nullptr ? path : "/");
  if (asset == nullptr) ZORV_DEBUG(kTarget, "no asset for {}", loggable_uri(uri));
  finish_with(request, asset, impl->policy);
}

// The driver asks for a browsing context at the start of its session: it gets the window the
// shell opened, which was made under automation's control.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  for (const auto& window : impl->windows) {
    if (window->is_open() && window->view() != nullptr) return window->view();
  }
  return nullptr;
}

// Connected only when automation is configured. It names the application to the driver and lets
// the session obtain its view through on_create_web_view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), impl);
  ZORV_INFO(kTarget, "a WebDriver session drives the window");
}

WebKitWebContext* make_web_context(App::Impl& impl) {
  const ShellConfig& config = impl.config;
  WebKitWebsiteDataManager* data = nullptr;
  // Without an identifier there is no folder name to use, so website data stays in memory and is
  // gone when the process ends.
  if (config.identifier.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    // The page keeps its own state (local storage) between runs.
    gchar* data_dir =
        g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), "webview", nullptr);
    gchar* cache_dir =
        g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), "webview", nullptr);
    data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory",
                                           cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  // impl goes in as a bare pointer with no destroy notify: WebKit will not keep it alive or free
  // it.
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), serve_asset, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes WebKit treat pages of the custom scheme as a secure origin, as it does https; the next
  // call lets the scheme take CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
  if (config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
  return context;
}

gboolean quit_on_signal(gpointer) {
  // gtk_main_quit() is valid only inside a running loop, hence the level check here and at the
  // other places that quit.
  if (gtk_main_level() > 0) gtk_main_quit();
  // Keeps the source installed, so a repeated signal is handled the same way and run() can still
  // remove the source by its id.
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool automation_requested(std::span<char* const> args) {
  for (const char* arg : args) {
    // Null entries, such as the one that ends argv, are skipped.
    if (arg != nullptr && kAutomationFlag == arg) return true;
  }
  return false;
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters. closing goes first so that on_closed returns at once; the windows go before
// the context they were opened on; join() then waits for the pool's outstanding work while Impl
// still exists.
App::~App() {
  impl_->closing = true;
  for (auto& window : impl_->windows) window->close();
  impl_->windows.clear();
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
  impl_->runtime.join();
}

Result<std::unique_ptr<App>> App::create(ShellConfig config) {
  // Set before GTK starts, because GTK takes its default window class from the program name.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  // Unlike gtk_init(), this reports a missing display instead of ending the process, so the caller
  // gets an error.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Error{"cannot open a display (is DISPLAY set?)"});
  }
  return std::unique_ptr<App>(new App(std::make_unique<Impl>(std::move(config))));
}

const ShellConfig& App::config() const { return impl_->config; }

asio::thread_pool& App::runtime() { return impl_->runtime; }

// Tries three places in turn: the environment variable, the build folder if it exists, then the
// folder of the running executable. An executable at /opt/demo/bin/app gives /opt/demo/bin.
std::optional<std::filesystem::path> App::resource_dir() const {
  const ShellConfig& config = impl_->config;
  if (!config.resource_dir_env.empty()) {
    const char* value = std::getenv(config.resource_dir_env.c_str());
    // An empty variable counts as unset; a set one wins without a check that the folder exists.
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  }
  // With an error code is_directory() does not throw; a path that cannot be examined counts as no
  // directory.
  std::error_code ec;
  if (!config.build_resource_dir.empty() &&
      std::filesystem::is_directory(config.build_resource_dir, ec)) {
    return config.build_resource_dir;
  }
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  g_free(exe);
  return folder;
}

Result<void> App::run(SetupHook setup, CommandHandler handler) {
  // Installed first: a signal that arrives while the windows open waits for the loop, which then
  // quits cleanly, instead of ending the process at once.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    impl_->signal_sources.push_back(g_unix_signal_add(sig, quit_on_signal, nullptr));
  }
  // Stored before the windows open, since they are given a pointer to this member.
  impl_->handler = std::move(handler);
  if (setup) {
    if (auto done = setup(*this); !done) {
      // The loop will not start, so the handlers are taken out again before the error is returned.
      for (guint source : impl_->signal_sources) g_source_remove(source);
      impl_->signal_sources.clear();
      return std::unexpected(Error{"setup failed: " + done.error()});
    }
  }
  // A later run() reuses the context.
  if (impl_->web_context == nullptr) impl_->web_context = make_web_context(*impl_);
  for (const WindowConfig& window_config : impl_->config.windows) {
    WebViewWindow::Context context;
    context.shell = &impl_->config;
    context.web_context = impl_->web_context;
    context.handler = &impl_->handler;
    context.refusals = &impl_->refusals;
    context.on_closed = [impl = impl_.get()] {
      if (impl->closing) return;
      // Quits only when no window is left open: with two windows, closing the first finds the
      // second and returns. This relies on the closing window no longer reporting itself open.
      for (const auto& window : impl->windows) {
        if (window->is_open()) return;
      }
      if (gtk_main_level() > 0) gtk_main_quit();
    };
    impl_->windows.push_back(WebViewWindow::open(window_config, std::move(context)));
  }
  ZORV_DEBUG(kTarget, "event loop starts with {} window(s)", impl_->windows.size());
  // Blocks until something calls gtk_main_quit().
  gtk_main();
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->signal_sources.clear();
  return {};
}

// Passes through run_on_main because GTK belongs to the main thread. The lambda captures nothing,
// so it does not depend on this App still existing, and it does nothing when no loop is running.
void App::quit() {
  run_on_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  for (const auto& window : impl_->windows) {
    // Closed windows stay in the list, so the label alone is not enough; if labels repeat, the
    // first open window wins.
    if (window->label() == label && window->is_open()) return window;
  }
  return nullptr;
}

}  // namespace platform::shell
