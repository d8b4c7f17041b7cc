// PQDistCalculator::distance over random ids of a 1 M-row, m = 24 storage (384-d codebook)
// against the floor: a plain loop summing the same distance table for the same ids. Both sides
// score the same ids with the same table and their sums are checked equal. Goal: ours runs at
// least at 0.9 of the floor's speed.
//
// Usage: bench_pq_storage [rows] [ids] [repetitions]
#include <arrow/api.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "vrell_index/vector/pq/distance.hpp"
#include "vrell_index/vector/pq/storage.hpp"

namespace {

using vrell_index::vector::pq::storage::ProductQuantizationStorage;

// Random codes and a random codebook go into a storage, and one query is scored against the same
// random ids twice: through the storage's calculator and by a bare table-summing loop over the
// storage's own codes. Each side keeps its best time. The exit status reports whether the sums are
// equal, while the speed goal is only printed.
constexpr std::size_t kDim = 384;
constexpr std::size_t kM = 24;

std::shared_ptr<ProductQuantizationStorage> make_storage(std::size_t rows, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1, 1);
  arrow::FloatBuilder codebook;
  for (std::size_t i = 0; i < 256 * kDim; ++i) (void)codebook.Append(value(rng));
  arrow::UInt8Builder codes;
  arrow::UInt64Builder ids;
  // The standard does not allow an 8-bit type for this distribution, so it draws ints; 0 to 255
  // fits the later cast and covers all 256 values of an 8-bit code.
  std::uniform_int_distribution<int> code(0, 255);
  for (std::size_t r = 0; r < rows; ++r) {
    (void)ids.Append(r);
    for (std::size_t j = 0; j < kM; ++j) (void)codes.Append(static_cast<std::uint8_t>(code(rng)));
  }
  auto lists = arrow::FixedSizeListArray::FromArrays(codes.Finish().ValueOrDie(), kM).ValueOrDie();
  auto schema = arrow::schema(
      {arrow::field("_rowid", arrow::uint64(), false), arrow::field("__pq_code", lists->type())});
  auto batch = arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(rows),
                                        {ids.Finish().ValueOrDie(), lists});
  auto storage = ProductQuantizationStorage::make(
      std::static_pointer_cast<arrow::FloatArray>(codebook.Finish().ValueOrDie()), batch, 8, kM,
      kDim, vrell_linalg::distance::DistanceType::L2);
  if (!storage) {
    fmt::print(stderr, "storage: {}\n", storage.error().message());
    std::exit(1);
  }
  return *storage;
}

template <typename F>
double best_seconds(std::size_t repetitions, F&& run) {
  // The minimum is kept because interruptions can only lengthen a run.
  double best = 1e30;
  for (std::size_t i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  const std::size_t count = argc > 2 ? std::stoul(argv[2]) : 100'000;
  const std::size_t repetitions = argc > 3 ? std::stoul(argv[3]) : 20;
  std::mt19937 rng(42);
  const auto storage = make_storage(rows, rng);
  std::vector<float> query(kDim);
  std::uniform_real_distribution<float> value(-1, 1);
  for (auto& v : query) v = value(rng);
  std::vector<std::uint32_t> ids(count);
  // Both bounds are included, hence rows - 1; rows must be at least 1, and ids may repeat.
  std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(rows - 1));
  for (auto& id : ids) id = pick(rng);

  // Made once outside the timed lambda, as the floor's table is below, so neither side's
  // preparation is counted.
  const auto calculator = storage->dist_calculator(query).value();
  std::vector<float> ours;
  const double ours_s =
      best_seconds(repetitions, [&] { ours = calculator->distance(ids).value(); });

  const auto cb = storage->codebook();
  const auto table = vrell_index::vector::pq::distance::l2_distance_table<arrow::FloatType>(
      std::span<const float>(cb->raw_values(), static_cast<std::size_t>(cb->length())), 8, kM,
      query);
  const auto codes = storage->pq_codes();
  std::vector<float> floor(count);
  const double floor_s = best_seconds(repetitions, [&] {
    for (std::size_t i = 0; i < count; ++i) {
      // Codes lie row by row, kM bytes each: id 5 starts at byte 120. The table holds 256 entries
      // per sub-vector, so code 7 of sub-vector 2 is entry 2 * 256 + 7 = 519.
      const std::uint8_t* code = codes.data() + static_cast<std::size_t>(ids[i]) * kM;
      float sum = 0;
      for (std::size_t j = 0; j < kM; ++j) sum += table[j * 256 + code[j]];
      floor[i] = sum;
    }
  });
  // The comparison is exact, and float addition depends on its order, so a change in how either
  // side adds up its terms can fail here through rounding alone.
  if (ours != floor) {
    fmt::print(stderr, "distances differ\n");
    return 1;
  }
  // Floor time over our time is our relative speed: 1.00 ms against 1.25 ms prints 0.80, short of
  // the goal.
  fmt::print(
      "PQDistCalculator::distance, {} ids of {} rows (m = {}): ours {:.3f} ms, floor {:.3f} ms, "
      "speed ratio {:.2f} (goal >= 0.9)\n",
      count, rows, kM, ours_s * 1e3, floor_s * 1e3, floor_s / ours_s);
  return 0;
}
