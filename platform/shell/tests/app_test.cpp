/*
 * Runs the shell's App on a virtual X display and checks what crosses between page and program. In
 * the first two tests the page drives: its calls reach a handler here, which answers through the
 * responder, and a "report" command brings the page's findings back. The handler then quits the
 * loop, and the findings are checked after run() returns. The other tests cover a failing setup, a
 * closed window and the lookup of the resource folder.
 */
#include "platform/shell/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/post.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/testing/virtual_display.hpp"
#include "platform/shell/tests/loop_guard.hpp"
#include "platform/shell/tests/test_assets.hpp"
#include "platform/shell/webview_window.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using platform::shell::App;
using platform::shell::Invocation;

// Gathers characters that would break JSON pasted carelessly into a script: a quote, a backslash,
// a line break, a closing script tag and U+2028, a line separator that older JavaScript refuses
// inside string literals. The accented letter and the negative fraction check encoding and
// numbers.
const json kTricky = {{"text", "quote\" backslash\\ line\nbreak </script> \u2028 caf\u00e9"},
                      {"n", -1.5}};

class AppTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the display and the storage folders are set by the time the
  // test creates its App.
  void SetUp() override {
    auto display = platform::shell::testing::VirtualDisplay::shared();
    ASSERT_TRUE(display.has_value()) << display.error();
    // The web view keeps its storage under the user's data and cache folders.
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  }

  static platform::shell::ShellConfig config() {
    platform::shell::ShellConfig config;
    config.product_name = "Bridge test";
    config.identifier = "com.example.bridgetest";
    config.scheme = "zorvtest";
    config.script_global = "__TEST_SHELL__";
    config.assets = platform::shell::testing::test_page_assets();
    // The title, the minimum size and the refused file drop are read back from the live widgets in
    // the first test.
    config.windows.push_back({.label = "main",
                              .title = "Bridge test",
                              .page = "index.html",
                              .width = 640,
                              .height = 480,
                              .min_width = 320,
                              .min_height = 240,
                              .file_drop = false});
    return config;
  }

  platform::testing::TempDir home_;
};

TEST_F(AppTest, PageCallsCommandsReceivesEventsAndCannotLeave) {
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config()));
  bool setup_ran = false;
  bool call_before_setup = false;
  json results;
  std::optional<std::string> location;

  auto handler = [&](Invocation call) {
    // Once true, this stays true, so a single early call is enough to fail the check after the
    // loop.
    call_before_setup = call_before_setup || !setup_ran;
    if (call.command == "echo") {
      call.responder.resolve(call.args);
    } else if (call.command == "fail") {
      call.responder.reject("it failed: on purpose");
    } else if (call.command == "start_ticks") {
      // Events come from a worker thread, as a command task's would.
      asio::post(app->runtime(), [window = call.window, responder = call.responder,
                                  count = call.args.value("count", 0)] {
        (void)window->emit("tricky", kTricky);
        // All events are emitted from one worker thread before the reply, so their order is fixed:
        // a count of 5 must reach the page as 0, 1, 2, 3, 4.
        for (int i = 0; i < count; ++i) (void)window->emit("tick", i);
        responder.resolve(nullptr);
      });
    } else if (call.command == "report") {
      // Only stores the findings. The loop must go on, because the page still has to send its
      // location.
      results = call.args;
      call.responder.resolve(nullptr);
    } else if (call.command == "report_location") {
      location = call.args.value("href", "");
      call.responder.resolve(nullptr);
      // The location is the last thing awaited; quitting here lets run() return and the checks
      // below begin.
      app->quit();
    } else {
      call.responder.reject("unexpected command " + call.command);
    }
  };
  auto setup = [&](App& a) -> std::expected<void, std::string> {
    setup_ran = true;
    EXPECT_EQ(a.window("main"), nullptr) << "setup runs before the window opens";
    return {};
  };
  platform::shell::testing::LoopGuard guard;

  std::shared_ptr<platform::shell::Window> window;
  // Queued before run(), this source is dispatched only once the loop turns, when setup is over
  // and the window is expected to exist.
  guint probe = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        auto window =
            std::dynamic_pointer_cast<platform::shell::WebViewWindow>(app->window("main"));
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // callback that returns gboolean.
        EXPECT_NE(window, nullptr);
        if (window) {
          EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Bridge test");
          gint width = 0, height = 0;
          // The window's minimum size is expected as the size request of the view itself, not of
          // the window around it.
          gtk_widget_get_size_request(GTK_WIDGET(window->view()), &width, &height);
          EXPECT_EQ(width, 320);
          EXPECT_EQ(height, 240);
          EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(window->view())), nullptr)
              << "dropped files are not handed to the page";
        }
        return G_SOURCE_REMOVE;
      },
      app.get());
  (void)probe;

  ASSERT_OK(app->run(setup, handler));

  EXPECT_FALSE(call_before_setup);
  // Stops at an error the page reported and prints the whole report, since the later comparisons
  // would then only add noise.
  ASSERT_FALSE(results.contains("error")) << results.dump();
  EXPECT_EQ(results["global_frozen"], true);
  EXPECT_EQ(results["echo"],
            (json{{"text", "héllo"}, {"list", {1, 2, 3}}, {"nested", {{"a", nullptr}}}}));
  // The handler echoes its arguments, so this shows that a call without any arrives as an empty
  // object, not as null.
  EXPECT_EQ(results["no_args"], json::object());
  EXPECT_EQ(results["fail"], (json{{"type", "string"}, {"text", "it failed: on purpose"}}))
      << "a failure rejects the page's promise with the plain message";
  EXPECT_EQ(results["bad_name"], "command name must be a string");
  EXPECT_EQ(results["ticks"], (json{0, 1, 2, 3, 4})) << "events arrive in order";
  EXPECT_EQ(results["tick_names"], (json{"tick"}));
  EXPECT_EQ(results["tricky"], (json{kTricky}));
  EXPECT_EQ(results["css"], (json{{"status", 200}, {"type", "text/css"}}));
  EXPECT_EQ(results["missing"], (json{200, true})) << "a path that names no file shows the page";
  EXPECT_EQ(results["malformed"], 404);
  EXPECT_EQ(results["route"], true);
  EXPECT_EQ(results["sub"], true);
  EXPECT_EQ(location, "zorvtest://localhost/index.html") << "navigation elsewhere is refused";
}

// Watches the script context of the bridge message that calls "slow": a weak reference, taken
// by an emission hook before any handler runs, so the watch itself keeps nothing alive.
struct ContextWatch {
  // Initialised only when `seen` turns true, so every read or clear of it must check `seen` first.
  GWeakRef context;
  bool seen = false;
};

// Returning TRUE keeps the hook installed. The first parameter is the emitting object and the
// second the message, so fewer than two values means there is nothing to inspect.
gboolean watch_slow_call(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
  auto* watch = static_cast<ContextWatch*>(data);
  if (watch->seen || count < 2) return TRUE;
  auto* value = JSC_VALUE(g_value_get_object(&params[1]));
  if (value == nullptr || !jsc_value_is_string(value)) return TRUE;
  char* text = jsc_value_to_string(value);
  // Matches the serialized text, so it relies on the message having no space after the colon.
  if (std::string_view(text).find(R"("command":"slow")") != std::string_view::npos) {
    // The context is borrowed from the value, so there is no reference to drop; the weak reference
    // adds none either.
    g_weak_ref_init(&watch->context, jsc_value_get_context(value));
    watch->seen = true;
  }
  g_free(text);
  return TRUE;
}

// The web view lets go of a message's script context after some seconds of quiet. A reply sent
// minutes later, as at the end of a long indexing run, must not keep that context alive until
// then: releasing it last, from the reply, crashed JavaScriptCore while it tore the context
// down. So the context of a pending call goes away while the call is still unanswered, and the
// late reply still reaches the page.
TEST_F(AppTest, APendingCallKeepsNoScriptContextAliveAndItsLateReplyArrives) {
  auto slow = config();
  slow.windows.front().page = "slow.html";
  ASSERT_OK_AND_ASSIGN(auto app, App::create(slow));
  ContextWatch watch;
  // A signal can be looked up by name only after its class has been initialised, which holding
  // this class reference ensures.
  gpointer manager_class = g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  const guint signal = g_signal_lookup("script-message-with-reply-received",
                                       WEBKIT_TYPE_USER_CONTENT_MANAGER);
  // Detail 0 makes the hook fire whatever the detail of the emission, so the callback has to
  // filter the messages itself.
  const gulong hook = g_signal_add_emission_hook(signal, 0, watch_slow_call, &watch, nullptr);

  // Shared by the handler and the timer. It lives in the test's frame, which outlasts the loop, so
  // the timer can hold a plain pointer to it.
  struct Pending {
    ContextWatch* watch = nullptr;
    std::optional<platform::shell::Responder> responder{};
    bool released = false;
    gint64 since = 0;
    int polls = 0;
  } pending{.watch = &watch};
  json results;
  auto handler = [&](Invocation call) {
    if (call.command == "slow") {
      // This copy outlives the handler call; without it the last Responder would go away and the
      // page would get the automatic failure instead of a late reply.
      pending.responder = call.responder;
      pending.since = g_get_monotonic_time();
      // Answers once the call's script context is gone and the web view's quiet time (about
      // ten seconds) has passed, as at the end of a long run; or after a minute in any case.
      g_timeout_add(100, [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // A successful get returns a strong reference, which is dropped at once below; keeping it
        // would hold alive the very context being watched.
        GObject* alive = p->watch->seen ? static_cast<GObject*>(g_weak_ref_get(&p->watch->context))
                                        : nullptr;
        if (alive != nullptr) g_object_unref(alive);
        p->released = p->watch->seen && alive == nullptr;
        // The monotonic clock counts microseconds, so the wait is twelve seconds, a little more
        // than the quiet time.
        const bool quiet_passed = g_get_monotonic_time() - p->since > 12 * G_USEC_PER_SEC;
        // Polls are counted only while a condition is unmet: 600 polls at 100 ms make the
        // one-minute limit. If that limit ends the wait before the context is gone, `released` is
        // still false and the test fails below.
        if (!(p->released && quiet_passed) && ++p->polls < 600) return G_SOURCE_CONTINUE;
        json rows = json::array();
        // A long reply, so that truncation would show: the page must count 2000 rows and find "row
        // 1999" last.
        for (int i = 0; i < 2000; ++i) rows.push_back("row " + std::to_string(i));
        p->responder->resolve(std::move(rows));
        return G_SOURCE_REMOVE;
      }, &pending);
    } else if (call.command == "echo") {
      call.responder.resolve(call.args);
    } else if (call.command == "report") {
      results = call.args;
      call.responder.resolve(nullptr);
      app->quit();
    } else {
      call.responder.reject("unexpected command " + call.command);
    }
  };
  {
    platform::shell::testing::LoopGuard guard(180);
    ASSERT_OK(app->run(nullptr, handler));
  }
  // The hook holds a pointer to `watch`, so it is removed before the weak reference is cleared.
  g_signal_remove_emission_hook(signal, hook);
  g_type_class_unref(manager_class);
  if (watch.seen) g_weak_ref_clear(&watch.context);

  EXPECT_TRUE(watch.seen) << "the slow call's message was not watched";
  EXPECT_TRUE(pending.released) << "the shell kept the pending call's script context alive";
  ASSERT_FALSE(results.contains("error")) << results.dump();
  EXPECT_EQ(results["count"], 2000);
  EXPECT_EQ(results["last"], "row 1999");
  EXPECT_EQ(results["after"], (json{{"still", "here"}}));
}

// An error from setup must come back from run() with the prefix "setup failed: ", and no window
// may be registered by then.
TEST_F(AppTest, FailingSetupStopsBeforeAnyWindow) {
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config()));
  auto result = app->run(
      [](App&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no resources"));
      },
      [](Invocation) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "setup failed: no resources");
  EXPECT_EQ(app->window("main"), nullptr);
}

TEST_F(AppTest, EmitToAClosedWindowFails) {
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config()));
  std::shared_ptr<platform::shell::Window> kept;
  // The C callback takes one pointer, so the app and the slot to fill travel as a pair, which must
  // stay in scope until run() returns.
  std::pair<App*, std::shared_ptr<platform::shell::Window>*> closing{app.get(), &kept};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<App*, std::shared_ptr<platform::shell::Window>*>*>(data);
        *pair->second = pair->first->window("main");
        // The window is stored in `kept` before it closes, so the object survives for the emit
        // below even after the app lets go of it.
        std::dynamic_pointer_cast<platform::shell::WebViewWindow>(*pair->second)->close();
        return G_SOURCE_REMOVE;
      },
      &closing);
  // Closing the last window ends the loop.
  ASSERT_OK(app->run(nullptr, [](Invocation) {}));
  ASSERT_NE(kept, nullptr);
  // The held object is still valid memory, but its window is gone: emit has to return an error
  // naming the window's label.
  auto emitted = kept->emit("progress", 1);
  ASSERT_FALSE(emitted.has_value());
  EXPECT_EQ(emitted.error().message, "window main is closed");
}

// Walks through the order of choice by taking away one candidate at a time; no loop runs and no
// window is configured.
TEST(ResourceDir, EnvironmentThenBuildFolderThenExecutableFolder) {
  auto display = platform::shell::testing::VirtualDisplay::shared();
  ASSERT_TRUE(display.has_value()) << display.error();
  platform::testing::TempDir dir;
  platform::shell::ShellConfig config;
  config.resource_dir_env = "SHELL_TEST_RESOURCES";
  config.build_resource_dir = dir.path();
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config));

  ::setenv("SHELL_TEST_RESOURCES", "/opt/elsewhere", 1);
  EXPECT_EQ(app->resource_dir(), std::filesystem::path("/opt/elsewhere"));
  ::setenv("SHELL_TEST_RESOURCES", "", 1);
  // An empty variable counts as unset, so the build folder is chosen next.
  EXPECT_EQ(app->resource_dir(), dir.path());

  platform::shell::ShellConfig missing_build = config;
  missing_build.build_resource_dir = dir / "gone";
  ASSERT_OK_AND_ASSIGN(auto other, App::create(missing_build));
  // The variable is still empty and the build folder does not exist, so the folder of the running
  // test binary remains; /proc/self/exe links to that binary.
  EXPECT_EQ(other->resource_dir(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
