#pragma once
// The writer benchmark's rows (int64 id, int64 source_id, 384-float vector, ids counting up from
// 0, source_id = id / 7, vector values uniform in [-1, 1)) and a local dataset of them, shared by
// the benchmarks that read and write datasets. Errors end the program (bench::must).

#include <arrow/api.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "vrell/dataset.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_table/io/manifest.hpp"

namespace bench {

inline constexpr int kWriterDim = 384;

/// An Arrow result's value, through the engine's conversion.
template <typename T>
T must(arrow::Result<T> r) {
  return must(vrell_arrow::to_result(std::move(r)));
}

/// An Arrow status, through the engine's conversion.
inline void must(const arrow::Status& s) { must(vrell_arrow::to_result(s)); }

inline std::shared_ptr<arrow::Schema> writer_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("source_id", arrow::int64(), false),
       arrow::field("vector",
                    arrow::fixed_size_list(arrow::field("item", arrow::float32()), kWriterDim))});
}

/// Every value of batches of these rows added up (integers as they are, floats by their bits,
/// so sums agree exactly), found by column name: what both sides of a comparison compute so that
/// each touches all it reads.
struct RowSums {
  std::int64_t rows = 0;
  std::uint64_t ids = 0;
  std::uint64_t sources = 0;
  std::uint64_t float_bits = 0;
  void add(const arrow::RecordBatch& b) {
    const auto& id = static_cast<const arrow::Int64Array&>(*b.GetColumnByName("id"));
    const auto& source = static_cast<const arrow::Int64Array&>(*b.GetColumnByName("source_id"));
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*b.GetColumnByName("vector"));
    const float* v =
        static_cast<const arrow::FloatArray&>(*list.values()).raw_values() + list.value_offset(0);
    for (std::int64_t i = 0; i < b.num_rows(); ++i) {
      ids += static_cast<std::uint64_t>(id.Value(i));
      sources += static_cast<std::uint64_t>(source.Value(i));
    }
    std::uint64_t bits = 0;
    for (std::int64_t i = 0; i < b.num_rows() * kWriterDim; ++i) {
      std::uint32_t word;
      std::memcpy(&word, v + i, sizeof word);
      bits += word;
    }
    float_bits += bits;
    rows += b.num_rows();
  }
  void add(const RowSums& o) {
    rows += o.rows, ids += o.ids, sources += o.sources, float_bits += o.float_bits;
  }
  bool operator==(const RowSums&) const = default;
};

/// Rows `first` to `first + rows` (excluded); the vectors are drawn from `random`.
inline std::shared_ptr<arrow::RecordBatch> writer_batch(std::int64_t first, std::int64_t rows,
                                                        std::mt19937& random) {
  std::uniform_real_distribution<float> value(-1, 1);
  arrow::Int64Builder ids;
  arrow::Int64Builder sources;
  arrow::FloatBuilder floats;
  (void)floats.Reserve(rows * kWriterDim);
  for (std::int64_t r = 0; r < rows; ++r) {
    (void)ids.Append(first + r);
    (void)sources.Append((first + r) / 7);
    for (int d = 0; d < kWriterDim; ++d) floats.UnsafeAppend(value(random));
  }
  auto vectors = must(arrow::FixedSizeListArray::FromArrays(must(floats.Finish()), kWriterDim));
  return arrow::RecordBatch::Make(writer_schema(), rows,
                                  {must(ids.Finish()), must(sources.Finish()), vectors});
}

/// Writes `fragments` data files of `fragment_rows` rows each, in file batches of `batch_rows`,
/// under `uri` and commits them as version 1 (ids run on across the fragments).
inline void write_writer_dataset(const std::string& uri, int fragments, std::int64_t fragment_rows,
                                 std::int64_t batch_rows) {
  using vrell_table::format::fragment::Fragment;
  auto [store, base] = must(vrell_io::object_store::ObjectStore::from_uri(uri));
  const auto schema = must(vrell_core::datatypes::schema::Schema::from_arrow(*writer_schema()));
  std::mt19937 random(1);
  std::vector<Fragment> list;
  for (int f = 0; f < fragments; ++f) {
    const std::string name = fmt::format("{}.vrell", f);
    auto writer = must(vrell_file::writer::FileWriter::try_new(
        store, base.known_child("data").known_child(name), schema, {},
        std::make_unique<vrell_table::io::manifest::ManifestDescribing>()));
    for (std::int64_t start = 0; start < fragment_rows; start += batch_rows) {
      const std::int64_t rows = std::min(batch_rows, fragment_rows - start);
      must(writer.write(std::vector{writer_batch(f * fragment_rows + start, rows, random)}));
    }
    must(writer.finish());
    Fragment fragment(static_cast<std::uint64_t>(f));
    fragment.add_file(name, schema);
    fragment.physical_rows = static_cast<std::uint64_t>(fragment_rows);
    list.push_back(std::move(fragment));
  }
  auto manifest = vrell_table::format::manifest::Manifest::create(
      schema, std::make_shared<const std::vector<Fragment>>(std::move(list)));
  const vrell_table::io::commit::RenameCommitHandler handler;
  must(vrell::dataset::write_manifest_file(store, handler, base, manifest, std::nullopt, {}));
}

}  // namespace bench
