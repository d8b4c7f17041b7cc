// The plain decoder's take: the positions cut into chunks of nearby rows, one read per chunk on
// the blocking pool, and each chunk's rows copied from its read straight into one result buffer,
// so a take costs its reads and one copy of the rows it returns.
#include <arrow/builder.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>
#include <fmt/format.h>

#include <cstring>

#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/data_type.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_io::encodings::plain {

using vrell_core::Error;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;
using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;

namespace {

// Tasks per read slot: enough for the pool to balance uneven chunks, few enough that tiny reads
// (a row of a mapped file) do not each pay for a task.
constexpr std::size_t kTasksPerSlot = 4;

// Runs body(c) for every chunk c, at most `limit` tasks at once on the blocking pool, each task
// a run of neighbouring chunks in order. The first failure in chunk order wins.
template <typename F>
Result<void> for_each_chunk(std::size_t chunks, std::size_t limit, F&& body) {
  const std::size_t tasks = std::min(chunks, kTasksPerSlot * std::max<std::size_t>(limit, 1));
  return fan_out::in_order(runtime::blocking_pool(), tasks, limit,
                           [&](std::size_t t) -> Result<void> {
                             const std::size_t end = (t + 1) * chunks / tasks;
                             for (std::size_t c = t * chunks / tasks; c < end; ++c) {
                               VRELL_TRY(body(c));
                             }
                             return {};
                           });
}

// Checks that the positions of a chunk lie within the rows its read covers.
Result<void> check_chunk(const arrow::UInt32Array& indices, std::int64_t begin, std::int64_t end) {
  const std::uint32_t first = indices.Value(begin);
  const std::uint32_t last = indices.Value(end - 1);
  for (std::int64_t i = begin; i < end; ++i) {
    const std::uint32_t v = indices.Value(i);
    if (v < first || v > last) {
      return std::unexpected(
          Error::arrow(fmt::format("Invalid: take positions must ascend ({} after {})", v, first)));
    }
  }
  return {};
}

Result<void> check_length(const arrow::Buffer& bytes, std::uint64_t expected) {
  if (static_cast<std::uint64_t>(bytes.size()) < expected) {
    return std::unexpected(Error::io(fmt::format(
        "PlainDecoder: the reader returned {} bytes for a range of {}", bytes.size(), expected)));
  }
  return {};
}

// An array of `rows` values of a type with a byte width over `bytes`, which hold exactly those
// rows back to back.
Result<std::shared_ptr<arrow::Array>> rows_to_array(const std::shared_ptr<arrow::DataType>& type,
                                                    std::shared_ptr<arrow::Buffer> bytes,
                                                    std::int64_t rows) {
  if (type->id() == arrow::Type::FIXED_SIZE_LIST) {
    const auto& list = static_cast<const arrow::FixedSizeListType&>(*type);
    VRELL_ASSIGN_OR_RETURN(
        auto values, rows_to_array(list.value_type(), std::move(bytes), rows * list.list_size()));
    return std::make_shared<arrow::FixedSizeListArray>(type, rows, std::move(values));
  }
  if (type->id() == arrow::Type::FIXED_SIZE_BINARY) {
    auto array =
        arrow::MakeArray(arrow::ArrayData::Make(type, rows, {nullptr, std::move(bytes)}, 0));
    VRELL_ARROW_TRY(array->Validate());
    return array;
  }
  return bytes_to_array(type, std::move(bytes), static_cast<std::uint64_t>(rows), 0);
}

}  // namespace

Chunks plan_take(const arrow::UInt32Array& indices, std::uint64_t byte_width,
                 std::uint64_t block_size) {
  Chunks chunks;
  const std::int64_t n = indices.length();
  std::int64_t s = 0;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t next = indices.Value(i + 1);
    if (next == static_cast<std::uint32_t>(indices.Value(i) + 1u)) continue;
    if (byte_width * next > byte_width * indices.Value(s) + block_size) {
      chunks.emplace_back(s, i + 1);
      s = i + 1;
    }
  }
  if (n > 0) chunks.emplace_back(s, n);
  return chunks;
}

Chunks plan_take_boolean(const arrow::UInt32Array& indices, std::uint64_t block_size) {
  const std::uint32_t bit_block =
      std::max<std::uint32_t>(static_cast<std::uint32_t>(block_size * 8), 1);
  Chunks chunks;
  const std::int64_t n = indices.length();
  std::int64_t s = 0;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    if (indices.Value(i + 1) / bit_block > indices.Value(s) / bit_block) {
      chunks.emplace_back(s, i + 1);
      s = i + 1;
    }
  }
  if (n > 0) chunks.emplace_back(s, n);
  return chunks;
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::take(const arrow::UInt32Array& indices) const {
  if (indices.length() == 0) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(data_type_));
    return empty;
  }
  if (data_type_->id() == arrow::Type::BOOL) return take_boolean(indices);
  const auto width = vrell_arrow::byte_width(*data_type_);
  if (!width) {
    return std::unexpected(Error::schema(type_text(*data_type_) + " is not a fixed stride type"));
  }
  if (*width == 0) {
    // Values without bytes (lists of size 0): nothing to copy, the kernel repeats them.
    const std::uint32_t first = indices.Value(0);
    const std::int64_t n = indices.length();
    VRELL_TRY(check_chunk(indices, 0, n));
    VRELL_ASSIGN_OR_RETURN(auto rows, get_range(first, std::uint64_t{indices.Value(n - 1)} + 1));
    arrow::UInt32Builder shifted;
    VRELL_ARROW_TRY(shifted.Reserve(n));
    for (std::int64_t i = 0; i < n; ++i) shifted.UnsafeAppend(indices.Value(i) - first);
    VRELL_ARROW_ASSIGN_OR_RETURN(auto positions, shifted.Finish());
    VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
    VRELL_ARROW_ASSIGN_OR_RETURN(auto taken, arrow::compute::Take(*rows, *positions));
    return taken;
  }
  return take_fixed_width(indices, *width);
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::take_fixed_width(
    const arrow::UInt32Array& indices, std::uint64_t width) const {
  const std::int64_t n = indices.length();
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(n), width, &total)) {
    return std::unexpected(Error::io("PlainDecoder: take result exceeds 64-bit sizes"));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> out,
                               arrow::AllocateBuffer(static_cast<std::int64_t>(total)));
  std::uint8_t* dst = out->mutable_data();
  const Chunks chunks = plan_take(indices, width, reader_.block_size());
  VRELL_TRY(for_each_chunk(
      chunks.size(), 4 * runtime::processor_count(), [&](std::size_t c) -> Result<void> {
        const auto [begin, end] = chunks[c];
        VRELL_TRY(check_chunk(indices, begin, end));
        const std::uint32_t first = indices.Value(begin);
        const std::uint64_t rows = std::uint64_t{indices.Value(end - 1)} + 1 - first;
        VRELL_ASSIGN_OR_RETURN(auto bytes, read_rows(first, first + rows));
        VRELL_TRY(check_length(*bytes, rows * width));
        const std::uint8_t* src = bytes->data();
        // Runs of consecutive positions are copied in one piece.
        for (std::int64_t i = begin; i < end;) {
          std::int64_t j = i + 1;
          while (j < end && indices.Value(j) == indices.Value(j - 1) + 1) ++j;
          std::memcpy(dst + static_cast<std::uint64_t>(i) * width,
                      src + std::uint64_t{indices.Value(i) - first} * width,
                      static_cast<std::uint64_t>(j - i) * width);
          i = j;
        }
        return {};
      }));
  return rows_to_array(data_type_, std::move(out), n);
}

Result<std::shared_ptr<arrow::Array>> PlainDecoder::take_boolean(
    const arrow::UInt32Array& indices) const {
  const std::int64_t n = indices.length();
  // One byte per value while the chunks run, so that no two tasks write into the same byte.
  std::vector<std::uint8_t> values(static_cast<std::size_t>(n));
  const Chunks chunks = plan_take_boolean(indices, reader_.block_size());
  VRELL_TRY(
      for_each_chunk(chunks.size(), runtime::processor_count(), [&](std::size_t c) -> Result<void> {
        const auto [begin, end] = chunks[c];
        VRELL_TRY(check_chunk(indices, begin, end));
        const std::uint32_t first = indices.Value(begin);
        const std::uint64_t last = indices.Value(end - 1);
        VRELL_ASSIGN_OR_RETURN(auto bytes, read_rows(first, last + 1));
        const std::uint64_t base = first / 8 * 8;
        VRELL_TRY(check_length(*bytes, (last + 8) / 8 - first / 8));
        for (std::int64_t i = begin; i < end; ++i) {
          values[static_cast<std::size_t>(i)] =
              arrow::bit_util::GetBit(bytes->data(), indices.Value(i) - base) ? 1 : 0;
        }
        return {};
      }));
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bitmap,
                               arrow::AllocateEmptyBitmap(n));
  for (std::int64_t i = 0; i < n; ++i) {
    if (values[static_cast<std::size_t>(i)] != 0)
      arrow::bit_util::SetBit(bitmap->mutable_data(), i);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), n, {nullptr, bitmap}, 0));
}

}  // namespace vrell_io::encodings::plain
