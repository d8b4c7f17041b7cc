/*
 * Sends a fixed list of events through a subscriber built with different console directives, then
 * compares what reached the console stream with what reached the log file. The remaining tests
 * check the settings read from environment variables, a subscription whose log folder cannot be
 * made, and the escapes of the quoting helper. In the filter test each event passes enabled()
 * before event(), and the writer is flushed before its file is read.
 */
#include "nollo/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "nollo/tests/once_cells.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using platform::log::Level;
using platform::testing::ScopedEnv;

// Binary mode keeps the bytes as written. A path that does not open gives an empty string, so the
// checks for kept messages are the ones that would fail.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message is also the text searched for in the output, so no message may be contained in
// another one.
struct Emitted {
  Level level;
  std::string target;
  const char* message;
};

struct FilterCase {
  const char* name;
  // nullopt is a variable that is not set, kept apart from a set but empty one. The test puts the
  // value straight into the settings and leaves the environment alone.
  std::optional<std::string> brask_log;
  std::vector<const char*> on_console;  // messages expected on the console, the rest not
  bool text_in_file = false;            // the user's text reaches the log file
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

const std::vector<Emitted> kEvents = {
    {Level::kInfo, "nollo", "Tracing initialized successfully."},
    {Level::kDebug, "nollo::fileops::list_files", "walking"},
    {Level::kTrace, "nollo::chat::chat", "chat detail"},
    {Level::kInfo, "nodrin", "Registered action: walk_folder"},
    {Level::kError, "nodrin", "node failed"},
    {Level::kWarn, "platform::shell", "navigation refused"},
    {Level::kInfo, "vrell_io::object_store", "open"},
    {Level::kInfo, std::string(nollo::logging::kSqlTarget), "sql info"},
    {Level::kDebug, std::string(nollo::logging::kSqlTarget) + "::pool", "sql debug"},
    {Level::kDebug, std::string(nollo::logging::kDocumentTextTarget), "a chunk's own text"},
};

class LoggingFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LoggingFilters, ConsoleFollowsBraskLogTheFileIsFixedButForTheUsersText) {
  platform::testing::TempDir dir;
  nollo::logging::Settings settings;
  settings.console_directives = GetParam().brask_log;
  settings.console_color = false;
  // Neither "state" nor "Zorv" exists yet, so both levels have to be created for the log file to
  // be found below.
  settings.log_folder = dir / "state" / "Zorv";
  std::FILE* console = std::tmpfile();
  auto built = nollo::logging::build_subscriber(settings, console);
  ASSERT_TRUE(built.has_value()) << built.error();

  // One time serves all events and path_for(), so the file looked up is the one the events were
  // written to.
  const auto now = std::chrono::system_clock::now();
  for (const Emitted& e : kEvents) {
    // enabled() answers for console and file together. With no directives "walking" passes here
    // for the file's sake, and the console still has to leave it out.
    if (built->subscriber->enabled(e.level, e.target)) {
      built->subscriber->event({e.level, e.target, e.message, {}, {}, now});
    }
  }
  built->guard.writer()->flush();

  // The stream was just written to and must be repositioned before it can be read.
  std::rewind(console);
  // Room for 65536 bytes; the resize cuts the string to what fread returned, so no trailing zero
  // bytes are searched.
  std::string printed(1 << 16, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), console));
  std::fclose(console);
  for (const Emitted& e : kEvents) {
    // The messages are compared as strings, because == on two const char* would compare addresses.
    const bool expected = std::find_if(GetParam().on_console.begin(), GetParam().on_console.end(),
                                       [&](const char* m) {
                                         return std::string(m) == e.message;
                                       }) != GetParam().on_console.end();
    EXPECT_EQ(printed.find(e.message) != std::string::npos, expected) << e.message;
  }

  const std::string file = read_file(built->guard.writer()->path_for(now));
  for (const char* kept : {"Tracing initialized successfully.", "walking", "chat detail",
                           "sql info", "node failed", "navigation refused"}) {
    EXPECT_NE(file.find(kept), std::string::npos) << kept;
  }
  // Warnings and errors of every target reach the file (the shell's refusals among them).
  for (const char* dropped : {"Registered action", "open", "sql debug"}) {
    // The directives do not widen the file: under "info" the console shows "open", yet the file
    // must not hold it.
    EXPECT_EQ(file.find(dropped), std::string::npos) << dropped;
  }
  // The user's text only where the console lets it through too.
  EXPECT_EQ(file.find("a chunk's own text") != std::string::npos, GetParam().text_in_file);
}

// An empty or unreadable directive behaves like an unset one and leaves errors only. A target also
// covers the targets below it: "nollo=debug" lets "walking" through, but not "chat detail", which
// is at trace, nor "node failed", which belongs to another target. In the last case the narrower
// directive overrides the bare "trace" for the document text.
INSTANTIATE_TEST_SUITE_P(
    BraskLog, LoggingFilters,
    ::testing::Values(
        FilterCase{"Unset", std::nullopt, {"node failed"}},
        FilterCase{"Empty", "", {"node failed"}}, FilterCase{"Invalid", "chatty", {"node failed"}},
        FilterCase{"Info",
                   "info",
                   {"Tracing initialized successfully.", "Registered action: walk_folder",
                    "node failed", "navigation refused", "open", "sql info"}},
        FilterCase{"AppAtDebug",
                   "nollo=debug",
                   {"Tracing initialized successfully.", "walking", "a chunk's own text"},
                   true},
        FilterCase{"TextAtDebug", "nollo::document_text=debug", {"a chunk's own text"}, true},
        FilterCase{"AllButTheText",
                   "trace,nollo::document_text=info",
                   {"Tracing initialized successfully.", "walking", "chat detail",
                    "Registered action: walk_folder", "node failed", "navigation refused", "open",
                    "sql info", "sql debug"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoggingSettings, NoColorNeedsAValue) {
  {
    ScopedEnv unset("NO_COLOR", nullptr);
    EXPECT_TRUE(nollo::logging::settings_from_environment().console_color);
  }
  {
    ScopedEnv empty("NO_COLOR", "");
    EXPECT_TRUE(nollo::logging::settings_from_environment().console_color);
  }
  ScopedEnv set("NO_COLOR", "1");
  EXPECT_FALSE(nollo::logging::settings_from_environment().console_color);
}

TEST(LoggingSettings, LogFolderIsZorvInTheStateDirectory) {
  ScopedEnv state("XDG_STATE_HOME", "/var/tmp/state-home");
  ScopedEnv directives("BRASK_LOG", "nollo=trace");
  const auto settings = nollo::logging::settings_from_environment();
  EXPECT_EQ(settings.log_folder, std::filesystem::path("/var/tmp/state-home/Zorv"));
  // The directives come back as raw text; a value such as "chatty" is only dealt with when the
  // subscriber is built.
  EXPECT_EQ(settings.console_directives, "nollo=trace");
}

// The subscriber and the writer guard are process-wide: the test starts from none of either and
// puts back what the process had.
TEST(TracingSubscribe, LogFolderThatCannotBeMadeInstallsNothingAndSaysNothing) {
  platform::testing::ScopedSubscriber no_subscriber(nullptr);
  nollo::testing::CellScope guard(nollo::LOGGER_GUARD);
  platform::testing::TempDir dir;
  // A regular file stands where the parent folder should be, so creating "Zorv" below it fails
  // whatever rights the user has.
  std::ofstream(dir / "not-a-folder") << "x";
  ScopedEnv state("XDG_STATE_HOME", (dir / "not-a-folder").string());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(nollo::tracing_subscribe());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(nollo::LOGGER_GUARD.get(), nullptr);
  // Not even an error is enabled, which shows that no subscriber was left behind.
  EXPECT_FALSE(platform::log::enabled(Level::kError, "nollo"));
}

TEST(DebugQuoted, EscapesLikeTheDebugForm) {
  EXPECT_EQ(nollo::debug_quoted("/Users/ana/Library"), "\"/Users/ana/Library\"");
  EXPECT_EQ(nollo::debug_quoted("a\"b\\c\nd\te\r"), "\"a\\\"b\\\\c\\nd\\te\\r\"");
  // The length is given because a plain literal would end at the zero byte.
  EXPECT_EQ(nollo::debug_quoted(std::string("x\0y", 3)), "\"x\\0y\"");
  // A control character without a short escape is written as its hex value in braces, with no
  // padding.
  EXPECT_EQ(nollo::debug_quoted("\x1b"), "\"\\u{1b}\"");
  EXPECT_EQ(nollo::debug_quoted("café"), "\"café\"");
}

}  // namespace
