// The write path, printed as figures (best of five runs each, the two sides alternating): a
// Create of 1 M rows of the application's shape (int64 id, int64 source_id, 384-float vector),
// then an Append of the same 1 M rows, through Dataset::write on a local folder, beside writing
// the same batches (8,192 rows each, held in memory) as two Arrow IPC files with Arrow C++.
// Neither side forces its data files to the disk; each run starts with the page cache flushed of
// the previous run's dirty pages. After the first run both outputs are read back and their
// checksums (every id, source id and float) compared with the input's, twice over.
// Goal: Dataset::write time at most 1.3 x the IPC writer's.
// Usage: bench_write [folder]   (default: the system temp folder; the files are deleted after)

#include <arrow/api.h>
#include <arrow/io/api.h>
#include <arrow/ipc/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/writer_rows.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/fragment.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using bench::writer_schema;
using vrell::dataset::Dataset;
using vrell::dataset::write::WriteMode;
using vrell::dataset::write::WriteParams;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kBatchRows = 8'192;
constexpr int kDim = bench::kWriterDim;
constexpr int kRuns = 5;

using Sums = bench::RowSums;

std::shared_ptr<arrow::RecordBatchReader> reader_of(const std::vector<RecordBatchPtr>& batches) {
  return must(arrow::RecordBatchReader::Make(batches, writer_schema()));
}

void ours(const fs::path& dir, const std::vector<RecordBatchPtr>& batches) {
  const std::string uri = (dir / "ds").string();
  WriteParams params;
  params.mode = WriteMode::Create;
  must(Dataset::write(reader_of(batches), uri, params));
  params.mode = WriteMode::Append;
  must(Dataset::write(reader_of(batches), uri, params));
}

void ipc_file(const fs::path& path, const std::vector<RecordBatchPtr>& batches) {
  auto sink = must(arrow::io::FileOutputStream::Open(path.string()));
  auto writer = must(arrow::ipc::MakeFileWriter(sink, writer_schema()));
  for (const auto& b : batches) must(writer->WriteRecordBatch(*b));
  must(writer->Close());
  must(sink->Close());
}

void theirs(const fs::path& dir, const std::vector<RecordBatchPtr>& batches) {
  ipc_file(dir / "create.arrow", batches);
  ipc_file(dir / "append.arrow", batches);
}

Sums read_ours(const fs::path& dir) {
  const Dataset ds =
      must(vrell::dataset::builder::DatasetBuilder::from_uri((dir / "ds").string()).load());
  Sums sums;
  for (const auto& fragment : ds.get_fragments()) {
    auto reader = must(fragment.open(ds.manifest->schema, false));
    for (std::uint32_t b = 0; b < reader.num_batches(); ++b) {
      sums.add(*must(reader.read_batch(b, vrell_io::ReadBatchParams::full())));
    }
  }
  return sums;
}

Sums read_theirs(const fs::path& dir) {
  Sums sums;
  for (const char* name : {"create.arrow", "append.arrow"}) {
    auto file = must(arrow::io::ReadableFile::Open((dir / name).string()));
    auto reader = must(arrow::ipc::RecordBatchFileReader::Open(file));
    for (int b = 0; b < reader->num_record_batches(); ++b) {
      sums.add(*must(reader->ReadRecordBatch(b)));
    }
  }
  return sums;
}

void clear(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                        fmt::format("bench_write_{}", ::getpid());
  std::mt19937 random(1);
  std::vector<RecordBatchPtr> batches;
  Sums input;
  for (std::int64_t start = 0; start < kRows; start += kBatchRows) {
    batches.push_back(bench::writer_batch(start, std::min(kBatchRows, kRows - start), random));
    input.add(*batches.back());
  }
  Sums twice = input;
  twice.add(input);

  const fs::path ours_dir = root / "ours";
  const fs::path theirs_dir = root / "theirs";
  double ours_best = 1e30;
  double theirs_best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    clear(ours_dir);
    auto t = Clock::now();
    ours(ours_dir, batches);
    ours_best = std::min(ours_best, seconds_since(t));
    clear(theirs_dir);
    t = Clock::now();
    theirs(theirs_dir, batches);
    theirs_best = std::min(theirs_best, seconds_since(t));
    if (run == 0 && (read_ours(ours_dir) != twice || read_theirs(theirs_dir) != twice)) {
      std::fprintf(stderr, "error: the written rows do not read back as the input\n");
      fs::remove_all(root);
      return 1;
    }
  }
  fs::remove_all(root);
  fmt::print(
      "Create + Append of 1M rows: Dataset::write {:.3f} s, Arrow IPC files {:.3f} s, ratio {:.2f} "
      "(goal <= 1.3)\n",
      ours_best, theirs_best, ours_best / theirs_best);
  return 0;
}
