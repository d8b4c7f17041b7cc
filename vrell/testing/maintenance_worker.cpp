// A program the maintenance tests start as separate processes, to kill it midway or to race it
// against the test's own commits, on a dataset on the local file system:
//
//   vrell_maintenance_worker cleanup <dataset> <older_than seconds> <unverified 0|1> <count>
//     runs `count` cleanups (0: until stopped), each on the newest version;
//   vrell_maintenance_worker compact <dataset> <target rows per fragment> <threads>
//     compacts the newest version once;
//   vrell_maintenance_worker append <dataset> <count> <first>
//     appends `count` times two rows a = first + 2i and first + 2i + 1; an append that ends in
//     CommitConflict (it committed nothing: it lost its races, or versions it read were removed
//     by a concurrent cleanup) is written again on the newest version;
//   vrell_maintenance_worker churn <dataset> <count> <log>
//     on a dataset of columns a (int64), b (utf8), c (float64): round i appends the two rows
//     a = 1,000,000 + 2i and 1,000,001 + 2i, then deletes the row a = i (CommitConflict is
//     logged, not retried). Log lines, each written whole after its commit returned:
//     "A <first a>", "D <a>" (deleted), "C <a>" (the delete lost to a conflict).
//
// Exit status: 0 on success, 2 with the error on standard error otherwise; for compact, 3 when
// the compaction ended in CommitConflict.

#include <arrow/api.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/dataset/optimize/compaction.hpp"

namespace {

using vrell::dataset::Dataset;
using vrell_core::Result;

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

Result<Dataset> open_latest(const std::string& path) {
  return vrell::dataset::builder::DatasetBuilder::from_uri(path).load();
}

int cleanup(const std::string& path, long older_than, bool unverified, long count) {
  for (long i = 0; count == 0 || i < count; ++i) {
    auto ds = open_latest(path);
    if (!ds) return fail(ds.error().to_string());
    auto stats = ds->cleanup_old_versions(std::chrono::seconds(older_than), unverified);
    if (!stats) return fail(stats.error().to_string());
  }
  return 0;
}

int compact(const std::string& path, long target, long threads) {
  auto ds = open_latest(path);
  if (!ds) return fail(ds.error().to_string());
  auto options = vrell::dataset::optimize::CompactionOptions::defaults();
  options.target_rows_per_fragment = static_cast<std::uint64_t>(target);
  options.num_threads = static_cast<std::uint64_t>(threads);
  auto stats = vrell::dataset::optimize::compact_files(*ds, options);
  if (stats) return 0;
  fail(stats.error().to_string());
  return stats.error().kind() == vrell_core::error::ErrorKind::CommitConflict ? 3 : 2;
}

std::shared_ptr<arrow::RecordBatchReader> two_rows(std::int64_t first) {
  const auto schema =
      arrow::schema({arrow::field("a", arrow::int64(), false), arrow::field("b", arrow::utf8()),
                     arrow::field("c", arrow::float64())});
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  arrow::DoubleBuilder c;
  for (std::int64_t v = first; v < first + 2; ++v) {
    (void)a.Append(v);
    (void)b.Append("r" + std::to_string(v));
    (void)c.Append(static_cast<double>(v) / 2);
  }
  auto batch = arrow::RecordBatch::Make(
      schema, 2, {a.Finish().ValueOrDie(), b.Finish().ValueOrDie(), c.Finish().ValueOrDie()});
  return arrow::RecordBatchReader::Make({batch}, schema).ValueOrDie();
}

int append(const std::string& path, long count, std::int64_t first) {
  vrell::dataset::write::WriteParams params;
  params.mode = vrell::dataset::write::WriteMode::Append;
  for (long i = 0; i < count; ++i) {
    while (true) {
      auto written = Dataset::write(two_rows(first + 2 * i), path, params);
      if (written) break;
      if (written.error().kind() == vrell_core::error::ErrorKind::CommitConflict) continue;
      // Whether the append committed is unknown then: stop rather than risk writing it twice.
      return fail(written.error().to_string());
    }
  }
  return 0;
}

bool log_line(int log, const std::string& line) {
  return ::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

int churn(const std::string& path, long count, int log) {
  vrell::dataset::write::WriteParams params;
  params.mode = vrell::dataset::write::WriteMode::Append;
  const auto conflict = vrell_core::error::ErrorKind::CommitConflict;
  for (long i = 0; i < count; ++i) {
    const std::int64_t first = 1'000'000 + 2 * i;
    while (true) {
      auto written = Dataset::write(two_rows(first), path, params);
      if (written) break;
      if (written.error().kind() != conflict) return fail(written.error().to_string());
    }
    if (!log_line(log, "A " + std::to_string(first) + "\n")) return fail("cannot write the log");
    auto ds = open_latest(path);
    if (!ds) return fail(ds.error().to_string());
    auto deleted = ds->delete_rows("a = " + std::to_string(i));
    if (!deleted && deleted.error().kind() != conflict) return fail(deleted.error().to_string());
    const std::string line = (deleted ? "D " : "C ") + std::to_string(i) + "\n";
    if (!log_line(log, line)) return fail("cannot write the log");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: vrell_maintenance_worker cleanup <dataset> <older_than> <unverified> <count> | "
      "compact <dataset> <target> <threads> | append <dataset> <count> <first> | "
      "churn <dataset> <count> <log>";
  if (argc < 2) return fail(usage);
  const std::string mode = argv[1];
  if (mode == "cleanup" && argc == 6) {
    return cleanup(argv[2], std::stol(argv[3]), std::stol(argv[4]) != 0, std::stol(argv[5]));
  }
  if (mode == "compact" && argc == 5) {
    return compact(argv[2], std::stol(argv[3]), std::stol(argv[4]));
  }
  if (mode == "append" && argc == 5) {
    return append(argv[2], std::stol(argv[3]), std::stoll(argv[4]));
  }
  if (mode == "churn" && argc == 5) {
    const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log < 0) return fail("cannot open the log");
    const int status = churn(argv[2], std::stol(argv[3]), log);
    ::close(log);
    return status;
  }
  return fail(usage);
}
