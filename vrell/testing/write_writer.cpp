// A writer the write-path tests start as separate processes: it appends rows to a dataset on the
// local file system through Dataset::write, one append (one commit) at a time, and logs each one
// that committed.
//
//   vrell_write_writer <dataset path> <writer number> <count> <log file>
//
// Append i of writer w brings two rows whose column a holds w * 1,000,000 + i * 10 and that plus
// 1 (b: "w<w>", c: i). A count of 0 appends until the process is stopped. An append that ends in
// CommitConflict after its attempts is written again as a new append on the newest version (its
// first data file stays behind, named by no manifest). Each log line, written whole with one
// write(2) after the write returned, is "<first a> <version>".
// Exit status: 0 when all appends committed, 2 with the error on standard error otherwise.

#include <arrow/api.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vrell/dataset.hpp"

namespace {

using vrell::dataset::Dataset;
using vrell_core::Result;

std::shared_ptr<arrow::RecordBatchReader> rows_of(long writer, long index) {
  const auto schema =
      arrow::schema({arrow::field("a", arrow::int64(), false), arrow::field("b", arrow::utf8()),
                     arrow::field("c", arrow::float64())});
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  arrow::DoubleBuilder c;
  for (int row = 0; row < 2; ++row) {
    (void)a.Append(writer * 1'000'000 + index * 10 + row);
    (void)b.Append("w" + std::to_string(writer));
    (void)c.Append(static_cast<double>(index));
  }
  auto batch = arrow::RecordBatch::Make(
      schema, 2, {a.Finish().ValueOrDie(), b.Finish().ValueOrDie(), c.Finish().ValueOrDie()});
  return arrow::RecordBatchReader::Make({batch}, schema).ValueOrDie();
}

Result<std::uint64_t> append(const std::string& path, long writer, long index) {
  vrell::dataset::write::WriteParams params;
  params.mode = vrell::dataset::write::WriteMode::Append;
  while (true) {
    auto written = Dataset::write(rows_of(writer, index), path, params);
    if (written) return written->manifest->version;
    if (written.error().kind() != vrell_core::error::ErrorKind::CommitConflict) {
      return std::unexpected(std::move(written).error());
    }
  }
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: vrell_write_writer <dataset> <writer> <count> <log>");
  const std::string path = argv[1];
  const long writer = std::stol(argv[2]);
  const long count = std::stol(argv[3]);
  const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log < 0) return fail("cannot open the log");
  for (long i = 0; count == 0 || i < count; ++i) {
    auto version = append(path, writer, i);
    if (!version) return fail(version.error().to_string());
    const std::string line =
        std::to_string(writer * 1'000'000 + i * 10) + " " + std::to_string(*version) + "\n";
    if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return fail("cannot write the log");
    }
  }
  ::close(log);
  return 0;
}
