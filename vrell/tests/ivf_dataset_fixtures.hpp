#pragma once
// IVF_PQ indexes written by hand over a scanner test dataset (vrell/tests/scanner_fixtures.hpp):
// centroids taken from the data, a fixed grid quantiser (code j of every sub-vector decodes to
// (j − 128) / 64 in each value), rows coded with the library's assignment, residual and encoding,
// the file written in the index layout under _indices/<uuid>/index.idx and its metadata record
// committed with the dataset's fragments. Also the decoded form of every coded row, for
// brute-force references over the codes.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"
#include "vrell_linalg/kernels.hpp"

namespace vrell::testing::ivf {

/// A quantiser whose code j decodes to (j − 128) / 64 in every value of its sub-vector.
inline vrell_index::vector::pq::ProductQuantizerPtr grid_quantizer(std::size_t m,
                                                                   std::size_t dimension,
                                                                   DistanceType distance) {
  const std::size_t w = dimension / m;
  std::vector<float> book;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < 256; ++j) {
      book.insert(book.end(), w, (static_cast<float>(j) - 128) / 64);
    }
  }
  auto pq = vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>::try_new(
      m, 8, dimension, floats(book), distance == DistanceType::Dot ? distance : DistanceType::L2);
  EXPECT_TRUE(pq.has_value());
  return *pq;
}

/// What was written: the metadata record and, per row id, the vector its codes decode to (in
/// the index's space: normalised for Cosine, centroid added back for L2 and Cosine).
struct WrittenIndex {
  vrell_table::format::index::Index entry;
  std::map<std::uint64_t, std::vector<float>> decoded;
};

struct IndexSpec {
  std::string name = "vector_idx";
  std::size_t partitions = 4;
  std::size_t m = 4;
  DistanceType distance = DistanceType::L2;
  /// Fragments the record covers; none: no bitmap.
  std::optional<std::vector<std::uint32_t>> fragments;
};

/// Every live row's vector and row id, in scan order.
inline std::pair<std::shared_ptr<arrow::FixedSizeListArray>, std::vector<std::uint64_t>>
live_vectors(const std::shared_ptr<const dataset::Dataset>& ds,
             const std::optional<std::vector<std::uint32_t>>& fragments) {
  dataset::scanner::Scanner scan(ds);
  const std::vector<std::string> columns{"vector"};
  EXPECT_OK(scan.project(columns));
  scan.with_row_id();
  if (fragments) {
    std::vector<Fragment> chosen;
    for (const auto& f : *ds->manifest->fragments) {
      if (std::find(fragments->begin(), fragments->end(), f.id) != fragments->end()) {
        chosen.push_back(f);
      }
    }
    scan.with_fragments(std::move(chosen));
  }
  arrow::ArrayVector pieces;
  std::vector<std::uint64_t> ids;
  for (const auto& b : collect(scan)) {
    pieces.push_back(b->GetColumnByName("vector"));
    const auto& r = static_cast<const arrow::UInt64Array&>(*b->GetColumnByName("_rowid"));
    for (std::int64_t i = 0; i < r.length(); ++i) ids.push_back(r.Value(i));
  }
  auto joined = arrow::Concatenate(pieces).ValueOrDie();
  return {std::static_pointer_cast<arrow::FixedSizeListArray>(joined), std::move(ids)};
}

/// Writes the index of `spec` over the live rows of `data` and commits its record.
inline WrittenIndex write_dataset_index(VectorDataset& data, const IndexSpec& spec) {
  auto ds = data.open();
  auto [vectors, ids] = live_vectors(ds, spec.fragments);
  if (spec.distance == DistanceType::Cosine) {
    vectors = vrell_linalg::kernels::normalize_fsl(*vectors).value();
  }
  // Centroids: evenly spaced rows of the data.
  std::vector<float> centroid_values;
  const auto& flat = static_cast<const arrow::FloatArray&>(*vectors->values());
  for (std::size_t p = 0; p < spec.partitions; ++p) {
    const std::int64_t row = static_cast<std::int64_t>(p * ids.size() / spec.partitions);
    for (int i = 0; i < kDim; ++i) centroid_values.push_back(flat.Value(row * kDim + i));
  }
  auto centroids = float_lists(centroid_values, kDim);
  const DistanceType assign =
      spec.distance == DistanceType::Dot ? DistanceType::Dot : DistanceType::L2;
  auto model = vrell_index::vector::ivf::new_ivf(centroids->values(), kDim, assign, {}).value();
  auto parts = model->compute_partitions(*vectors).value();
  const bool residual = spec.distance != DistanceType::Dot;
  auto coded = residual ? model->compute_residual(*vectors, parts.get()).value() : vectors;
  auto pq = grid_quantizer(spec.m, kDim, spec.distance);
  auto codes = pq->transform(*coded).value();
  const auto& code_bytes = static_cast<const arrow::UInt8Array&>(*codes->values());

  WrittenIndex out;
  std::vector<Rows> partitions(spec.partitions);
  const std::size_t w = kDim / spec.m;
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::uint32_t p = parts->Value(static_cast<std::int64_t>(r));
    std::vector<float> decoded(kDim);
    for (std::size_t j = 0; j < spec.m; ++j) {
      const std::uint8_t c = code_bytes.Value(static_cast<std::int64_t>(r * spec.m + j));
      partitions[p].codes.push_back(c);
      for (std::size_t i = 0; i < w; ++i) {
        decoded[j * w + i] = (static_cast<float>(c) - 128) / 64 +
                             (residual ? centroid_values[p * kDim + j * w + i] : 0.0f);
      }
    }
    partitions[p].row_ids.push_back(ids[r]);
    out.decoded[ids[r]] = std::move(decoded);
  }
  auto meta = metadata_of(centroids, pq, spec.distance);
  meta.name = spec.name;
  out.entry.uuid = vrell_table::format::uuid::Uuid::new_v4().value();
  out.entry.name = spec.name;
  out.entry.fields = {ds->manifest->schema.field_id("vector").value()};
  out.entry.dataset_version = ds->manifest->version;
  if (spec.fragments) {
    vrell_core::utils::roaring::Bitmap bitmap;
    for (const auto f : *spec.fragments) bitmap.add(f);
    out.entry.fragment_bitmap = bitmap;
  }
  const auto path = ds->base.known_child("_indices")
                        .known_child(out.entry.uuid.to_string())
                        .known_child("index.idx");
  auto writer = ds->object_store->create(path).value();
  write_partitions(*writer, partitions, static_cast<std::int32_t>(spec.m), meta.ivf);
  EXPECT_OK(index::vector::ivf::write_index_file(*writer, meta));
  return out;
}

/// Commits the dataset's current fragments with these index records.
inline void commit_indices(VectorDataset& data,
                           std::vector<vrell_table::format::index::Index> entries) {
  auto ds = data.open();
  data.commit(*ds->manifest->fragments, std::move(entries));
}

}  // namespace vrell::testing::ivf
