/*
 * Drives the settings commands by name through a real dispatcher and checks the reply, the text
 * printed on standard output, and what is left on disk or in the keychain. The fixture makes a
 * temporary folder the working directory, so the relative path config.json in the commands and in
 * the tests means the same file. Every command goes through call(), which pairs a reply with the
 * output captured around it. Two parameterised suites reuse the fixture, one varying the bytes of
 * the settings file and the other the stored key.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/dbops/init.hpp"
#include "platform/keychain/testing/private_secret_service.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using nollo::commands::Reply;

// Reads in binary, so the bytes come back unchanged. A file that cannot be opened gives an empty
// string, the same as an empty file, so a test that expects content also proves that the file
// exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the settings commands in a fresh working directory and application-data folder, with
// the keys in a real (private) Secret Service.
class SettingsCommands : public ::testing::Test {
 protected:
  // The executor is taken from pool_, which works only because pool_ is declared, and so
  // constructed, before dispatcher_.
  SettingsCommands() : dispatcher_(nollo::commands::application_commands(), pool_.get_executor()) {}

  // The keychain check is here and not in the constructor because ASSERT macros return from the
  // function and cannot be used in a constructor. A fatal failure here makes gtest skip the test
  // body.
  void SetUp() override {
    auto service = platform::keychain::testing::PrivateSecretService::shared();
    ASSERT_TRUE(service.has_value()) << service.error();
    // Must be read before the next line changes the directory, since TearDown goes back to it.
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before the members are destroyed, so the process has left the folder by the time dir_ is
  // torn down.
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  // Calls `command` and returns its reply and what it printed.
  std::pair<Reply, std::string> call(const std::string& command, json args = json::object()) {
    ::testing::internal::CaptureStdout();
    // The command runs between the start and the end of the capture. gtest allows one standard
    // output capture at a time, so call() must not be used while another is open.
    Reply reply = dispatcher_.call(command, std::move(args));
    return {std::move(reply), ::testing::internal::GetCapturedStdout()};
  }

  // The path is relative and relies on SetUp having changed the directory. The stream is a
  // temporary that closes at the end of the statement, so the bytes are in the file before the
  // next command reads it.
  void write_settings(const std::string& bytes) { std::ofstream("config.json") << bytes; }

  platform::testing::TempDir dir_;
  // Its value is built from dir_, so dir_ has to stay declared above it.
  platform::testing::ScopedEnv xdg_data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  std::filesystem::path previous_dir_;
  asio::thread_pool pool_{2};
  nollo::commands::Dispatcher dispatcher_;
};

// What get_database_path replies: the folder the data lives in, and the recorded choice.
json folders(std::optional<std::string> chosen, const std::filesystem::path& dir) {
  // No choice is a JSON null, not an absent key, and "used" does not depend on the choice: for
  // "/x" and /tmp/t the result is chosen "/x", used "/tmp/t/data/zorv". ordered_json compares
  // members in order, so "chosen" has to come before "used" here as in the reply.
  return json{{"chosen", chosen ? json(*chosen) : json(nullptr)},
              {"used", (dir / "data").string() + "/zorv"}};
}

TEST_F(SettingsCommands, WithoutAFileNoChoiceAndTheFolderInUseAreReported) {
  auto [reply, printed] = call("get_database_path");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, folders(std::nullopt, dir_.path()));
  // The match is exact: with no recorded choice there is no second line with a DB location.
  EXPECT_EQ(printed, "entered DB get\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "WXQ")) << "only reported, never created";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "zorv")) << "only reported, never created";
}

struct FileCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> error;  // empty: the default folder is reported
};

// gtest finds this by argument lookup and prints the name of a failing case instead of its raw
// bytes, which in one case are not valid UTF-8.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileContents : public SettingsCommands,
                             public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileContents, GiveTheDefaultOrTheError) {
  write_settings(GetParam().bytes);
  auto [reply, printed] = call("get_database_path");
  EXPECT_EQ(printed, "entered DB get\n");
  // A case either names the exact error or leaves it empty, and then the reply must equal the one
  // given when no file exists.
  if (GetParam().error) {
    ASSERT_FALSE(reply.has_value()) << reply->dump();
    EXPECT_EQ(reply.error(), *GetParam().error);
  } else {
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, folders(std::nullopt, dir_.path()));
  }
}

// The line runs between content that parses and content that does not. Valid JSON without a usable
// database_location is an error whatever its top-level type, so the bare text "/data" gives "key
// not found". Content that is not JSON, such as database_location=/data, an empty file or bytes
// that are not UTF-8, counts as no settings at all and gives the default folder.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileContents,
    ::testing::Values(FileCase{"EmptyArray", "[]", "database_location key not found"},
                      FileCase{"EmptyObject", "{}", "database_location key not found"},
                      FileCase{"TopLevelText", "\"/data\"", "database_location key not found"},
                      FileCase{"OtherKeysOnly", R"({"vectordb_location":"/v"})",
                               "database_location key not found"},
                      FileCase{"NumberValue", R"({"database_location":5})",
                               "database_location value is not a string"},
                      FileCase{"NullValue", R"({"database_location":null})",
                               "database_location value is not a string"},
                      FileCase{"NotJson", "database_location=/data", std::nullopt},
                      FileCase{"Empty", "", std::nullopt},
                      FileCase{"NotUtf8", "{\"database_location\":\"/d\xff\xfe\"}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsCommands, SetThenGetRoundTripsThroughTheFile) {
  // The extra "theme" key shows that set writes the file anew and does not merge into it: the key
  // must be gone afterwards.
  write_settings(R"({"database_location":"/old","theme":"dark"})");
  // The space, the quotes and the non-ASCII letter check the escaping: quotes gain a backslash in
  // the file and in the printed line, while é stays as it is.
  const std::string folder = "/home/ana/My \"Docs\"/é";
  auto [set_reply, set_printed] = call("set_database_path", {{"selected", folder}});
  ASSERT_TRUE(set_reply.has_value()) << set_reply.error();
  EXPECT_EQ(*set_reply, nullptr);
  EXPECT_EQ(set_printed, "entered DB set. SEtting to \"/home/ana/My \\\"Docs\\\"/é\"\n");
  EXPECT_EQ(
      read_file("config.json"),
      R"({"database_location":"/home/ana/My \"Docs\"/é","vectordb_location":"/home/ana/My \"Docs\"/é"})")
      << "one compact line, both keys in order, the old content replaced";

  auto [get_reply, get_printed] = call("get_database_path");
  ASSERT_TRUE(get_reply.has_value()) << get_reply.error();
  EXPECT_EQ(*get_reply, folders(folder, dir_.path()))
      << "the choice is recorded; the data stays where it lives";
  EXPECT_EQ(get_printed, "entered DB get\nDB location is \"/home/ana/My \\\"Docs\\\"/é\"\n");
}

TEST_F(SettingsCommands, UnwritableFileFailsAndLeavesWhatWasThere) {
  // A directory can be neither opened for writing nor replaced by renaming a file over it, and
  // unlike permission bits this also holds when the tests run as root.
  std::filesystem::create_directory("config.json");  // a folder where the file should be
  std::ofstream("config.json/keep") << "x";
  auto [reply, printed] = call("set_database_path", {{"selected", "/data"}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_FALSE(reply.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory("config.json"));
  EXPECT_EQ(read_file("config.json/keep"), "x");
  // The prefix ends in a dot, so the directory config.json itself does not match, only siblings
  // with a further suffix.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("config.json."))
        << "no temporary file left behind: " << entry.path();
  }
}

TEST_F(SettingsCommands, ApiKeysLiveInTheSecretServiceUnderWxq) {
  auto [set_reply, set_printed] =
      call("set_api_key", {{"apikey", "gsk-first-key"}, {"system", "groq"}});
  ASSERT_TRUE(set_reply.has_value()) << set_reply.error();
  EXPECT_EQ(*set_reply, "groq") << "the reply is the provider, never the key";
  EXPECT_EQ(set_printed, "");

  // Reads the keychain directly, past the commands, to pin the names of the entry: service "wxq"
  // and the provider followed by "_api_key". Changing either would cut users off from keys they
  // have already stored.
  auto stored = platform::keychain::system_keychain().get_password("wxq", "groq_api_key");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, "gsk-first-key");

  ASSERT_TRUE(call("set_api_key", {{"apikey", "gsk-second-key"}, {"system", "groq"}}).first);
  auto [get_reply, get_printed] = call("get_api_key", {{"system", "groq"}});
  ASSERT_TRUE(get_reply.has_value()) << get_reply.error();
  EXPECT_EQ(*get_reply, (json{{"stored", true}, {"last_four", "-key"}}))
      << "a second key replaces the first";
  EXPECT_EQ(get_printed, "");

  // A provider without a key is a successful reply with stored false, not an error.
  auto [never_set, unused] = call("get_api_key", {{"system", "openai"}});
  ASSERT_TRUE(never_set.has_value()) << never_set.error();
  EXPECT_EQ(*never_set, (json{{"stored", false}, {"last_four", ""}}));
}

struct KeyCase {
  const char* name;
  std::string key;
  std::string last_four;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class StoredKeys : public SettingsCommands, public ::testing::WithParamInterface<KeyCase> {};

// The page is told that a key is stored and how it ends, never the key itself.
TEST_P(StoredKeys, TellOnlyHowTheKeyEnds) {
  ASSERT_TRUE(call("set_api_key", {{"apikey", GetParam().key}, {"system", "openai"}}).first);
  auto [reply, printed] = call("get_api_key", {{"system", "openai"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, (json{{"stored", true}, {"last_four", GetParam().last_four}}));
  // dump() leaves non-ASCII text unescaped by default and no key here has a character that JSON
  // escapes, so a plain search finds a key sent whole.
  EXPECT_EQ(reply->dump().find(GetParam().key), std::string::npos) << "the whole key was sent";
}

// The ending is shown from eight characters up: "abcdefgh" gives "efgh", "abcdefg" gives nothing.
// Characters are counted, not bytes, so seven é, which take 14 bytes, still show nothing, and an
// ending never starts inside a multibyte character. Spaces belong to the key and are not trimmed,
// hence "key " with its trailing space.
INSTANTIATE_TEST_SUITE_P(
    Keys, StoredKeys,
    ::testing::Values(KeyCase{"Typical", "sk-proj-A1b2C3d4E5f6", "E5f6"},
                      KeyCase{"SurroundingSpaces", " gsk-e2e-key ", "key "},
                      KeyCase{"EightCharacters", "abcdefgh", "efgh"},
                      KeyCase{"SevenCharactersShowNothing", "abcdefg", ""},
                      KeyCase{"OneCharacter", "x", ""},
                      KeyCase{"WholeCharactersNotBytes", "clé-privée-✓€", "e-✓€"},
                      KeyCase{"ShortMultibyteShowsNothing", "ééééééé", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
