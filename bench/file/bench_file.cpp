// Data-file benchmarks, printed as figures (best of three runs each):
//   1. writing 1 M rows of (int64 id, int64 source_id, 384-float vector) as a data file, beside
//      writing the same batches as an Arrow IPC file (goal: ratio <= 1.3);
//   2. a full scan of that file, and a random take of 10,000 rows, beside the same reads from the
//      IPC file opened memory-mapped.
// Usage: bench_file [folder]   (default: the system temp folder; the files are deleted after)
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/api.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include <unistd.h>

#include "vrell_arrow/compute.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "bench/bench_util.hpp"
#include "vrell_io/object_store.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::seconds_since;
constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kBatchRows = 10'000;
constexpr int kDim = 384;
constexpr int kTakeRows = 10'000;

template <typename T>
T must(arrow::Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "error: %s\n", r.status().ToString().c_str());
    std::exit(1);
  }
  return std::move(*r);
}
void must(const arrow::Status& s) {
  if (!s.ok()) {
    std::fprintf(stderr, "error: %s\n", s.ToString().c_str());
    std::exit(1);
  }
}

std::shared_ptr<arrow::Schema> table_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("source_id", arrow::int64(), false),
       arrow::field("vector", arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim))});
}

std::vector<std::shared_ptr<arrow::RecordBatch>> make_batches() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  for (std::int64_t start = 0; start < kRows; start += kBatchRows) {
    arrow::Int64Builder ids, sources;
    arrow::FloatBuilder values;
    must(values.Reserve(kBatchRows * kDim));
    for (std::int64_t i = 0; i < kBatchRows; ++i) {
      must(ids.Append(start + i));
      must(sources.Append((start + i) / 37));
      for (int d = 0; d < kDim; ++d) values.UnsafeAppend(dist(rng));
    }
    auto v = must(values.Finish());
    auto vectors = must(arrow::FixedSizeListArray::FromArrays(v, kDim));
    out.push_back(arrow::RecordBatch::Make(table_schema(), kBatchRows,
                                           {must(ids.Finish()), must(sources.Finish()), vectors}));
  }
  return out;
}

// Runs `run` three times, each time after removing `file` (a data file is always a new file) and
// syncing, and returns the best time.
template <typename F>
double best_of_three(const fs::path& file, F&& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    // Start every run with no dirty pages left by the previous one, so neither writer pays for
    // the other's writeback.
    if (!file.empty()) fs::remove(file);
    ::sync();
    const auto t = Clock::now();
    run();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

void report(const char* what, double ours, double ipc) {
  std::printf("%-28s ours %8.3f s   ipc %8.3f s   ratio %.2f\n", what, ours, ipc, ours / ipc);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_file";
  fs::create_directories(dir);
  must(vrell_arrow::ensure_compute_initialized());
  const auto batches = make_batches();
  auto [store, root] = must(vrell_io::object_store::ObjectStore::from_path(dir.string()));
  const auto data_path = root.known_child("bench.vrell");
  const fs::path ipc_file = dir / "bench.arrow";
  const auto engine_schema = must(vrell_core::datatypes::schema::Schema::from_arrow(*table_schema()));

  const double ours_write = best_of_three(dir / "bench.vrell", [&] {
    auto w = must(vrell_file::writer::FileWriter::try_new(store, data_path, engine_schema));
    // The dataset writer hands over large groups; 100,000 rows per call here.
    for (std::size_t i = 0; i < batches.size(); i += 10) {
      const std::size_t n = std::min<std::size_t>(10, batches.size() - i);
      must(w.write(std::span(batches).subspan(i, n)));
    }
    must(w.finish());
  });
  const double ipc_write = best_of_three(ipc_file, [&] {
    auto sink = must(arrow::io::FileOutputStream::Open(ipc_file.string()));
    auto w = must(arrow::ipc::MakeFileWriter(sink, table_schema()));
    for (const auto& b : batches) must(w->WriteRecordBatch(*b));
    must(w->Close());
    must(sink->Close());
  });
  report("write 1M rows", ours_write, ipc_write);

  auto reader = must(vrell_file::reader::FileReader::try_new_with_fragment_id(
      store, data_path, engine_schema, 0, 0, 4, nullptr));
  std::int64_t scanned = 0;
  const double ours_scan = best_of_three({}, [&] {
    scanned = 0;
    for (std::int32_t b = 0; b < reader.num_batches(); ++b) {
      auto batch = must(reader.read_batch(b, vrell_io::ReadBatchParams::full(), reader.schema()));
      scanned += batch->num_rows();
    }
  });
  const double ipc_scan = best_of_three({}, [&] {
    auto file = must(arrow::io::MemoryMappedFile::Open(ipc_file.string(), arrow::io::FileMode::READ));
    auto r = must(arrow::ipc::RecordBatchFileReader::Open(file));
    std::int64_t rows = 0;
    for (int i = 0; i < r->num_record_batches(); ++i) {
      auto b = must(r->ReadRecordBatch(i));
      // Touch the vectors so the mapped pages are read, as our scan reads them.
      const auto& v = static_cast<const arrow::FixedSizeListArray&>(*b->column(2));
      volatile float sink = static_cast<const arrow::FloatArray&>(*v.values()).Value(v.values()->length() - 1);
      (void)sink;
      rows += b->num_rows();
    }
  });
  report("full scan", ours_scan, ipc_scan);

  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> pick(0, kRows - 1);
  std::vector<std::uint32_t> positions(kTakeRows);
  for (auto& p : positions) p = pick(rng);
  const double ours_take = best_of_three({}, [&] { must(reader.take(positions, reader.schema())); });
  const double ipc_take = best_of_three({}, [&] {
    auto file = must(arrow::io::MemoryMappedFile::Open(ipc_file.string(), arrow::io::FileMode::READ));
    auto r = must(arrow::ipc::RecordBatchFileReader::Open(file));
    std::vector<std::uint32_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    arrow::RecordBatchVector parts;
    std::size_t i = 0;
    while (i < sorted.size()) {
      const int batch = static_cast<int>(sorted[i] / kBatchRows);
      arrow::UInt32Builder idx;
      while (i < sorted.size() && static_cast<int>(sorted[i] / kBatchRows) == batch) {
        must(idx.Append(sorted[i] % kBatchRows));
        ++i;
      }
      auto b = must(r->ReadRecordBatch(batch));
      auto taken = must(arrow::compute::Take(b, must(idx.Finish())));
      parts.push_back(taken.record_batch());
    }
    must(arrow::ConcatenateRecordBatches(parts));
  });
  report("random take of 10,000 rows", ours_take, ipc_take);
  std::printf("rows scanned: %lld\n", static_cast<long long>(scanned));
  fs::remove_all(dir);
  return 0;
}
