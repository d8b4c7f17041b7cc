#pragma once
// IVF centroids for an index build: taken from the build parameters when given, otherwise
// trained by k-means over a sample of `sample_rate` × `num_partitions` vectors of the column.
// Cosine indexes train under L2 over the normalised sample. Progress is logged at info, target
// "vrell::index::vector::ivf", inside the debug span "build_ivf_model".
//
// Random sources: the row sample (the thread's system-seeded generator) and k-means (generators
// seeded from system entropy); no seed is exposed, so two builds differ.
//
// Thread-safety: pure functions; they block the calling thread and fan out on the engine's pools.

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/ivf/build_params.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell::index::vector::ivf {

using vrell_index::vector::ivf::builder::IvfBuildParams;
using vrell_linalg::distance::DistanceType;

/// A model without partitions whose num_partitions centroid lists, of `data`'s width and float
/// type, are trained over the vectors of `data` that are not null (a null vector is never
/// indexed, and its slot holds no data). Errors: InvalidInput "Cosine
/// metric should be done by normalized L2 distance"; InvalidInput "num_partitions must be at
/// least 1"; InvalidInput "IVF max_iters must be at least 1 to train centroids"; Index
/// "Unsupported data type" for other items; the k-means errors (Index "KMeans: can not train <k>
/// centroids with <n> vectors, choose a smaller K (< <n>) instead", ...).
[[nodiscard]] vrell_core::Result<Ivf> train_ivf_model(const arrow::FixedSizeListArray& data,
                                                      DistanceType metric_type,
                                                      const IvfBuildParams& params);

/// The model, without partitions, of a build over `column` of dimension `dim`: the given
/// centroids (shared; lists of `dim` values over the same values when given with another list
/// size), or centroids trained over a sample. Errors: Index "IVF centroids length mismatch:
/// <values> != <num_partitions × dim>"; the sampling's; Arrow for a failed normalisation;
/// train_ivf_model's.
[[nodiscard]] vrell_core::Result<Ivf> build_ivf_model(const vrell::dataset::Dataset& dataset,
                                                      std::string_view column, std::size_t dim,
                                                      DistanceType metric_type,
                                                      const IvfBuildParams& params);

}  // namespace vrell::index::vector::ivf
