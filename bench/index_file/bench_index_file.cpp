// Index file benchmarks, printed as figures (best of the runs, one process for both sides):
//   1. encoding and decoding the pb::Index descriptor of a 10,000-partition, 384-d IVF_PQ index
//      (centroids and codebook as tensors) with the engine's wire codec beside the code
//      libprotobuf generates from bench_index.proto (ratio = ours / libprotobuf; goal: at most 1);
//      both sides produce and accept the same bytes, which is checked; the engine's decode that
//      shares the read buffer with the tensors, as the index opener uses it, is shown as well;
//   2. opening such an index file on the local file system (last block, versions, descriptor read
//      and decode) and reading one partition, beside a plain pread of the same byte ranges
//      (ratio = ours / pread; goal: at most 1.2); the plain side reads into buffers of the same
//      allocator; both sides sum the partition's codes and row ids and must agree.
// Usage: bench_index_file [partitions] [rows per partition] [folder]
//        (default 10000, 20 and the system temp folder)
#include <arrow/api.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench_index.pb.h"
#include "vrell_index/index_file.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace pb = vrell_index::pb;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell_index::ivf_pq_file::DescriptorParts;
using vrell_index::ivf_pq_file::PartitionExtent;

constexpr int kRuns = 30;
constexpr std::uint32_t kDimension = 384;
constexpr std::uint32_t kSubVectors = 48;

/// The best wall times of `kRuns` calls of each, taken in turns so that both sides see the same
/// load of a shared machine.
std::pair<double, double> best_of_both(const std::function<void()>& ours,
                                       const std::function<void()>& theirs) {
  double best_ours = 1e30;
  double best_theirs = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    ours();
    best_ours = std::min(best_ours, seconds_since(start));
    start = Clock::now();
    theirs();
    best_theirs = std::min(best_theirs, seconds_since(start));
  }
  return {best_ours, best_theirs};
}

pb::Tensor random_floats(std::uint32_t rows, std::uint32_t columns, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> floats(static_cast<std::size_t>(rows) * columns);
  for (float& f : floats) f = value(rng);
  pb::Tensor t{static_cast<std::int32_t>(pb::tensor::DataType::Float32), {rows, columns}, {}};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(floats.data());
  t.data = std::vector<std::uint8_t>(bytes, bytes + floats.size() * sizeof(float));
  return t;
}

DescriptorParts index_parts(std::uint32_t partitions) {
  std::mt19937 rng(42);
  DescriptorParts parts;
  parts.name = "vector_idx";
  parts.column = "vector";
  parts.dataset_version = 12;
  parts.dimension = kDimension;
  parts.centroids = random_floats(partitions, kDimension, rng);
  // 256 centroids per sub-vector, sub-vector after sub-vector.
  parts.pq = pb::Pq{8,
                    kSubVectors,
                    kDimension,
                    {},
                    random_floats(256 * kSubVectors, kDimension / kSubVectors, rng)};
  return parts;
}

std::vector<PartitionExtent> extents_of(std::uint32_t partitions, std::uint32_t rows) {
  std::vector<PartitionExtent> extents;
  for (std::uint32_t p = 0; p < partitions; ++p) {
    extents.push_back({std::uint64_t{p} * rows * (kSubVectors + 8), rows + p % 3});
  }
  return extents;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

/// Both codecs give the same bytes for the message and read each other's bytes back.
void check_agreement(const pb::Index& ours, const bench_index::Index& theirs) {
  const auto our_bytes = vrell_core::proto::encode(ours);
  const std::string their_bytes = theirs.SerializeAsString();
  bench_index::Index parsed;
  const auto back = vrell_core::proto::decode<pb::Index>(
      std::span(reinterpret_cast<const std::uint8_t*>(their_bytes.data()), their_bytes.size()));
  if (text_of(our_bytes) != their_bytes ||
      !parsed.ParseFromArray(our_bytes.data(), static_cast<int>(our_bytes.size())) ||
      parsed.SerializeAsString() != their_bytes || !back || *back != ours) {
    std::fprintf(stderr, "error: the two codecs disagree\n");
    std::exit(1);
  }
}

void codec_figures(const pb::Index& ours) {
  const auto bytes = vrell_core::proto::encode(ours);
  bench_index::Index theirs;
  if (!theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::exit(1);
  check_agreement(ours, theirs);
  std::size_t sink = 0;
  // The engine frames a descriptor into a ByteBuffer (write_protobuf), which grows unzeroed.
  const auto [our_encode, their_encode] = best_of_both(
      [&] {
        vrell_core::proto::ByteBuffer out;
        sink += vrell_core::proto::encode_append(ours, out);
      },
      [&] {
        std::string out;
        theirs.SerializeToString(&out);
        sink += out.size();
      });
  const auto [our_decode, their_decode] = best_of_both(
      [&] {
        auto m = vrell_core::proto::decode<pb::Index>(bytes);
        sink += m->vector_index()->stages.size();
      },
      [&] {
        bench_index::Index m;
        if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::exit(1);
        sink += static_cast<std::size_t>(m.vector_index().stages_size());
      });
  // As open_index_proto decodes: the tensors share the buffer read from the file.
  const auto held = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  const auto [shared_decode, unused] = best_of_both(
      [&] {
        auto m = vrell_core::proto::decode<pb::Index>(*held, held);
        sink += m->vector_index()->stages.size();
      },
      [] {});
  fmt::print("index descriptor: {} bytes\n", bytes.size());
  fmt::print("  encode: ours {:.3f} ms, libprotobuf {:.3f} ms, ratio {:.2f} (goal <= 1)\n",
             our_encode * 1e3, their_encode * 1e3, our_encode / their_encode);
  fmt::print("  decode: ours {:.3f} ms, libprotobuf {:.3f} ms, ratio {:.2f} (goal <= 1)\n",
             our_decode * 1e3, their_decode * 1e3, our_decode / their_decode);
  fmt::print("  decode sharing the read buffer (as an opener does): {:.3f} ms\n",
             shared_decode * 1e3);
  if (sink == 0) std::exit(1);
}

/// A reader that records the ranges it was asked for, so the plain side reads the same ones.
class RecordingReader final : public vrell_io::traits::Reader {
 public:
  explicit RecordingReader(std::unique_ptr<vrell_io::traits::Reader> inner)
      : inner_(std::move(inner)) {}
  const vrell_io::client::Path& path() const override { return inner_->path(); }
  std::uint64_t block_size() const override { return inner_->block_size(); }
  vrell_core::Result<std::uint64_t> size() const override { return inner_->size(); }
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override {
    ranges.emplace_back(start, end);
    return inner_->get_range(start, end);
  }
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;

 private:
  std::unique_ptr<vrell_io::traits::Reader> inner_;
};

/// Sums of one partition's codes and row ids: what both sides read.
struct Sums {
  std::uint64_t codes = 0;
  std::uint64_t row_ids = 0;
  bool operator==(const Sums&) const = default;
};

Sums open_and_read(const vrell_io::traits::Reader& reader, std::size_t partition) {
  const auto tail = must(vrell_index::index_file::read_tail(reader));
  if (must(vrell_index::index_file::version_of(tail)) != vrell_index::index_file::Version::kIvfPq) {
    std::exit(1);
  }
  const auto proto = must(vrell_index::index_file::open_index_proto(reader, tail));
  const auto& stages = proto.index.vector_index()->stages;
  const auto& ivf = std::get<pb::Ivf>(*stages[0].stage);
  const auto& pq = std::get<pb::Pq>(*stages[1].stage);
  const auto read = must(vrell_index::ivf_pq_file::read_partition(reader, ivf, pq.num_sub_vectors,
                                                                  partition, proto.position));
  Sums sums;
  const auto& codes = static_cast<const arrow::UInt8Array&>(*read.codes->values());
  for (std::int64_t i = 0; i < codes.length(); ++i) sums.codes += codes.Value(i);
  for (std::int64_t i = 0; i < read.row_ids->length(); ++i) sums.row_ids += read.row_ids->Value(i);
  return sums;
}

/// The same ranges with one open, one fstat and preads; the last range is the partition.
Sums pread_ranges(const fs::path& file,
                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                  std::uint64_t rows) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::exit(1);
  struct stat st {};
  if (::fstat(fd, &st) != 0) std::exit(1);
  // Buffers come from the allocator the engine's reads use, so both sides pay the same for
  // memory and differ only in what they do with it.
  std::shared_ptr<arrow::Buffer> last;
  for (const auto& [start, end] : ranges) {
    std::shared_ptr<arrow::Buffer> buffer =
        arrow::AllocateBuffer(static_cast<std::int64_t>(end - start)).ValueOrDie();
    std::size_t done = 0;
    while (done < end - start) {
      const ssize_t n = ::pread(fd, buffer->mutable_data() + done, end - start - done,
                                static_cast<off_t>(start + done));
      if (n <= 0) std::exit(1);
      done += static_cast<std::size_t>(n);
    }
    last = std::move(buffer);
  }
  ::close(fd);
  Sums sums;
  const std::size_t code_bytes = rows * kSubVectors;
  for (std::size_t i = 0; i < code_bytes; ++i) sums.codes += last->data()[i];
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint64_t id = 0;
    std::memcpy(&id, last->data() + code_bytes + r * 8, 8);
    sums.row_ids += id;
  }
  return sums;
}

void write_index_file(const vrell_io::object_store::ObjectStore& store,
                      const vrell_io::client::Path& path, const DescriptorParts& parts,
                      std::uint32_t partitions, std::uint32_t rows) {
  auto writer = must(store.create(path));
  std::vector<PartitionExtent> extents;
  for (std::uint32_t p = 0; p < partitions; ++p) {
    const std::uint32_t n = rows + p % 3;
    arrow::UInt8Builder codes;
    arrow::UInt64Builder ids;
    for (std::uint32_t r = 0; r < n; ++r) {
      for (std::uint32_t j = 0; j < kSubVectors; ++j) {
        if (!codes.Append(static_cast<std::uint8_t>(p + r + j)).ok()) std::exit(1);
      }
      if (!ids.Append((std::uint64_t{p} << 32) + r).ok()) std::exit(1);
    }
    const std::vector code_lists = {std::static_pointer_cast<arrow::FixedSizeListArray>(
        arrow::FixedSizeListArray::FromArrays(codes.Finish().ValueOrDie(), kSubVectors)
            .ValueOrDie())};
    const std::vector row_ids = {
        std::static_pointer_cast<arrow::UInt64Array>(ids.Finish().ValueOrDie())};
    extents.push_back(
        must(vrell_index::ivf_pq_file::write_partition(*writer, code_lists, row_ids)));
  }
  must(vrell_index::ivf_pq_file::finish(*writer,
                                        vrell_index::ivf_pq_file::descriptor(parts, extents)));
}

void file_figures(const DescriptorParts& parts, std::uint32_t partitions, std::uint32_t rows,
                  const fs::path& folder) {
  const fs::path dir = folder / "bench-index-file";
  fs::create_directories(dir);
  auto [store, base] = must(vrell_io::object_store::ObjectStore::from_path(dir.string()));
  const auto path = base.known_child("index.idx");
  write_index_file(store, path, parts, partitions, rows);
  const fs::path file = dir / "index.idx";
  const std::size_t partition = partitions / 2;
  const std::uint64_t partition_rows = rows + partition % 3;

  RecordingReader recorder(must(store.open(path)));
  const Sums expected = open_and_read(recorder, partition);
  Sums ours_sums;
  Sums plain_sums;
  const auto [ours, plain] = best_of_both(
      [&] {
        const auto reader = must(store.open(path));
        ours_sums = open_and_read(*reader, partition);
      },
      [&] { plain_sums = pread_ranges(file, recorder.ranges, partition_rows); });
  const std::size_t size = fs::file_size(file);
  fs::remove_all(dir);
  if (!(ours_sums == expected) || !(plain_sums == expected)) {
    std::fprintf(stderr, "error: the two reads disagree\n");
    std::exit(1);
  }
  fmt::print("index file: {} bytes, {} partitions, {} reads\n", size, partitions,
             recorder.ranges.size());
  fmt::print(
      "  open_index_proto + one partition {:.3f} ms, pread of the same ranges {:.3f} ms, ratio "
      "{:.2f} (goal <= 1.2)\n",
      ours * 1e3, plain * 1e3, ours / plain);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t partitions =
      argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 10000;
  const std::uint32_t rows = argc > 2 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 20;
  const fs::path folder = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const DescriptorParts parts = index_parts(partitions);
  codec_figures(vrell_index::ivf_pq_file::descriptor(parts, extents_of(partitions, rows)));
  file_figures(parts, partitions, rows, folder);
  return 0;
}
