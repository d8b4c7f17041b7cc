/*
 * Runs the application's command table, and a small table made for the tests, through the
 * dispatcher and checks values, exact error texts and the thread a command runs on. The call path
 * hands the reply straight back, while the dispatch path gives it to a callback, which for an
 * inline command has run by the time dispatch returns. A failure comes back as the error side of a
 * Reply instead of an exception. Events go to a recording window that the tests read afterwards.
 * The fixtures build their own thread pool for each test, so no queued work or counter carries
 * over.
 */
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/tests/recording_window.hpp"

namespace {

using json = nlohmann::ordered_json;
using nollo::commands::Call;
using nollo::commands::CommandTable;
using nollo::commands::Dispatcher;
using nollo::commands::Reply;
using nollo::commands::Runs;
using nollo::testing::RecordingWindow;

// Holds the real command table on top of an in-memory keychain, so the key commands can be called
// here without the system's own key store.
class DispatcherTest : public ::testing::Test {
 protected:
  // The table is built from keychain_ and the dispatcher takes the executor of pool_, so both
  // members must be declared before dispatcher_: members are initialised in declaration order,
  // whatever the initialiser list says.
  DispatcherTest()
      : dispatcher_(nollo::commands::application_commands(keychain_), pool_.get_executor()) {}

  // Goes through the blocking form, so task commands can be checked like inline ones. Leaving out
  // args sends an empty object, which is how a call without arguments looks to a command.
  Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args), window_);
  }

  platform::keychain::MemoryKeychain keychain_;
  asio::thread_pool pool_{4};
  Dispatcher dispatcher_;
  // Shared by the calls of one test; the events a command sends are read back from here after its
  // reply.
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
};

// The names are compared in order, so the expected list must stay sorted. A new command has to be
// added here and to one of the two loops below: 6 inline names and 11 task names make up the 17 in
// the table.
TEST_F(DispatcherTest, TableHoldsEveryCommandOfThePage) {
  EXPECT_EQ(dispatcher_.table().names(),
            (std::vector<std::string>{
                "add_demo_file", "add_parent_folder", "answer", "create_chat_message",
                "fetch_chat_messages", "fetch_chat_threads", "fetch_top_rag", "get_api_key",
                "get_child_files_folders", "get_database_path", "get_root_folders", "greet",
                "long_running_job", "restart_application", "resume_indexing", "set_api_key",
                "set_database_path"}));
  const auto runs = [&](const char* name) { return dispatcher_.table().find(name)->runs; };
  // An inline command holds up the thread that dispatched it until it has replied, so moving a
  // name between these two lists changes what its caller has to wait for.
  for (const char* name : {"greet", "get_database_path", "set_database_path", "set_api_key",
                           "get_api_key", "restart_application"}) {
    EXPECT_EQ(runs(name), Runs::kInline) << name;
  }
  for (const char* name :
       {"get_root_folders", "get_child_files_folders", "add_parent_folder", "add_demo_file",
        "create_chat_message", "fetch_chat_threads", "fetch_chat_messages", "answer",
        "fetch_top_rag", "long_running_job", "resume_indexing"}) {
    EXPECT_EQ(runs(name), Runs::kTask) << name;
  }
}

// One failing call: the name shown in test listings, the command with its arguments, and the whole
// error text expected back.
struct ErrorCase {
  const char* name;
  const char* command;
  json args;
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ErrorCase.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// The base fixture is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DispatcherErrors : public DispatcherTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DispatcherErrors, AnswerWithTheExactText) {
  const Reply reply = call(GetParam().command, GetParam().args);
  // The streamed part is evaluated only when the assertion fails, that is when the reply does hold
  // a value, so dereferencing it there is valid.
  ASSERT_FALSE(reply.has_value()) << reply->dump();
  EXPECT_EQ(reply.error(), GetParam().error);
}

// The texts are compared whole, so a change of wording in the dispatcher shows up here. Two forms
// recur: a missing key names the command and the key, and a wrong type names the JSON type found,
// with its value for integers and booleans. With both keys absent, set_api_key reports apikey
// first. An array in place of the argument object counts as an object without the key, so greet
// with ["x"] reports name as missing.
INSTANTIATE_TEST_SUITE_P(
    Calls, DispatcherErrors,
    ::testing::Values(
        ErrorCase{"UnknownName", "list_files", json::object(), "command list_files not found"},
        ErrorCase{"NamesAreCaseSensitive", "Greet", {{"name", "x"}}, "command Greet not found"},
        ErrorCase{"MissingThreadId", "fetch_chat_messages", json::object(),
                  "invalid args `threadId` for command `fetch_chat_messages`: command "
                  "fetch_chat_messages missing required key threadId"},
        ErrorCase{"MissingName", "greet", json::object(),
                  "invalid args `name` for command `greet`: command greet missing required key "
                  "name"},
        ErrorCase{"NameOfWrongType",
                  "greet",
                  {{"name", 5}},
                  "invalid args `name` for command `greet`: invalid type: integer `5`, expected "
                  "a string"},
        ErrorCase{"ApiKeyReportedBeforeSystem", "set_api_key", json::object(),
                  "invalid args `apikey` for command `set_api_key`: command set_api_key missing "
                  "required key apikey"},
        ErrorCase{"MissingSystem",
                  "set_api_key",
                  {{"apikey", "k"}},
                  "invalid args `system` for command `set_api_key`: command set_api_key "
                  "missing required key system"},
        ErrorCase{"SystemOfWrongType",
                  "get_api_key",
                  {{"system", {"groq"}}},
                  "invalid args `system` for command `get_api_key`: invalid type: sequence, "
                  "expected a string"},
        ErrorCase{"NullIsNotText",
                  "set_database_path",
                  {{"selected", nullptr}},
                  "invalid args `selected` for command `set_database_path`: invalid type: "
                  "null, expected a string"},
        ErrorCase{"PathOfWrongType",
                  "get_child_files_folders",
                  {{"path", 3}},
                  "invalid args `path` for command `get_child_files_folders`: invalid type: "
                  "integer `3`, expected a string"},
        ErrorCase{"MissingSelected", "add_parent_folder", json::object(),
                  "invalid args `selected` for command `add_parent_folder`: command "
                  "add_parent_folder missing required key selected"},
        ErrorCase{"SelectedOfWrongType",
                  "add_demo_file",
                  {{"selected", true}},
                  "invalid args `selected` for command `add_demo_file`: invalid type: boolean "
                  "`true`, expected a string"},
        ErrorCase{"MissingQuestion",
                  "fetch_top_rag",
                  {{"q", "x"}},
                  "invalid args `question` for command `fetch_top_rag`: command fetch_top_rag "
                  "missing required key question"},
        ErrorCase{"MissingMessage", "create_chat_message", json::object(),
                  "invalid args `message` for command `create_chat_message`: command "
                  "create_chat_message missing required key message"},
        ErrorCase{"MissingChat", "answer", json::object(),
                  "invalid args `chat` for command `answer`: command answer missing required "
                  "key chat"},
        ErrorCase{"ArgumentsNotAnObject", "greet", json::array({"x"}),
                  "invalid args `name` for command `greet`: command greet missing required key "
                  "name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherTest, GreetPrintsAndGreets) {
  ::testing::internal::CaptureStdout();
  // The extra key shows that arguments a command does not know are passed over without an error.
  const Reply reply = call("greet", {{"name", "Ana"}, {"ignored", 1}});
  // The capture has to end before the assertions that follow, since a fatal one would return with
  // standard output still redirected.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "list_files function called with path: Ana\n");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "Hello, Ana! You've been greeted from the application!");
}

TEST_F(DispatcherTest, LongRunningJobSendsProgressZeroToHundredThenNull) {
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = call("long_running_job");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, nullptr);
  const auto events = window_->events();
  // Progress runs from 0 to 100 with both ends included, which makes 101 events, and event i
  // carries the number i.
  ASSERT_EQ(events.size(), 101u);
  for (int i = 0; i <= 100; ++i) {
    EXPECT_EQ(events[i].first, "progress");
    EXPECT_EQ(events[i].second, i);
  }
  // One wait after every event, the last included (a lower bound only; never an upper one).
  EXPECT_GE(elapsed, std::chrono::milliseconds(101 * 40));
}

// The window takes three events and then refuses. The job must hand back the window's own error
// and send nothing further, so exactly three events are on record.
TEST_F(DispatcherTest, LongRunningJobStopsAtTheFirstFailedEvent) {
  auto closing = std::make_shared<RecordingWindow>(/*fail_after=*/3);
  const Reply reply = dispatcher_.call("long_running_job", json::object(), closing);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "window main is closed");
  EXPECT_EQ(closing->events().size(), 3u);
}

// A null window is a valid argument to call; it is this command that turns it down with an error,
// because it has nowhere to send its progress.
TEST_F(DispatcherTest, LongRunningJobNeedsAWindow) {
  const Reply reply = dispatcher_.call("long_running_job", json::object(), nullptr);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "command long_running_job needs the calling window");
}

// A table of test commands for the dispatcher's own behaviour.
class DispatcherMechanics : public ::testing::Test {
 protected:
  // The "meet" handler captures this and works on the fixture's counter and lock, so a dispatcher
  // built from this table must not be used after the fixture is gone.
  CommandTable table() {
    CommandTable table;
    // Replies with a hash of the thread it runs on, because a thread id has no JSON form; the test
    // compares it with the hash of its own thread.
    table.add({"where", Runs::kInline, [](const Call&) -> Reply {
                 return json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
               }});
    // Succeeds only if two calls are inside at once. The first raises arrived_ to 1 and waits,
    // which releases the mutex; the second raises it to 2 and wakes the first, and both reply
    // "overlapped". Were the calls run one after the other, the first would give up after ten
    // seconds and reply "alone".
    table.add({"meet", Runs::kTask, [this](const Call&) -> Reply {
                 std::unique_lock lock(mutex_);
                 ++arrived_;
                 met_.notify_all();
                 const bool both =
                     met_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= 2; });
                 return json(both ? "overlapped" : "alone");
               }});
    table.add({"throws", Runs::kTask,
               [](const Call&) -> Reply { throw std::runtime_error("json went wrong"); }});
    return table;
  }

  // "meet" blocks a thread while it waits, so the pool needs at least two threads for its calls to
  // overlap.
  asio::thread_pool pool_{4};
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
};

TEST_F(DispatcherMechanics, InlineRunsOnTheCallingThread) {
  const Dispatcher dispatcher(table(), pool_.get_executor());
  std::optional<Reply> reply;
  dispatcher.dispatch("where", json::object(), nullptr, [&](Reply r) { reply = std::move(r); });
  // Checked without any waiting: the callback must already have filled the optional by now.
  ASSERT_TRUE(reply.has_value()) << "an inline command has replied when dispatch returns";
  EXPECT_EQ(**reply, json(std::hash<std::thread::id>{}(std::this_thread::get_id())));
}

TEST_F(DispatcherMechanics, TaskCallsOfOneCommandOverlap) {
  const Dispatcher dispatcher(table(), pool_.get_executor());
  // The callbacks may run on pool threads and hold these three locals by reference, so the replies
  // are stored and counted under the mutex.
  std::mutex replies_mutex;
  std::condition_variable replied;
  std::vector<Reply> replies;
  for (int i = 0; i < 2; ++i) {
    dispatcher.dispatch("meet", json::object(), nullptr, [&](Reply r) {
      std::lock_guard lock(replies_mutex);
      replies.push_back(std::move(r));
      replied.notify_all();
    });
  }
  std::unique_lock lock(replies_mutex);
  // The limit is longer than the ten seconds "meet" may wait, so calls that fail to overlap still
  // get to reply and show up as "alone" below.
  ASSERT_TRUE(
      replied.wait_for(lock, std::chrono::seconds(20), [&] { return replies.size() == 2; }));
  EXPECT_EQ(*replies[0], "overlapped");
  EXPECT_EQ(*replies[1], "overlapped");
}

// The handler throws on a pool thread. The dispatcher must catch it there and build the error from
// the command's name and the exception's what() text.
TEST_F(DispatcherMechanics, ExceptionBecomesTheCallsFailure) {
  const Dispatcher dispatcher(table(), pool_.get_executor());
  const Reply reply = dispatcher.call("throws", json::object());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "command throws failed: json went wrong");
}

}  // namespace
