#pragma once
// The interfaces shared by the page encodings. A page holds the encoded values of one field for
// one batch; its position and number of values live in the page table, never in the page, and
// every decoder receives both from its caller.
//
// Thread-safety: decoders only read, so one decoder may serve several reads at once; an encoder
// holds its writer exclusively while it encodes.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_io/read_batch_params.hpp"

namespace vrell_io::encodings {

using vrell_core::Result;
using ArrayVec = std::vector<std::shared_ptr<arrow::Array>>;

class Encoder {
 public:
  virtual ~Encoder() = default;
  /// Writes one page for all `arrays` (one data type, at least one array) at the writer's
  /// position and returns the position through which the decoder finds the page.
  [[nodiscard]] virtual Result<std::uint64_t> encode(const ArrayVec& arrays) = 0;
};

/// Reads a selection of rows.
class AsyncIndex {
 public:
  virtual ~AsyncIndex() = default;
  [[nodiscard]] virtual Result<std::shared_ptr<arrow::Array>> get(
      const ReadBatchParams& params) const = 0;
};

class Decoder : public AsyncIndex {
 public:
  /// All values of the page.
  [[nodiscard]] virtual Result<std::shared_ptr<arrow::Array>> decode() const = 0;
  /// The values at ascending positions, in their order.
  [[nodiscard]] virtual Result<std::shared_ptr<arrow::Array>> take(
      const arrow::UInt32Array& indices) const = 0;
};

}  // namespace vrell_io::encodings
