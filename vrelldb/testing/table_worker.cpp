// A program the table tests race against each other on one table of a database folder, as the
// application's processes would use it:
//
//   vrelldb_table_worker append <folder> <table> <writer> <count> <rows> <log>
//     adds `count` batches of `rows` rows through Table::add; batch b of writer w holds the ids
//     from (w * 1,000,000 + b) * rows on. An add that fails is tried again with the same batch,
//     up to 100 times (a failed add must have committed nothing, so a retry could only show up
//     as a batch held twice). Log lines, each written whole with one write(2) after the add
//     returned: "<writer> <batch>" for an add that succeeded, "F <writer> <batch> <error>" for
//     one that failed.
//   vrelldb_table_worker prune <folder> <table> <stop file>
//   vrelldb_table_worker compact <folder> <table> <stop file>
//     until the stop file exists: on the newest version, prunes every old version (older_than 0),
//     or compacts into fragments of 5,000 rows (a compaction that conflicts is logged to standard
//     error and the loop goes on).
//   vrelldb_table_worker read <folder> <table> <stop file> <log>
//     until the stop file exists: on the newest version, counts the rows, reads every row and
//     asks for the 10 nearest rows to a vector, as the application's searches do. Log lines:
//     "E <error>" for each read that failed, then "R <reads>" when the stop file appeared.
//
// Exit status: 0 on success, 2 with the error on standard error otherwise.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vrelldb/connection.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace {

constexpr std::int32_t kDim = 8;
constexpr int kAddAttempts = 100;

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

vrelldb::Result<vrelldb::table::Table> open_table(const std::string& folder,
                                                  const std::string& name) {
  ZORV_ASSIGN_OR_RETURN(auto db, vrelldb::connection::connect(folder).execute());
  return db.open_table(name).execute();
}

bool log_line(int log, const std::string& line) {
  return ::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

int append(const std::string& folder, const std::string& name, long writer, long count, long rows,
           int log) {
  auto table = open_table(folder, name);
  if (!table) return fail(table.error().to_string());
  for (long b = 0; b < count; ++b) {
    const auto batch = vrelldb::testing::vector_batch((writer * 1'000'000 + b) * rows, rows, kDim);
    for (int attempt = 1;; ++attempt) {
      auto added = table->add(vrelldb::arrow::reader_of(batch->schema(), {batch})).execute();
      if (added) {
        if (!log_line(log, std::to_string(writer) + " " + std::to_string(b) + "\n")) {
          return fail("cannot write the log");
        }
        break;
      }
      std::string error = added.error().to_string();
      for (char& c : error) c = c == '\n' ? ' ' : c;
      if (!log_line(log, "F " + std::to_string(writer) + " " + std::to_string(b) + " " + error +
                             "\n")) {
        return fail("cannot write the log");
      }
      if (attempt == kAddAttempts) return fail(added.error().to_string());
    }
  }
  return 0;
}

int maintain(const std::string& folder, const std::string& name, const std::string& stop,
             bool compact) {
  auto table = open_table(folder, name);
  if (!table) return fail(table.error().to_string());
  while (!std::filesystem::exists(stop)) {
    if (auto latest = table->checkout_latest(); !latest) return fail(latest.error().to_string());
    vrelldb::table::OptimizeAction action;
    if (compact) {
      vrelldb::table::OptimizeAction::Compact c;
      c.options.target_rows_per_fragment = 5'000;
      action.action = c;
    } else {
      action.action = vrelldb::table::OptimizeAction::Prune{std::chrono::seconds(0), false};
    }
    auto done = table->optimize(action);
    if (done) continue;
    const auto* engine = done.error().engine();
    const bool conflict =
        engine != nullptr && engine->kind() == vrell_core::error::ErrorKind::CommitConflict;
    if (!conflict) return fail(done.error().to_string());
    std::fprintf(stderr, "%s\n", done.error().to_string().c_str());
  }
  return 0;
}

/// One read of the newest version: its row count, every row, and a nearest-rows search.
vrelldb::Result<void> read_once(const vrelldb::table::Table& table, std::int64_t key) {
  ZORV_TRY(table.checkout_latest());
  ZORV_TRY(table.count_rows());
  ZORV_ASSIGN_OR_RETURN(auto rows, table.query().execute());
  ZORV_TRY(vrelldb::arrow::collect(*rows));
  const auto vector = vrelldb::testing::vector_of(key, kDim);
  ZORV_ASSIGN_OR_RETURN(auto nearest, table.query().nearest_to(vector));
  ZORV_ASSIGN_OR_RETURN(auto hits, std::move(nearest).limit(10).execute());
  ZORV_TRY(vrelldb::arrow::collect(*hits));
  return {};
}

int read(const std::string& folder, const std::string& name, const std::string& stop, int log) {
  auto table = open_table(folder, name);
  if (!table) return fail(table.error().to_string());
  long reads = 0;
  while (!std::filesystem::exists(stop)) {
    ++reads;
    if (auto done = read_once(*table, reads); !done) {
      std::string error = done.error().to_string();
      for (char& c : error) c = c == '\n' ? ' ' : c;
      if (!log_line(log, "E " + error + "\n")) return fail("cannot write the log");
    }
  }
  if (!log_line(log, "R " + std::to_string(reads) + "\n")) return fail("cannot write the log");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: vrelldb_table_worker append <folder> <table> <writer> <count> <rows> <log> | "
      "prune <folder> <table> <stop file> | compact <folder> <table> <stop file> | "
      "read <folder> <table> <stop file> <log>";
  if (argc < 2) return fail(usage);
  const std::string mode = argv[1];
  if (mode == "append" && argc == 8) {
    const int log = ::open(argv[7], O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log < 0) return fail("cannot open the log");
    const int status = append(argv[2], argv[3], std::atol(argv[4]), std::atol(argv[5]),
                              std::atol(argv[6]), log);
    ::close(log);
    return status;
  }
  if (mode == "read" && argc == 6) {
    const int log = ::open(argv[5], O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log < 0) return fail("cannot open the log");
    const int status = read(argv[2], argv[3], argv[4], log);
    ::close(log);
    return status;
  }
  if ((mode == "prune" || mode == "compact") && argc == 5) {
    return maintain(argv[2], argv[3], argv[4], mode == "compact");
  }
  return fail(usage);
}
