#pragma once
// `vrell::index::vector::utils`: reading training data for vector index builds, and the texts of
// their progress lines.
//
// Thread-safety: pure functions; reading blocks the calling thread and fans out on the engine's
// pools (the dataset's take and scan).

#include <arrow/array.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"

namespace vrell::index::vector::utils {

/// The rows of `vectors` that are not null, sharing its buffers when it has no null (a null
/// vector is no data, whatever its slot holds). Errors: Arrow's.
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> drop_null_vectors(
    const arrow::FixedSizeListArray& vectors);

/// The vectors of `column` as one fixed-size list array: `sample_size_hint` live rows drawn at
/// random (Dataset::sample) when the dataset has more live rows than that, else every live row,
/// read by a scan (an empty dataset gives an empty array); null vectors are left out of either.
/// The array shares the read batch's buffers. Errors: count_rows's, the projection's (Schema
/// "Column <c> does not exist"),
/// sample's, the scan's; Arrow when the batches do not concatenate; Index "Sample training data:
/// column <c> does not exist in return"; Index "Sample training data: column <c> is not a fixed
/// size list: <type>".
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>>
maybe_sample_training_data(const vrell::dataset::Dataset& dataset, std::string_view column,
                           std::uint64_t sample_size_hint);

/// A duration as the progress lines print it: seconds as a 32-bit float in its shortest
/// round-trip digits without exponent ("3", "0.25"), with `pad` left-padded with zeros to two
/// characters ("03").
std::string seconds_text(std::chrono::nanoseconds elapsed, bool pad = true);

/// Whole milliseconds.
std::string millis_text(std::chrono::nanoseconds elapsed);

}  // namespace vrell::index::vector::utils
