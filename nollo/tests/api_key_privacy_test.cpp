// Stores and reads an API key in a run of its own with every log line switched on, and checks
// that neither that run's standard output nor its log file ever holds the key.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/logging.hpp"
#include "platform/keychain/testing/private_secret_service.hpp"
#include "platform/log/format.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

const std::string kKey = "gsk_Pr1vate-Key-7f3a9c";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The run itself, started by the test below in a process of its own (the subscriber is
// process-wide and prints to the real standard output).
TEST(ApiKeyPrivacyRun, DISABLED_StoreAndReadAKey) {
  ASSERT_TRUE(nollo::tracing_subscribe());
  asio::thread_pool pool(2);
  const nollo::commands::Dispatcher dispatcher(nollo::commands::application_commands(),
                                               pool.get_executor());
  const auto stored = dispatcher.call("set_api_key", {{"apikey", kKey}, {"system", "groq"}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  const auto read = dispatcher.call("get_api_key", {{"system", "groq"}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(*read == kKey) << "the key read back differs";  // never print the key itself
  nollo::LOGGER_GUARD.get()->writer()->flush();
}

TEST(ApiKeyPrivacy, StoringAndReadingAKeyNeitherPrintsNorLogsIt) {
  auto service = platform::keychain::testing::PrivateSecretService::shared();
  ASSERT_TRUE(service.has_value()) << service.error();
  platform::testing::TempDir dir;
  platform::process::SpawnOptions options;
  options.stdout_path = dir / "stdout.txt";
  options.stderr_path = dir / "stderr.txt";
  options.set_env = {{"XDG_STATE_HOME", dir.path().string()},
                     {"BRASK_LOG", "trace"},
                     {"DBUS_SESSION_BUS_ADDRESS", (*service)->bus_address()}};
  options.unset_env = {"NO_COLOR"};
  const std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                         "--gtest_filter=ApiKeyPrivacyRun.*"};
  auto run = platform::process::spawn(platform::process::current_exe().value(), args, options);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  ASSERT_EQ(run->wait().value(), 0) << read_file(dir / "stdout.txt");

  const std::string printed = read_file(dir / "stdout.txt");
  const std::string log =
      read_file(dir / "Zorv" /
                ("app.log." + platform::log::format_utc_date(std::chrono::system_clock::now())));
  // Both outputs are live: the commands' own lines reached them.
  EXPECT_NE(printed.find("command set_api_key"), std::string::npos) << printed;
  EXPECT_NE(log.find("command get_api_key"), std::string::npos) << log;
  EXPECT_EQ(printed.find(kKey), std::string::npos) << printed;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  EXPECT_EQ(read_file(dir / "stderr.txt").find(kKey), std::string::npos);
}

}  // namespace
