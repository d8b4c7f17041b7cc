// The real window under a private display, with pages of the test's own: only the
// application's top-level page reaches the process, frames of any origin get nothing of their
// own, frames the page makes run no script written into them, the
// content-security policy keeps the page to its own origin, and hostile bridge messages get
// clear errors while the page and the process stay up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/page_policy.hpp"
#include "platform/shell/testing/virtual_display.hpp"
#include "platform/shell/tests/loop_guard.hpp"
#include "platform/shell/tests/test_assets.hpp"
#include "platform/shell/webview_window.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"

namespace {

using json = nlohmann::ordered_json;
using platform::shell::App;
using platform::shell::Invocation;
using platform::shell::WebViewWindow;

// Each test opens one window on a page of its own, lets the page drive it through bridge commands,
// and checks what the page reported once the loop has ended. The page's last command must lead to
// a quit, or the loop runs until the guard fails the test.
class PageOrigin : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test opens a window without a
  // display. The capture is shared by the process, and emptying it keeps the warnings of an
  // earlier test out of this one's counts.
  void SetUp() override {
    auto display = platform::shell::testing::VirtualDisplay::shared();
    ASSERT_TRUE(display.has_value()) << display.error();
    platform::testing::LogCapture::instance().take();
  }

  // The application's own origin and scheme, with the test's pages.
  static platform::shell::ShellConfig config(std::string page,
                                             std::vector<std::string> frame_sources = {}) {
    platform::shell::ShellConfig config;
    config.product_name = "Origin test";
    config.scheme = "zorv";
    config.host = "localhost";
    config.script_global = "__TEST_SHELL__";
    config.frame_sources = std::move(frame_sources);
    config.assets = platform::shell::testing::test_page_assets();
    // The label is the name by which main_window() finds this window again.
    config.windows.push_back({.label = "main", .title = "Origin test", .page = std::move(page)});
    return config;
  }

  // Runs the window until the handler quits; fails the test after a minute.
  static void run(App& app, platform::shell::CommandHandler handler) {
    // The guard has to live across the whole run, since its destructor removes the timer. Declared
    // first, it is destroyed when this function returns, after the loop has ended.
    platform::shell::testing::LoopGuard guard;
    // A failure returns from this helper only; the test goes on to its own checks, with whatever
    // the handler had stored by then.
    ASSERT_OK(app.run(nullptr, std::move(handler)));
  }

  // The refusals the shell logged as warnings. Tests keep the list in a local, so that one copy
  // serves both the count and the failure message.
  static std::vector<std::string> warnings() {
    return platform::testing::LogCapture::instance().take_messages("platform::shell",
                                                                   platform::log::Level::kWarn);
  }

  // Needs the window labelled "main" to exist and to be a WebViewWindow, because the cast's result
  // is dereferenced directly. The reference holds no share of the window, so it is good only while
  // something else owns it.
  static WebViewWindow& main_window(App& app) {
    return *std::dynamic_pointer_cast<WebViewWindow>(app.window("main"));
  }
};

// Every frame tries the bridge from the inside and the top page gathers what they saw. Two sides
// are checked: the calls that arrived in the process, which must all come from the top page, and
// the frames' own accounts of what they found.
TEST_F(PageOrigin, OnlyTheTopLevelPageGetsAnswers) {
  // Frames are let in here (the application's policy has none) so that each can try the
  // bridge from the inside.
  ASSERT_OK_AND_ASSIGN(auto app,
                       App::create(config("frames.html", {"'self'", "zorv://other.host"})));
  std::vector<json> recorded;
  json report;
  // The handler writes to the locals above by reference. That works because run() returns only
  // once the loop is over, and they are read after it.
  run(*app, [&](Invocation call) {
    if (call.command == "record") {
      recorded.push_back(call.args);
      call.responder.resolve(nullptr);
    } else if (call.command == "tick") {
      (void)call.window->emit("tick", 7);
      // Each branch answers its call, so a page that awaits the reply can go on to its next step.
      call.responder.resolve(nullptr);
    } else if (call.command == "report") {
      report = call.args;
      call.responder.resolve(nullptr);
      app->quit();
    } else {
      // A misspelled or unplanned command comes back to the page as an error instead of leaving it
      // without a reply.
      call.responder.reject("unexpected command " + call.command);
    }
  });

  ASSERT_FALSE(report.contains("error")) << report.dump();
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(recorded.empty());
  for (const json& call : recorded) EXPECT_EQ(call["from"], "top") << call.dump();
  // The handler emits 7 for a "tick", so exactly one 7 here means the event arrived once.
  EXPECT_EQ(report["events"], json::array({7})) << "events reach the top page";
  const json& reports = report["reports"];
  // Sandboxed and srcdoc frames included: whatever their origin, each has neither the global,
  // nor the message handler, nor a way to take the page's channel.
  for (const char* frame : {"same-origin", "srcdoc", "sandboxed-srcdoc", "upper-case"}) {
    // The lookup below is on a const json, where a missing key is undefined behaviour, so a silent
    // frame has to stop the test here.
    ASSERT_TRUE(reports.contains(frame)) << frame << " did not report: " << reports.dump();
    const json& seen = reports[frame];
    EXPECT_EQ(seen["global"], "undefined") << frame;
    EXPECT_EQ(seen["webkit"], "undefined") << frame;
    EXPECT_EQ(seen["answers"], json::array()) << frame;
    EXPECT_EQ(seen["port_taken"], false) << frame;
  }
  // Another host is not even navigated to (nor served: see the Origin tests).
  EXPECT_FALSE(reports.contains("other-host"));
  // That a frame did not report could also mean it was never tried; the one logged refusal shows
  // that the navigation was attempted and turned down.
  const auto log = warnings();
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "refused navigation to \"zorv://other.host/frame.html\""),
      1)
      << ::testing::PrintToString(log);
}

// The page creates frames itself and tries to run script in them. "inline" and "blank" must be
// missing from the reports, as their script never ran, while "opaque" must be present and say that
// it was refused.
TEST_F(PageOrigin, FramesThePageMakesRunNoWrittenScriptAndOpaqueOnesFindNoBridge) {
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config("realms.html")));
  std::vector<json> recorded;
  json report;
  run(*app, [&](Invocation call) {
    if (call.command == "record") {
      recorded.push_back(call.args);
      // The answer is a recognisable text rather than null, so a frame that did get through would
      // have something distinct to show.
      call.responder.resolve("answered");
    } else if (call.command == "report") {
      report = call.args;
      call.responder.resolve(nullptr);
      app->quit();
    } else {
      call.responder.reject("unexpected command " + call.command);
    }
  });
  ASSERT_FALSE(report.contains("error")) << report.dump();
  const json& reports = report["reports"];
  // Frames inherit the page's policy: no inline script, whoever wrote it into the frame.
  EXPECT_FALSE(reports.contains("inline")) << reports.dump();
  EXPECT_FALSE(reports.contains("blank")) << reports.dump();
  // This report has to exist: it shows that the page reached its frame checks, so the two absences
  // above are not just the result of a page that did nothing.
  ASSERT_TRUE(reports.contains("opaque")) << reports.dump();
  EXPECT_TRUE(reports["opaque"]["global"].get<std::string>().starts_with("refused"))
      << reports.dump();
  // The process's side of the same claim: no "record" call arrived, whatever the frames say about
  // themselves.
  EXPECT_TRUE(recorded.empty()) << ::testing::PrintToString(recorded);
}

// The page tries to load from a second server, run inline script and eval, open a frame and
// navigate away, then reports each outcome. The server's request list and the log confirm from
// outside what the page says.
TEST_F(PageOrigin, PolicyKeepsThePageToItsOwnOrigin) {
  platform::http::testing::LoopbackServer elsewhere;
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config("policy.html")));
  json results;
  run(*app, [&](Invocation call) {
    if (call.command == "elsewhere") {
      // The port is known only at run time, so the page asks for the address instead of having it
      // written in.
      call.responder.resolve("http://127.0.0.1:" + std::to_string(elsewhere.port()));
    } else if (call.command == "report") {
      results = call.args;
      call.responder.resolve(nullptr);
      app->quit();
    } else {
      call.responder.reject("unexpected command " + call.command);
    }
  });

  ASSERT_FALSE(results.contains("error")) << results.dump();
  // Here results is not const, so a load the page left out reads as null and fails the comparison
  // instead of being undefined.
  for (const char* load : {"fetch", "image", "script", "style"}) {
    EXPECT_EQ(results[load], "blocked") << load;
  }
  // A page could see "blocked" for a request that was sent and only its reply withheld; the server
  // having seen none rules that out.
  EXPECT_TRUE(elsewhere.requests().empty()) << "nothing left the page";
  // The page reads the policy from its own response. The config names no frame sources, so the
  // expected text is the one built from an empty list.
  EXPECT_EQ(results["own"],
            (json{{"status", 200}, {"policy", platform::shell::content_security_policy({})}}));
  EXPECT_EQ(results["inline"], false);
  EXPECT_EQ(results["eval"], "blocked");
  EXPECT_EQ(results["framed"], false) << "no frames, not even of the page's own origin";
  // As the web view names them: elements are checked under the "-elem" directives, which
  // fall back to script-src and style-src.
  EXPECT_EQ(results["violations"], (json{"connect-src", "frame-src", "img-src", "script-src",
                                         "script-src-elem", "style-src-elem"}));
  // Both navigations below were refused, so the page is still where it started.
  EXPECT_EQ(results["location"], "zorv://localhost/policy.html");
  const auto log = warnings();
  // One address differs from the page's origin in its host, the other only in its port.
  for (const char* refused : {"refused navigation to \"zorv://other.host/policy.html\"",
                              "refused navigation to \"zorv://localhost:8080/policy.html\""}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1) << refused << "\n"
                                                              << ::testing::PrintToString(log);
  }
}

// Posted from the keeper's own world with the window's key, as only the keeper could, so that
// the process sees exactly these texts. The process's reply envelope comes as the marked text
// of a rejection, as the keeper reads it.
constexpr const char* kHostileMessages = R"JS(
const handler = window.webkit.messageHandlers.shell_bridge;
const post = (message) => handler.postMessage(message).then(
    (reply) => ({ resolved: String(reply) }),
    (error) => error.message.startsWith(tag) ? JSON.parse(error.message.slice(tag.length))
                                             : { rejected: String(error) });
const envelope = (fields) =>
    JSON.stringify(Object.assign({ key, kind: "invoke", command: "echo" }, fields));
const nested = (depth) => "[".repeat(depth) + "]".repeat(depth);
const results = {};
results.deep_arguments = await post(envelope({ args_text: '{"a":' + nested(100000) + "}" }));
results.deep_message = await post('{"key":' + JSON.stringify(key) + ',"kind":' + nested(100000) + "}");
results.huge_string = await post(envelope({
    args_text: JSON.stringify({ name: "x".repeat(50 * 1024 * 1024) }) }));
results.repeated_key = await post(envelope({ args_text: '{"name":"a","name":"b"}' }));
results.repeated_message_key = await post(
    '{"key":"guess","key":' + JSON.stringify(key) + ',"kind":"invoke","command":"echo"}');
results.no_key = await post(JSON.stringify({ kind: "invoke", command: "echo", args_text: "{}" }));
results.wrong_key = await post(envelope({ key: "0".repeat(64), args_text: "{}" }));
results.not_text = await post({ kind: "invoke" });
results.not_json = await post("{");
results.long_command = await post(envelope({ command: "x".repeat(1000), args_text: "{}" }));
results.still_answering = await post(envelope({ args_text: '{"still":"here"}' }));
return JSON.stringify(results);
)JS";

// Handed to the script's callback as a raw pointer, so it must outlive that callback, which fills
// in the results and then quits the loop through app.
struct HostileRun {
  App* app;
  json results;
};

// Starts the script and returns at once; the results arrive in the callback, on the same loop. The
// entries "key" and "tag" of the dictionary become the variables of those names in the script.
void post_hostile_messages(WebViewWindow& window, HostileRun* run) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "key",
                        g_variant_new_string(window.bridge_key().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "tag",
                        g_variant_new_string(std::string(platform::shell::kReplyTag).c_str()));
  // The length -1 marks the script as null-terminated. It runs in the world named by kWorldName,
  // not in the page's own, where the script's handler lookup would find something else to work
  // with or nothing.
  webkit_web_view_call_async_javascript_function(
      window.view(), kHostileMessages, -1, g_variant_builder_end(&arguments),
      WebViewWindow::kWorldName, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<HostileRun*>(data);
        GError* error = nullptr;
        // Gives the value the script's promise settled on, or null with the error set, in which
        // case the error is ours to free.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          ADD_FAILURE() << "the hostile messages did not run: " << error->message;
          g_error_free(error);
        } else {
          // The script returns its results as one JSON string, so the text can be parsed as it is.
          // Both the text and the value belong to the caller and are released here.
          gchar* text = jsc_value_to_string(value);
          run->results = json::parse(text);
          g_free(text);
          g_object_unref(value);
        }
        // Runs after a failure too; otherwise the loop would go on until the guard's time is up.
        run->app->quit();
      },
      run);
}

// The reply envelope of a refused message. An ordered_json compares its members in order, so "ok"
// has to come before "error".
json failed(std::string_view message) { return json{{"ok", false}, {"error", message}}; }

// Bad input comes by two ways: first through the page's own API, whose outcomes arrive with
// "ready", then as raw messages posted to the handler. A good call ends each round to show that
// the bridge still answers.
TEST_F(PageOrigin, HostileMessagesGetClearErrorsAndThePageStaysUp) {
  ASSERT_OK_AND_ASSIGN(auto app, App::create(config("quiet.html")));
  json page_side;
  std::vector<json> echoed;
  HostileRun hostile{app.get(), {}};
  run(*app, [&](Invocation call) {
    if (call.command == "echo") {
      echoed.push_back(call.args);
      call.responder.resolve(call.args);
    } else if (call.command == "ready") {
      page_side = call.args;
      call.responder.resolve(nullptr);
      // Posting begins only once the page has reported, so the two rounds do not mix and the order
      // of echoed is fixed.
      post_hostile_messages(main_window(*app), &hostile);
    } else {
      call.responder.reject("unexpected command " + call.command);
    }
  });

  // Through the page's own API.
  const std::string deep = "arguments from the page: nested deeper than 64 levels";
  EXPECT_EQ(page_side["deep"], (json{{"error", deep}}));
  EXPECT_EQ(page_side["very_deep"],
            (json{{"error",
                   "arguments from the page cannot be sent: RangeError: Maximum call stack size "
                   "exceeded."}}))
      << "too deep for the page to write out";
  // The limit is 4 MiB: 4 * 1024 * 1024 = 4194304.
  EXPECT_EQ(page_side["huge"],
            (json{{"error", "arguments from the page: too large (at most 4194304 bytes)"}}));
  EXPECT_EQ(page_side["not_an_object"],
            (json{{"error", "arguments from the page: not a JSON object"}}));
  EXPECT_EQ(page_side["not_json"], (json{{"error", "arguments from the page: not JSON"}}));
  EXPECT_EQ(page_side["fine"], (json{{"value", {{"name", "still here"}}}}));

  // Posted straight to the handler.
  const json& r = hostile.results;
  const std::string foreign(platform::shell::kForeignSender);
  EXPECT_EQ(r["deep_arguments"], failed(deep));
  // The envelope is itself level 1, so any array or object inside it is already too deep; this is
  // why arguments travel as text in args_text.
  EXPECT_EQ(r["deep_message"], failed("message from the page: nested deeper than 1 level"));
  // The string alone is 50 * 1024 * 1024 = 52428800 bytes, over the limit for a whole message, so
  // it is refused before its arguments are looked at. The exact size depends on the envelope
  // around it, so only the two ends of the text are compared.
  const std::string huge = r["huge_string"].value("error", "");
  EXPECT_TRUE(huge.starts_with("message from the page: too large (") &&
              huge.ends_with(" bytes, at most 8389632)"))
      << huge;
  EXPECT_EQ(r["repeated_key"], failed(R"(arguments from the page: the key "name" is repeated)"));
  // The message holds a wrong key first and the right one second. A parser that keeps the last of
  // repeated members would have accepted it.
  EXPECT_EQ(r["repeated_message_key"],
            failed(R"(message from the page: the key "key" is repeated)"));
  // A missing key and a wrong one get the same answer, so the reply does not tell which it was.
  EXPECT_EQ(r["no_key"], failed(foreign));
  EXPECT_EQ(r["wrong_key"], failed(foreign));
  EXPECT_EQ(r["not_text"], failed("message from the page: not text"));
  EXPECT_EQ(r["not_json"], failed("message from the page: not valid JSON"));
  EXPECT_EQ(r["long_command"],
            failed("message from the page names a command longer than 128 bytes"));
  EXPECT_EQ(r["still_answering"], (json{{"ok", true}, {"value", {{"still", "here"}}}}));
  // Exactly two calls got through, the last good one of each round.
  EXPECT_EQ(echoed, (std::vector<json>{{{"name", "still here"}}, {{"still", "here"}}}))
      << "nothing hostile reached the handler";
  const auto log = warnings();
  // Two messages came without the right key, no_key and wrong_key, yet the address is logged once.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "refused a bridge message without the page's key from "
                       "\"zorv://localhost/quiet.html\""),
            1)
      << ::testing::PrintToString(log);
}

}  // namespace
