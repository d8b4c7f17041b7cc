// Data-file benchmarks, printed as figures beside the machine's own limits (single-core memcpy,
// streaming read on one and on all cores):
//   1. writing 1 M rows of (int64 id, int64 source_id, 384-float vector) as a data file, beside
//      writing the same batches as an Arrow IPC file (goal: ratio <= 1.3);
//   2. a full scan of that file, beside the IPC file read memory-mapped: both sides open their
//      file inside the timing and add up every value of every column (as raw bits, so the sums
//      are exact and must agree with each other and with the data written); goals: at least
//      0.9x the IPC read, and at least 50% of single-core memcpy per reading thread;
//   3. a random take of 10,000 rows, beside the IPC file + compute::Take per batch and one
//      concatenation; both results must be equal; goal: at most 1.5x the IPC time.
// Each figure is the best of several rounds, the two sides alternating within a round.
// The page cache is warm for both sides: the files were just written.
// Usage: bench_file [folder]   (default: the system temp folder; the files are deleted after)
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/machine_limits.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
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
constexpr int kRounds = 5;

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
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_file: %s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<arrow::Schema> table_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("source_id", arrow::int64(), false),
       arrow::field("vector",
                    arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim))});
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

// Every value of the array added up as its raw bits: exact, so any two reads of the same values
// give the same sum.
std::uint64_t checksum(const arrow::Array& a) {
  switch (a.type_id()) {
    case arrow::Type::INT64:
      return bench::sum_words(reinterpret_cast<const std::uint64_t*>(
                                  static_cast<const arrow::Int64Array&>(a).raw_values()),
                              static_cast<std::size_t>(a.length()));
    case arrow::Type::FLOAT:
      return bench::sum_lanes(reinterpret_cast<const std::uint32_t*>(
                                  static_cast<const arrow::FloatArray&>(a).raw_values()),
                              static_cast<std::size_t>(a.length()));
    case arrow::Type::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const arrow::FixedSizeListArray&>(a);
      return checksum(
          *list.values()->Slice(list.value_offset(0), a.length() * list.list_type()->list_size()));
    }
    default:
      fail("no checksum for " + a.type()->ToString());
  }
}

std::uint64_t checksum(const arrow::RecordBatch& b) {
  std::uint64_t sum = 0;
  for (const auto& c : b.columns()) sum += checksum(*c);
  return sum;
}

// The best time of each side over kRounds rounds, the two sides alternating.
template <typename Ours, typename Theirs>
std::pair<double, double> best_of(Ours&& ours, Theirs&& theirs) {
  double a = 1e30, b = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    ours();
    a = std::min(a, seconds_since(t));
    t = Clock::now();
    theirs();
    b = std::min(b, seconds_since(t));
  }
  return {a, b};
}

struct Files {
  vrell_io::object_store::ObjectStore store;
  vrell_io::client::Path data_path;
  fs::path data_file;
  fs::path ipc_file;
  vrell_core::datatypes::schema::Schema schema;
};

void write_files(const Files& f, const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  double ours = 1e30, ipc = 1e30;
  for (int r = 0; r < 3; ++r) {
    // A data file is always a new file; start each run with no dirty pages left by the last.
    fs::remove(f.data_file);
    ::sync();
    auto t = Clock::now();
    auto w = must(vrell_file::writer::FileWriter::try_new(f.store, f.data_path, f.schema));
    // The dataset writer hands over large groups; 100,000 rows per call here.
    for (std::size_t i = 0; i < batches.size(); i += 10) {
      const std::size_t n = std::min<std::size_t>(10, batches.size() - i);
      must(w.write(std::span(batches).subspan(i, n)));
    }
    must(w.finish());
    ours = std::min(ours, seconds_since(t));
    fs::remove(f.ipc_file);
    ::sync();
    t = Clock::now();
    auto sink = must(arrow::io::FileOutputStream::Open(f.ipc_file.string()));
    auto iw = must(arrow::ipc::MakeFileWriter(sink, table_schema()));
    for (const auto& b : batches) must(iw->WriteRecordBatch(*b));
    must(iw->Close());
    must(sink->Close());
    ipc = std::min(ipc, seconds_since(t));
  }
  fmt::print("write 1M rows: ours {:.3f} s, IPC {:.3f} s, ratio {:.2f} (goal <= 1.3)\n", ours, ipc,
             ours / ipc);
}

vrell_file::reader::FileReader open_ours(const Files& f) {
  return must(vrell_file::reader::FileReader::try_new_with_fragment_id(f.store, f.data_path,
                                                                       f.schema, 0, 0, 4, nullptr));
}

std::shared_ptr<arrow::ipc::RecordBatchFileReader> open_ipc(const Files& f) {
  auto file =
      must(arrow::io::MemoryMappedFile::Open(f.ipc_file.string(), arrow::io::FileMode::READ));
  return must(arrow::ipc::RecordBatchFileReader::Open(file));
}

void scan(const Files& f, std::uint64_t written_sum, std::uint64_t bytes,
          const bench::MachineLimits& m) {
  std::uint64_t ours_sum = 0, ipc_sum = 0;
  const auto [ours, ipc] = best_of(
      [&] {
        auto reader = open_ours(f);
        ours_sum = 0;
        for (std::int32_t b = 0; b < reader.num_batches(); ++b) {
          auto batch =
              must(reader.read_batch(b, vrell_io::ReadBatchParams::full(), reader.schema()));
          ours_sum += checksum(*batch);
        }
      },
      [&] {
        auto r = open_ipc(f);
        ipc_sum = 0;
        for (int i = 0; i < r->num_record_batches(); ++i)
          ipc_sum += checksum(*must(r->ReadRecordBatch(i)));
      });
  if (ours_sum != written_sum || ipc_sum != written_sum) {
    fail(fmt::format("scan checksums differ: ours {:x}, IPC {:x}, written {:x}", ours_sum, ipc_sum,
                     written_sum));
  }
  const double gbs = bytes / ours / 1e9;
  // The scan reads on the calling thread; the pool only faults in large pages ahead of it.
  const double threads = 1;
  fmt::print(
      "full scan, every value summed: ours {:.3f} s ({:.1f} GB/s), IPC {:.3f} s ({:.1f} GB/s); "
      "speed {:.2f}x IPC (goal >= 0.90)\n",
      ours, gbs, ipc, bytes / ipc / 1e9, ipc / ours);
  fmt::print("  per reading thread: {:.1f} GB/s = {:.0f}% of single-core memcpy (goal >= 50%)\n",
             gbs / threads, 100 * gbs / threads / m.memcpy_gbs);
  fmt::print("  checked: both sums {:016x}, equal to the sum of the data written\n", ours_sum);
}

void take(const Files& f) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> pick(0, kRows - 1);
  std::vector<std::uint32_t> positions(kTakeRows);
  for (auto& p : positions) p = pick(rng);
  std::shared_ptr<arrow::RecordBatch> ours_rows, ipc_rows;
  const auto [ours, ipc] = best_of(
      [&] {
        auto reader = open_ours(f);
        ours_rows = must(reader.take(positions, reader.schema()));
      },
      [&] {
        auto r = open_ipc(f);
        std::vector<std::uint32_t> sorted = positions;
        std::sort(sorted.begin(), sorted.end());
        arrow::RecordBatchVector parts;
        for (std::size_t i = 0; i < sorted.size();) {
          const int batch = static_cast<int>(sorted[i] / kBatchRows);
          arrow::UInt32Builder idx;
          for (; i < sorted.size() && static_cast<int>(sorted[i] / kBatchRows) == batch; ++i) {
            must(idx.Append(sorted[i] % kBatchRows));
          }
          auto taken =
              must(arrow::compute::Take(must(r->ReadRecordBatch(batch)), must(idx.Finish())));
          parts.push_back(taken.record_batch());
        }
        ipc_rows = must(arrow::ConcatenateRecordBatches(parts));
      });
  if (ours_rows->num_rows() != kTakeRows || ours_rows->num_columns() != ipc_rows->num_columns()) {
    fail("the takes differ in shape");
  }
  for (int c = 0; c < ours_rows->num_columns(); ++c) {
    if (!ours_rows->column(c)->Equals(*ipc_rows->column(c)))
      fail("the takes differ in column " + std::to_string(c));
  }
  fmt::print(
      "random take of 10,000 rows: ours {:.2f} ms, IPC + compute::Take {:.2f} ms, ratio {:.2f} "
      "(goal <= 1.5)\n",
      ours * 1e3, ipc * 1e3, ours / ipc);
  fmt::print("  checked: all {} columns of the {} rows equal\n", ours_rows->num_columns(),
             kTakeRows);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                       fmt::format("bench-file-{}", ::getpid());
  fs::create_directories(dir);
  must(vrell_arrow::ensure_compute_initialized());
  const unsigned cores = static_cast<unsigned>(vrell_core::utils::runtime::processor_count());
  const auto m = bench::measure_machine(cores);
  fmt::print(
      "machine: memcpy {:.1f} GB/s on one core; streaming read {:.1f} GB/s on one core, {:.1f} "
      "GB/s on all {} cores\n",
      m.memcpy_gbs, m.read_one_core_gbs, m.read_all_cores_gbs, m.cores);

  const auto batches = make_batches();
  std::uint64_t written_sum = 0, bytes = 0;
  for (const auto& b : batches) {
    written_sum += checksum(*b);
    bytes += static_cast<std::uint64_t>(b->num_rows()) * (8 + 8 + 4 * kDim);
  }
  auto [store, root] = must(vrell_io::object_store::ObjectStore::from_path(dir.string()));
  Files f{std::move(store), root.known_child("bench.vrell"), dir / "bench.vrell",
          dir / "bench.arrow",
          must(vrell_core::datatypes::schema::Schema::from_arrow(*table_schema()))};
  write_files(f, batches);
  scan(f, written_sum, bytes, m);
  take(f);
  fs::remove_all(dir);
  return 0;
}
