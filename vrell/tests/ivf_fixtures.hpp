#pragma once
// Small IVF_PQ models and files for the vector index tests: centroid arrays, quantisers with a
// known codebook, hand-made partitions written in the index file layout.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_file/tests/memory_io.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"

namespace vrell::testing::ivf {

using Bytes = std::vector<std::uint8_t>;
using vrell_linalg::distance::DistanceType;

/// Float32 lists of `width` from `values`.
inline std::shared_ptr<arrow::FixedSizeListArray> float_lists(const std::vector<float>& values,
                                                              std::int32_t width) {
  arrow::FloatBuilder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  auto lists = arrow::FixedSizeListArray::FromArrays(b.Finish().ValueOrDie(), width).ValueOrDie();
  return std::static_pointer_cast<arrow::FixedSizeListArray>(lists);
}

inline std::shared_ptr<arrow::FloatArray> floats(const std::vector<float>& values) {
  arrow::FloatBuilder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  return std::static_pointer_cast<arrow::FloatArray>(b.Finish().ValueOrDie());
}

/// `partitions` centroids of `dimension`: centroid p has every value 10 p.
inline std::shared_ptr<arrow::FixedSizeListArray> spaced_centroids(std::size_t partitions,
                                                                   std::int32_t dimension) {
  std::vector<float> values;
  for (std::size_t p = 0; p < partitions; ++p) {
    values.insert(values.end(), static_cast<std::size_t>(dimension), 10.0f * static_cast<float>(p));
  }
  return float_lists(values, dimension);
}

/// A quantiser of m sub-vectors over `dimension` whose centroid j of every sub-vector has every
/// value j / 8 (so code j decodes to j / 8 in each of its values).
inline vrell_index::vector::pq::ProductQuantizerPtr ramp_quantizer(
    std::size_t m, std::size_t dimension, DistanceType distance = DistanceType::L2) {
  const std::size_t w = dimension / m;
  std::vector<float> book;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < 256; ++j) book.insert(book.end(), w, static_cast<float>(j) / 8);
  }
  auto pq = vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>::try_new(
      m, 8, dimension, floats(book), distance);
  EXPECT_TRUE(pq.has_value());
  return *pq;
}

/// One partition's rows: codes (m per row) and row ids.
struct Rows {
  std::vector<std::uint8_t> codes;
  std::vector<std::uint64_t> row_ids;
};

inline std::shared_ptr<arrow::FixedSizeListArray> code_lists(const std::vector<std::uint8_t>& codes,
                                                             std::int32_t m) {
  arrow::UInt8Builder b;
  EXPECT_TRUE(b.AppendValues(codes).ok());
  auto lists = arrow::FixedSizeListArray::FromArrays(b.Finish().ValueOrDie(), m).ValueOrDie();
  return std::static_pointer_cast<arrow::FixedSizeListArray>(lists);
}

inline std::shared_ptr<arrow::UInt64Array> u64s(const std::vector<std::uint64_t>& values) {
  arrow::UInt64Builder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  return std::static_pointer_cast<arrow::UInt64Array>(b.Finish().ValueOrDie());
}

/// Writes the partitions into `sink` and fills the model's offsets and lengths.
inline void write_partitions(vrell_io::traits::Writer& sink, const std::vector<Rows>& partitions,
                             std::int32_t m, index::vector::ivf::Ivf& model) {
  for (const Rows& rows : partitions) {
    const std::vector codes = {code_lists(rows.codes, m)};
    const std::vector ids = {u64s(rows.row_ids)};
    auto extent = vrell_index::ivf_pq_file::write_partition(sink, codes, ids);
    ASSERT_TRUE(extent.has_value()) << extent.error().to_string();
    model.add_partition(extent->offset, extent->length);
  }
}

/// The metadata of an index over `centroids` coded by `pq`.
inline index::vector::ivf::IvfPQIndexMetadata metadata_of(
    std::shared_ptr<arrow::FixedSizeListArray> centroids,
    vrell_index::vector::pq::ProductQuantizerPtr pq, DistanceType distance = DistanceType::L2) {
  index::vector::ivf::IvfPQIndexMetadata meta;
  meta.name = "vec_idx";
  meta.column = "vector";
  meta.dimension = static_cast<std::uint32_t>(centroids->value_length());
  meta.dataset_version = 3;
  meta.metric_type = distance;
  meta.ivf = index::vector::ivf::Ivf(std::move(centroids));
  meta.pq = std::move(pq);
  return meta;
}

/// A whole index file: the partitions, then the message and the footer.
inline Bytes write_file(const std::vector<Rows>& partitions,
                        index::vector::ivf::IvfPQIndexMetadata meta) {
  vrell_file::testing::MemoryWriter sink;
  write_partitions(sink, partitions, static_cast<std::int32_t>(meta.pq->num_sub_vectors()),
                   meta.ivf);
  auto done = index::vector::ivf::write_index_file(sink, meta);
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
  return sink.bytes;
}

}  // namespace vrell::testing::ivf

#include "vrell/index/prefilter.hpp"

namespace vrell::testing::ivf {

/// A loader answering a fixed mask, or an error.
class FixedLoader final : public index::prefilter::FilterLoader {
 public:
  explicit FixedLoader(vrell_core::Result<vrell_core::utils::mask::RowIdMask> mask)
      : mask_(std::move(mask)) {}
  vrell_core::Result<vrell_core::utils::mask::RowIdMask> load() override {
    return std::move(mask_);
  }

 private:
  vrell_core::Result<vrell_core::utils::mask::RowIdMask> mask_;
};

/// A dataset handle with an empty manifest: enough for prefilters over no covered fragment.
inline std::shared_ptr<const dataset::Dataset> bare_dataset() {
  auto ds = std::make_shared<dataset::Dataset>();
  ds->manifest = std::make_shared<const vrell_table::format::manifest::Manifest>(
      vrell_table::format::manifest::Manifest::create(
          {}, std::make_shared<const std::vector<vrell_table::format::fragment::Fragment>>()));
  ds->session = std::make_shared<session::Session>();
  return ds;
}

/// A prefilter that lets only `allowed` through (and covers no fragment).
inline index::prefilter::PreFilterPtr allow_only(const std::vector<std::uint64_t>& allowed) {
  vrell_table::format::index::Index entry;
  entry.fragment_bitmap = vrell_core::utils::roaring::Bitmap();
  return index::prefilter::PreFilter::create(
      bare_dataset(), std::span(&entry, 1),
      std::make_unique<FixedLoader>(vrell_core::utils::mask::RowIdMask::from_allowed(
          vrell_core::utils::mask::RowIdTreeMap::from_row_ids(allowed))));
}

}  // namespace vrell::testing::ivf
