#pragma once
// PNG predictors: undoing the per-row filters (None, Sub, Up, Average, Paeth) of predicted data.
//
// Thread-safety: pure functions.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pdfweave/error.hpp"
#include "pdfweave/fwd.hpp"

namespace pdfweave::filters::png {

/// Undoes the rows of `bytes`: each row is a filter-type byte and `bytes_per_pixel` x
/// `pixels_per_row` data bytes. Errors: `IO` "invalid PNG filter type (n)" for a type above 4,
/// `IO` "failed to fill whole buffer" for a short last row, `IO` when the row length overflows.
[[nodiscard]] Result<Bytes> decode_frame(BytesView bytes, std::size_t bytes_per_pixel,
                                         std::size_t pixels_per_row);

/// Undoes one row in place. `previous` is the decoded row above (zeros for the first row).
/// Requires: filter_type <= 4 and previous.size() == current.size().
void decode_row(std::uint8_t filter_type, std::size_t bytes_per_pixel,
                std::span<const std::uint8_t> previous, std::span<std::uint8_t> current);

}  // namespace pdfweave::filters::png
