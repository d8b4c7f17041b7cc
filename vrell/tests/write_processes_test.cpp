// Appends through Dataset::write from several processes at once on one local dataset, and
// writers killed in the middle of an append: the writers are the small program
// vrell_write_writer.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;

std::multiset<std::int64_t> rows_of(const Dataset& ds) {
  const auto values = dataset_values(ds, "a");
  return {values.begin(), values.end()};
}

/// A local dataset of columns a, b, c whose version 1 (written by Dataset::write) has no rows.
class WriteProcesses : public ::testing::Test {
 protected:
  WriteProcesses() : path_((dir_ / "t").string()) {
    auto created = Dataset::write(reader_of({}, abc_batch(0, 0)->schema()), path_, std::nullopt);
    EXPECT_TRUE(created.has_value()) << platform::testing::describe_result(created);
  }

  platform::process::Child start(int writer, int count) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir_ / (std::to_string(writer) + ".err");
    const std::vector<std::string> args = {path_, std::to_string(writer), std::to_string(count),
                                           log(writer).string()};
    auto child = platform::process::spawn(VRELL_WRITE_WRITER_PATH, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  }
  std::filesystem::path log(int writer) const { return dir_ / (std::to_string(writer) + ".log"); }
  std::string errors(int writer) const {
    std::ifstream in(dir_ / (std::to_string(writer) + ".err"));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  Dataset open() const {
    auto ds = dataset::builder::DatasetBuilder::from_uri(path_).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }

  platform::testing::TempDir dir_;
  std::string path_;
};

TEST_F(WriteProcesses, FourWritersOfFiftyAppendsCommitExactlyTwoHundred) {
  constexpr int kWriters = 4;
  constexpr int kAppends = 50;
  std::vector<platform::process::Child> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(start(w, kAppends));
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_OK_AND_ASSIGN(const int status, writers[w].wait());
    ASSERT_EQ(status, 0) << errors(w);
  }

  const Dataset latest = open();
  EXPECT_EQ(latest.manifest->version, 1u + kWriters * kAppends);
  EXPECT_EQ(latest.manifest->fragments->size(), static_cast<std::size_t>(kWriters * kAppends));
  std::map<std::uint64_t, std::multiset<std::int64_t>> versions;
  std::multiset<std::int64_t> logged;
  for (int w = 0; w < kWriters; ++w) {
    const auto entries = read_writer_log(log(w));
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kAppends));
    for (const auto& [a, version] : entries) {
      logged.insert({a, a + 1});
      // The version the writer was given is the one that added its rows.
      for (const std::uint64_t v : {version - 1, version}) {
        if (!versions.contains(v)) {
          ASSERT_OK_AND_ASSIGN(const Dataset ds, latest.checkout_version(v));
          versions.emplace(v, rows_of(ds));
        }
      }
      EXPECT_EQ(versions.at(version).count(a), 1u) << a;
      EXPECT_EQ(versions.at(version - 1).count(a), 0u) << a;
    }
  }
  EXPECT_EQ(rows_of(latest), logged);  // every row readable, each exactly once
}

TEST_F(WriteProcesses, AWriterKilledMidAppendLeavesItsCommittedRows) {
  constexpr int kRounds = 30;
  std::mt19937 random(20240611);
  std::multiset<std::int64_t> logged;
  std::uint64_t last_logged_version = 1;
  for (int round = 0; round < kRounds; ++round) {
    platform::process::Child writer = start(round, /*count=*/0);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 200)(random)));
    writer.signal(SIGKILL);
    ASSERT_OK(writer.wait());
    for (const auto& [a, version] : read_writer_log(log(round))) {
      logged.insert({a, a + 1});
      last_logged_version = std::max(last_logged_version, version);
    }

    const Dataset latest = open();
    EXPECT_GE(latest.manifest->version, last_logged_version);
    const auto rows = rows_of(latest);
    // Every append that reported its commit is there whole; an append killed between its
    // commit and its log line may be there too, also whole.
    for (const std::int64_t a : logged) EXPECT_EQ(rows.count(a), 1u) << "round " << round;
    for (const std::int64_t a : rows) EXPECT_EQ(rows.count(a % 2 == 0 ? a + 1 : a - 1), 1u) << a;
    if (HasFailure()) return;
  }
  const Dataset latest = open();
  for (std::uint64_t v = 1; v <= latest.manifest->version; ++v) {
    ASSERT_OK(latest.checkout_version(v));
  }
  RecordProperty("versions", static_cast<int>(latest.manifest->version));
}

}  // namespace
}  // namespace vrell::testing
