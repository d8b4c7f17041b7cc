// The binary decoder's take: one read of the positions spanning the take, then one read per
// planned chunk, assembled in take order.
#include <arrow/buffer_builder.h>
#include <fmt/format.h>

#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_io/encodings/binary.hpp"

namespace vrell_io::encodings::binary {

using vrell_core::Error;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

constexpr std::int64_t kMinTakeRead = 64 * 1024;

/// The offsets and value bytes of a chunk's array.
struct View {
  const std::uint8_t* bytes;
  std::vector<std::int64_t> offsets;
};

// Widens 32-bit offsets to 64 bits so that the assembly below has one form for both types.
// GetValues already adds the array's own offset, so a sliced array yields the offsets of its own
// slots. They still count from the start of the value buffer, and the first need not be 0.
View view_of(const arrow::Array& array, bool large) {
  const arrow::ArrayData& d = *array.data();
  View v{d.buffers[2] ? d.buffers[2]->data() : nullptr, {}};
  v.offsets.resize(static_cast<std::size_t>(d.length) + 1);
  for (std::int64_t i = 0; i <= d.length; ++i) {
    v.offsets[static_cast<std::size_t>(i)] =
        large ? d.GetValues<std::int64_t>(1)[i] : d.GetValues<std::int32_t>(1)[i];
  }
  return v;
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> BinaryDecoder::take(const arrow::UInt32Array& indices) const {
  const std::int64_t n = indices.length();
  if (n == 0) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(data_type_));
    return empty;
  }
  const std::uint32_t i0 = indices.Value(0);
  const std::uint32_t i1 = indices.Value(n - 1);
  if (i1 < i0)
    return std::unexpected(Error::invalid_input("take indices must be sorted ascending"));
  // The positions cover rows i0 to i1 and one closing entry, so a row's length is the difference
  // of two neighbours. i1 is widened before the addition because the largest 32-bit index would
  // otherwise wrap to 0.
  VRELL_ASSIGN_OR_RETURN(const auto position_array,
                         get_positions(i0, static_cast<std::uint64_t>(i1) + 1));
  const std::span<const std::int64_t> positions(position_array->raw_values(),
                                                static_cast<std::size_t>(position_array->length()));
  VRELL_ASSIGN_OR_RETURN(const auto chunks, plan_take_chunks(positions, indices, kMinTakeRead));
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    // From here on rows count from i0. With positions 100, 103, 103, 110 and indices 5 and 7, r is
    // 0 and 2, the lengths are 3 and 7, and total is 10.
    const std::size_t r = indices.Value(i) - i0;
    if (__builtin_add_overflow(total, positions[r + 1] - positions[r], &total)) {
      return std::unexpected(Error::io("BinaryDecoder: take result exceeds 64-bit sizes"));
    }
  }
  auto read_chunk = [&](std::size_t c) {
    const auto& rows = chunks[c].indices;
    // One range from the chunk's first row to its last, so rows lying in a gap are read too and
    // dropped during assembly.
    return get_range(positions, rows.front(), static_cast<std::size_t>(rows.back()) + 1);
  };
  VRELL_ASSIGN_OR_RETURN(auto arrays, fan_out::in_order(runtime::blocking_pool(), chunks.size(),
                                                        runtime::processor_count(), read_chunk));
  const bool wide = large();
  arrow::BufferBuilder bytes;
  VRELL_ARROW_TRY(bytes.Reserve(total));
  std::vector<std::int64_t> out_offsets{0};
  out_offsets.reserve(static_cast<std::size_t>(n) + 1);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const View v = view_of(*arrays[c], wide);
    const std::uint32_t c0 = chunks[c].indices.front();
    // A contiguous chunk has no gap rows, so its value bytes go over in one copy; the loop below
    // then only adds offsets.
    if (chunks[c].contiguous) {
      VRELL_ARROW_TRY(bytes.Append(v.bytes, v.offsets.back() - v.offsets.front()));
    }
    for (const std::uint32_t r : chunks[c].indices) {
      // Slot 0 of the chunk's array is row c0. For rows 4, 6 and 7 the slots are 0, 2 and 3; slot
      // 1 holds the unwanted row 5.
      const std::size_t at = r - c0;
      const std::int64_t len = v.offsets[at + 1] - v.offsets[at];
      if (!chunks[c].contiguous) {
        VRELL_ARROW_TRY(bytes.Append(v.bytes + v.offsets[at], len));
      }
      // Lengths 3, 0 and 7 give the offsets 0, 3, 3, 10.
      out_offsets.push_back(out_offsets.back() + len);
    }
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> value_bytes, bytes.Finish());
  const std::size_t width = wide ? 8 : 4;
  arrow::BufferBuilder offsets;
  // UnsafeAppend checks no capacity, so this must reserve room for all n + 1 offsets.
  VRELL_ARROW_TRY(offsets.Reserve(static_cast<std::int64_t>(out_offsets.size() * width)));
  for (const std::int64_t o : out_offsets) {
    if (wide) {
      offsets.UnsafeAppend(reinterpret_cast<const std::uint8_t*>(&o), 8);
    } else {
      // Checked before narrowing, since a larger offset would change its value in the cast.
      if (o > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(Error::arrow(
            fmt::format("Invalid: offset {} does not fit the 32-bit offsets of the type", o)));
      }
      const auto small = static_cast<std::int32_t>(o);
      offsets.UnsafeAppend(reinterpret_cast<const std::uint8_t*>(&small), 4);
    }
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> offset_buffer, offsets.Finish());
  std::int64_t nulls = 0;
  std::shared_ptr<arrow::Buffer> validity;
  if (nullable_) {
    VRELL_ARROW_ASSIGN_OR_RETURN(validity, arrow::AllocateEmptyBitmap(n));
    for (std::int64_t i = 0; i < n; ++i) {
      // In a nullable column a row without bytes comes back as null: offsets 0, 3, 3, 10 make slot
      // 1 null. Without nullable_ such a row stays an empty value.
      if (out_offsets[static_cast<std::size_t>(i)] ==
          out_offsets[static_cast<std::size_t>(i) + 1]) {
        ++nulls;
      } else {
        arrow::bit_util::SetBit(validity->mutable_data(), i);
      }
    }
    if (nulls == 0) validity.reset();
  }
  auto data = arrow::ArrayData::Make(data_type_, n, {validity, offset_buffer, value_bytes}, nulls);
  auto array = arrow::MakeArray(data);
  // Full validation also walks the offsets and, for string types, checks the UTF-8, so its cost
  // grows with the result.
  VRELL_ARROW_TRY(array->ValidateFull());
  return array;
}

}  // namespace vrell_io::encodings::binary
