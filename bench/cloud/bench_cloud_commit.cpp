// Four writer processes appending at once, 50 appends each, on an "s3+ddb" dataset (the S3 and
// DynamoDB protocol servers on loopback) beside the same on a local folder (the rename
// handler). Every append is one Dataset::write (Append) of 10 rows of the application's shape;
// an append that ends in CommitConflict after its attempts is written again. Both sides run the
// same worker code, started the same way, on a dataset made beforehand (version 1, no rows);
// the figure is commits per second over the wall time of all four writers, and the s3+ddb rate
// over the local one. Both sides are
// checked: 1 + 4 x 50 versions, and every row of every append read back exactly once.
// The servers write to the same disk as the local side.
// Usage: bench_cloud_commit [appends per writer] [folder]   (default 50 and the system temp
// folder; everything made is deleted after)
#include <arrow/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/cloud/servers.hpp"
#include "bench/writer_rows.hpp"
#include "platform/process/process.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;

constexpr int kWriters = 4;
constexpr std::int64_t kRowsPerAppend = 10;
constexpr const char* kTable = "bench-versions";

// Append i of writer w holds ids (w * 1,000,000 + i) * kRowsPerAppend onwards.
std::int64_t first_id(int writer, int append) {
  return (static_cast<std::int64_t>(writer) * 1'000'000 + append) * kRowsPerAppend;
}

int worker(const std::string& uri, int writer, int appends) {
  std::mt19937 random(static_cast<std::uint32_t>(writer));
  vrell::dataset::write::WriteParams params;
  params.mode = vrell::dataset::write::WriteMode::Append;
  for (int i = 0; i < appends; ++i) {
    const auto batch = bench::writer_batch(first_id(writer, i), kRowsPerAppend, random);
    while (true) {
      auto written = Dataset::write(
          must(arrow::RecordBatchReader::Make({batch}, bench::writer_schema())), uri, params);
      if (written) break;
      if (written.error().kind() != vrell_core::error::ErrorKind::CommitConflict) {
        std::fprintf(stderr, "error: %s\n", written.error().to_string().c_str());
        return 2;
      }
    }
  }
  return 0;
}

/// Wall seconds of four workers appending `appends` each to `uri`, their environment extended.
double run_writers(const std::string& uri, int appends,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  const fs::path exe = must(platform::process::current_exe());
  platform::process::SpawnOptions options;
  options.set_env = env;
  const auto start = Clock::now();
  std::vector<platform::process::Child> children;
  for (int w = 0; w < kWriters; ++w) {
    const std::vector<std::string> args = {"--worker", uri, std::to_string(w),
                                           std::to_string(appends)};
    children.push_back(must(platform::process::spawn(exe, args, options)));
  }
  for (auto& child : children) {
    if (must(child.wait()) != 0) {
      std::fprintf(stderr, "error: a writer of %s failed\n", uri.c_str());
      std::exit(1);
    }
  }
  return seconds_since(start);
}

void check(const std::string& uri, const vrell::dataset::ReadParams& read, int appends) {
  auto ds = std::make_shared<const Dataset>(
      must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).with_read_params(read).load()));
  if (ds->manifest->version != 1u + static_cast<std::uint64_t>(kWriters * appends)) {
    std::fprintf(stderr, "check failed: %s has version %llu\n", uri.c_str(),
                 static_cast<unsigned long long>(ds->manifest->version));
    std::exit(1);
  }
  std::multiset<std::int64_t> ids;
  const vrell::dataset::scanner::Scanner scanner(ds);
  auto stream = must(scanner.try_into_stream());
  while (auto item = stream->next()) {
    const auto batch = must(std::move(*item));
    const auto& column = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("id"));
    for (std::int64_t i = 0; i < column.length(); ++i) ids.insert(column.Value(i));
  }
  std::multiset<std::int64_t> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < appends; ++i) {
      for (std::int64_t r = 0; r < kRowsPerAppend; ++r) expected.insert(first_id(w, i) + r);
    }
  }
  if (ids != expected) {
    std::fprintf(stderr, "check failed: the rows of %s are not every append once\n", uri.c_str());
    std::exit(1);
  }
}

void create_empty(const std::string& uri,
                  const std::optional<vrell_io::object_store::ObjectStoreParams>& store) {
  vrell::dataset::write::WriteParams params;
  params.store_params = store;
  must(Dataset::write(must(arrow::RecordBatchReader::Make({}, bench::writer_schema())), uri,
                      params));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--worker") {
    return worker(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  }
  const int appends = argc > 1 ? std::stoi(argv[1]) : 50;
  const fs::path root = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                        fmt::format("bench_cloud_commit_{}", ::getpid());
  fs::create_directories(root);
  auto s3 = bench::cloud::start_server(bench::cloud::ServerKind::kS3, root / "s3");
  auto dynamodb = bench::cloud::start_server(bench::cloud::ServerKind::kDynamoDb, root / "ddb");
  bench::cloud::create_versions_table(*dynamodb, kTable);

  // The writers take the stores' settings from their environment, as a user's program would.
  std::vector<std::pair<std::string, std::string>> env = {
      {"DYNAMODB_ENDPOINT", dynamodb->endpoint()}};
  vrell_io::object_store::ObjectStoreParams s3_params;
  s3_params.storage_options = bench::cloud::s3_options(*s3);
  for (const auto& [name, value] : *s3_params.storage_options) {
    std::string upper = name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // allow_http is read from the environment only under the cloud's own name.
    env.emplace_back(upper == "ALLOW_HTTP" ? "AWS_ALLOW_HTTP" : upper, value);
  }
  ::setenv("DYNAMODB_ENDPOINT", dynamodb->endpoint().c_str(), 1);

  const std::string local = (root / "local").string();
  const std::string cloud = fmt::format("s3+ddb://bucket/bench?ddbTableName={}", kTable);
  create_empty(local, std::nullopt);
  create_empty(cloud, s3_params);
  const double local_seconds = run_writers(local, appends, {});
  const double cloud_seconds = run_writers(cloud, appends, env);
  vrell::dataset::ReadParams read;
  read.store_options = s3_params;
  check(local, {}, appends);
  check(cloud, read, appends);

  const double commits = kWriters * appends;
  fmt::print("{} writers x {} appends   {:>14} {:>14} {:>13}\n", kWriters, appends, "local rename",
             "s3+ddb", "s3+ddb/local");
  fmt::print("{:>26} {:>9.1f} /s   {:>9.1f} /s {:>13.2f}\n", "commits per second",
             commits / local_seconds, commits / cloud_seconds, local_seconds / cloud_seconds);
  s3.reset();
  dynamodb.reset();
  fs::remove_all(root);
  return 0;
}
