// Storage benchmarks, printed as figures:
//   1. sequential write and ranged read of 1 GiB through the local store, in 8 MiB and 64 KiB
//      pieces, beside dd writing and reading the same amount on the same disk (ratio = dd/ours,
//      above 1 when ours is faster); our reads add up every byte they get, dd copies every byte
//      into its buffer;
//   2. plain (Float32) and binary (Utf8) page encode and decode throughput for 10 M values; a
//      decode counts only once every value it returns has been read (added up), beside the same
//      sum over the source array, and the sums must agree.
// Reads are the best of three passes over the cached file, for dd as for the store.
// Usage: bench_io [folder]   (default: the system temp folder; the 1 GiB file is deleted after)
#include <arrow/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/machine_limits.hpp"
#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::seconds_since;
constexpr std::uint64_t kTotal = 1ull << 30;

/// Seconds taken by a dd command; the page cache is flushed to disk with conv=fdatasync on
/// writes so that both sides pay for the same work.
double dd_seconds(const std::string& args) {
  const auto start = Clock::now();
  const std::string cmd = "dd " + args + " status=none";
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(start);
}

void sync_file(const fs::path& p) {
  const std::string cmd = "sync " + p.string();
  (void)std::system(cmd.c_str());
}

void local_store(const fs::path& dir) {
  auto [store, root] = must(vrell_io::object_store::ObjectStore::from_path(dir.string()));
  const auto path = root.known_child("bench.bin");
  const fs::path file = dir / "bench.bin";
  const fs::path dd_file = dir / "dd.bin";
  for (const std::uint64_t piece : {8ull << 20, 64ull << 10}) {
    std::vector<std::uint8_t> buffer(piece, 0x5a);
    auto start = Clock::now();
    auto writer = must(store.create(path));
    for (std::uint64_t done = 0; done < kTotal; done += piece) {
      must(vrell_io::traits::write_all(*writer, buffer));
    }
    if (!writer->shutdown()) std::exit(1);
    sync_file(file);
    const double write_s = seconds_since(start);
    const double dd_write_s =
        dd_seconds(fmt::format("if=/dev/zero of={} bs={} count={} conv=fdatasync", dd_file.string(),
                               piece, kTotal / piece));

    // Reads come from the page cache for both sides; the best of three passes is kept.
    auto reader = must(store.open(path));
    double read_s = 1e9;
    double dd_read = 1e9;
    std::uint64_t checksum = 0;
    for (int pass = 0; pass < 3; ++pass) {
      start = Clock::now();
      for (std::uint64_t at = 0; at < kTotal; at += piece) {
        auto bytes = must(reader->get_range(at, at + piece));
        checksum += bench::sum_words(reinterpret_cast<const std::uint64_t*>(bytes->data()),
                                     static_cast<std::size_t>(bytes->size()) / 8);
      }
      read_s = std::min(read_s, seconds_since(start));
      dd_read = std::min(
          dd_read, dd_seconds(fmt::format("if={} of=/dev/null bs={}", dd_file.string(), piece)));
    }
    const double gib = static_cast<double>(kTotal) / (1 << 30);
    fmt::print(
        "local store, {:>5} KiB pieces: write {:6.2f} GiB/s (dd {:6.2f}, ratio {:.2f}); "
        "ranged read, every byte summed {:6.2f} GiB/s (dd {:6.2f}, ratio {:.2f}) [{}]\n",
        piece >> 10, gib / write_s, gib / dd_write_s, dd_write_s / write_s, gib / read_s,
        gib / dd_read, dd_read / read_s, checksum % 2);
    fs::remove(file);
    fs::remove(dd_file);
  }
}

/// A writer into memory whose pages are touched before the clock starts, so that the codec
/// benchmark measures the codec, not page faults or the disk.
class VectorSink final : public vrell_io::client::ByteSink {
 public:
  explicit VectorSink(std::size_t capacity) : bytes(capacity, 0) {}
  std::expected<std::size_t, vrell_io::client::IoError> write(
      std::span<const std::uint8_t> data) override {
    const std::size_t n = std::min(data.size(), bytes.size() - used);
    std::memcpy(bytes.data() + used, data.data(), n);
    used += n;
    return n;
  }
  std::expected<void, vrell_io::client::IoError> flush() override { return {}; }
  std::expected<void, vrell_io::client::IoError> shutdown() override { return {}; }
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
};

/// A reader over bytes in memory that hands out views of them, as a mapped file does.
class BufferReader final : public vrell_io::traits::Reader {
 public:
  explicit BufferReader(std::shared_ptr<arrow::Buffer> bytes) : bytes_(std::move(bytes)) {}
  const vrell_io::client::Path& path() const override { return path_; }
  std::uint64_t block_size() const override { return 4096; }
  vrell_core::Result<std::uint64_t> size() const override {
    return static_cast<std::uint64_t>(bytes_->size());
  }
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t s,
                                                               std::uint64_t e) const override {
    return arrow::SliceBuffer(bytes_, static_cast<std::int64_t>(s),
                              static_cast<std::int64_t>(e - s));
  }

 private:
  std::shared_ptr<arrow::Buffer> bytes_;
  vrell_io::client::Path path_;
};

std::uint64_t sum_bytes(const std::uint8_t* data, std::size_t n) {
  std::uint64_t sum = bench::sum_words(reinterpret_cast<const std::uint64_t*>(data), n / 8);
  for (std::size_t i = n / 8 * 8; i < n; ++i) sum += data[i];
  return sum;
}

// Every value of a Float32 or Utf8 array read: the float bits, or each string's bytes and length.
std::uint64_t checksum(const arrow::Array& a) {
  if (a.type_id() == arrow::Type::FLOAT) {
    const auto& f = static_cast<const arrow::FloatArray&>(a);
    return sum_bytes(reinterpret_cast<const std::uint8_t*>(f.raw_values()),
                     static_cast<std::size_t>(f.length()) * 4);
  }
  const auto& s = static_cast<const arrow::StringArray&>(a);
  const std::int32_t first = s.value_offset(0);
  std::uint64_t sum = sum_bytes(s.value_data()->data() + first,
                                static_cast<std::size_t>(s.value_offset(s.length()) - first));
  for (std::int64_t i = 0; i < s.length(); ++i)
    sum += static_cast<std::uint64_t>(s.value_length(i));
  return sum;
}

template <typename Encode, typename Decode>
void codec(const char* name, const std::shared_ptr<arrow::Array>& values, std::uint64_t data_bytes,
           Encode encode, Decode decode) {
  constexpr int kRounds = 5;
  double best_encode = 1e9;
  double best_decode = 1e9;
  double best_source = 1e9;
  const std::uint64_t expected = checksum(*values);
  for (int round = 0; round < kRounds; ++round) {
    auto sink = std::make_unique<VectorSink>(data_bytes + data_bytes + 64);
    VectorSink* raw = sink.get();
    vrell_io::object_writer::ObjectWriter w("", std::move(sink));
    auto start = Clock::now();
    const std::uint64_t position = must(encode(w, values));
    best_encode = std::min(best_encode, seconds_since(start));
    const auto page = arrow::Buffer::Wrap(raw->bytes.data(), static_cast<std::int64_t>(raw->used));
    BufferReader reader(page);
    start = Clock::now();
    auto decoded = must(decode(reader, position));
    const std::uint64_t got = checksum(*decoded);
    best_decode = std::min(best_decode, seconds_since(start));
    start = Clock::now();
    const std::uint64_t source = checksum(*values);
    best_source = std::min(best_source, seconds_since(start));
    if (decoded->length() != values->length() || got != expected || source != expected) {
      std::fprintf(stderr, "bench_io: %s decoded other values than were encoded\n", name);
      std::exit(1);
    }
  }
  const double gb = static_cast<double>(data_bytes) / 1e9;
  fmt::print(
      "{:<28} encode {:6.2f} GB/s; decode and read every value {:6.2f} GB/s (reading the source "
      "array {:6.2f} GB/s; {} values, {:.0f} MB, sums equal)\n",
      name, gb / best_encode, gb / best_decode, gb / best_source, values->length(),
      data_bytes / 1e6);
}

void codecs() {
  constexpr std::int64_t kValues = 10'000'000;
  arrow::FloatBuilder floats;
  (void)floats.Reserve(kValues);
  for (std::int64_t i = 0; i < kValues; ++i) floats.UnsafeAppend(static_cast<float>(i) * 0.5f);
  std::shared_ptr<arrow::Array> f = *floats.Finish();
  codec(
      "plain Float32", f, kValues * 4,
      [](auto& w, const auto& v) {
        return vrell_io::encodings::plain::PlainEncoder::write(w, {v});
      },
      [&](const auto& r, std::uint64_t pos) {
        return vrell_io::encodings::plain::PlainDecoder(r, arrow::float32(), pos, kValues).decode();
      });

  arrow::StringBuilder strings;
  (void)strings.Reserve(kValues);
  (void)strings.ReserveData(kValues * 16);
  std::uint64_t total = 0;
  for (std::int64_t i = 0; i < kValues; ++i) {
    const std::string s = fmt::format("value-{:010d}", i);
    total += s.size();
    strings.UnsafeAppend(s);
  }
  std::shared_ptr<arrow::Array> s = *strings.Finish();
  codec(
      "binary Utf8 (16-byte values)", s, total,
      [](auto& w, const auto& v) {
        return vrell_io::encodings::binary::BinaryEncoder(w).encode({v});
      },
      [&](const auto& r, std::uint64_t pos) {
        return vrell_io::encodings::binary::BinaryDecoder(r, arrow::utf8(), pos, kValues, false)
            .decode();
      });
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path dir = base / fmt::format("vrell-io-bench-{}", ::getpid());
  fs::create_directories(dir);
  if (std::getenv("BENCH_IO_SKIP_DISK") == nullptr) local_store(dir);
  fs::remove_all(dir);
  codecs();
  return 0;
}
