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
#include "nollo/tests/traced_run.hpp"
#include "platform/log/format.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

const std::string kKey = "gsk_Pr1vate-Key-7f3a9c";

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
  // The page is told only how the key ends; never print the key itself.
  EXPECT_TRUE(*read == (nlohmann::ordered_json{{"stored", true}, {"last_four", "3a9c"}}))
      << "the reply is not the key's summary";
  EXPECT_EQ(read->dump().find(kKey), std::string::npos) << "the whole key was sent back";
  nollo::LOGGER_GUARD.get()->writer()->flush();
}

TEST(ApiKeyPrivacy, StoringAndReadingAKeyNeitherPrintsNorLogsIt) {
  platform::testing::TempDir dir;
  const auto run = nollo::testing::run_traced("ApiKeyPrivacyRun.*", dir.path());
  ASSERT_EQ(run.status, 0) << run.printed;
  // Both outputs are live: the commands' own lines reached them.
  EXPECT_NE(run.printed.find("command set_api_key"), std::string::npos) << run.printed;
  EXPECT_NE(run.log.find("command get_api_key"), std::string::npos) << run.log;
  EXPECT_EQ(run.printed.find(kKey), std::string::npos) << run.printed;
  EXPECT_EQ(run.log.find(kKey), std::string::npos) << run.log;
  EXPECT_EQ(run.errors.find(kKey), std::string::npos);
}

}  // namespace
