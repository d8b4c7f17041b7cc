#pragma once
// Runs one disabled test of this test executable in a process of its own, with every log line
// on (BRASK_LOG=trace) or the console filter a test asks for, its log folder in `dir` and the
// keyring on the private bus, and returns what it printed and logged, so that a test can check
// that a secret never appears there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/testing/private_secret_service.hpp"
#include "platform/log/format.hpp"
#include "platform/process/process.hpp"

namespace nollo::testing {

struct TracedRun {
  int status = -1;
  std::string printed;  // standard output
  std::string errors;   // standard error
  std::string log;      // today's log file
};

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Runs the tests matching `filter` (disabled ones included). `env` is added to the child's
/// environment. `brask_log` is the console's filter (nullopt: unset, the default a user has).
/// A failure to start is reported through gtest and gives status -1.
inline TracedRun run_traced(const std::string& filter, const std::filesystem::path& dir,
                            std::vector<std::pair<std::string, std::string>> env = {},
                            std::optional<std::string> brask_log = "trace") {
  TracedRun result;
  auto service = platform::keychain::testing::PrivateSecretService::shared();
  if (!service) {
    ADD_FAILURE() << service.error();
    return result;
  }
  platform::process::SpawnOptions options;
  options.stdout_path = dir / "stdout.txt";
  options.stderr_path = dir / "stderr.txt";
  options.set_env = {{"XDG_STATE_HOME", dir.string()},
                     {"DBUS_SESSION_BUS_ADDRESS", (*service)->bus_address()}};
  for (auto& entry : env) options.set_env.push_back(std::move(entry));
  options.unset_env = {"NO_COLOR"};
  if (brask_log) {
    options.set_env.emplace_back("BRASK_LOG", *brask_log);
  } else {
    options.unset_env.push_back("BRASK_LOG");
  }
  const std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                         "--gtest_filter=" + filter};
  auto run = platform::process::spawn(platform::process::current_exe().value(), args, options);
  if (!run) {
    ADD_FAILURE() << run.error().message;
    return result;
  }
  result.status = run->wait().value_or(-1);
  result.printed = read_whole_file(dir / "stdout.txt");
  result.errors = read_whole_file(dir / "stderr.txt");
  result.log = read_whole_file(
      dir / "Zorv" /
      ("app.log." + platform::log::format_utc_date(std::chrono::system_clock::now())));
  return result;
}

}  // namespace nollo::testing
