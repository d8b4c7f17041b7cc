/*
 * Writes string and binary arrays as value bytes followed by absolute file positions, and reads
 * row ranges back from that layout. The encoder passes one positions vector through all arrays,
 * each continuing from its last entry, and writes it after the bytes. On reading, get_rows first
 * loads and checks the positions it needs; get_range then turns them into Arrow offsets, fetches
 * the bytes with one read and lets build derive the nulls. plan_take_chunks works on positions
 * alone and decides which taken rows share a read.
 */
#include "vrell_io/encodings/binary.hpp"

#include <arrow/array/util.h>
#include <arrow/buffer_builder.h>
#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "vrell_arrow/status.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_io::encodings::binary {

using vrell_core::Error;

namespace {

/// Whether some null slot of the array spans bytes (Arrow allows it; the page must not keep them,
/// or the null would read back as those bytes).
template <typename Offset>
bool null_spans_bytes(const arrow::ArrayData& data, const Offset* o) {
  // This also protects the next line: an array without nulls may have no validity buffer at all.
  if (data.GetNullCount() == 0) return false;
  const std::uint8_t* validity = data.buffers[0]->data();
  for (std::int64_t k = 0; k < data.length; ++k) {
    // The offsets pointer already includes the array's slice offset, but the validity bitmap does
    // not, so the offset is added for the bit lookup only.
    if (!arrow::bit_util::GetBit(validity, data.offset + k) && o[k + 1] > o[k]) return true;
  }
  return false;
}

/// The values' bytes with every null slot written as zero-length: the valid runs one by one.
template <typename Offset>
Result<void> encode_skipping_nulls(traits::Writer& writer, const arrow::ArrayData& data,
                                   const Offset* o, std::vector<std::int64_t>& positions) {
  const std::uint8_t* validity = data.buffers[0]->data();
  const std::uint8_t* bytes = data.buffers[2]->data();
  // The vector must already hold the end of the previous array, or the page start for the first
  // one; new positions continue from it.
  const std::int64_t last = positions.back();
  std::int64_t written = 0;
  // Start of the bytes not yet written. Valid neighbours extend the run, and only a null that
  // spans bytes ends it. With offsets 0, 2, 5, 6, a null in the middle and last = 100, bytes 0..2
  // and 5..6 are written and the positions 102, 102, 103 are added.
  std::int64_t run = static_cast<std::int64_t>(o[0]);
  auto flush = [&](std::int64_t until) -> Result<void> {
    if (until > run) {
      VRELL_TRY(traits::write_all(writer, {bytes + run, static_cast<std::size_t>(until - run)}));
    }
    return {};
  };
  for (std::int64_t k = 0; k < data.length; ++k) {
    const auto start = static_cast<std::int64_t>(o[k]);
    const auto stop = static_cast<std::int64_t>(o[k + 1]);
    if (arrow::bit_util::GetBit(validity, data.offset + k)) {
      written += stop - start;
    } else if (stop > start) {
      VRELL_TRY(flush(start));
      // The next run begins behind the null's bytes, which are thereby never written.
      run = stop;
    }
    // A null adds nothing to written, so it repeats the previous position, and equal positions are
    // what reads back as null.
    positions.push_back(last + written);
  }
  // Writes the run still open after the last slot; without it the positions would point at bytes
  // that are not in the file.
  return flush(static_cast<std::int64_t>(o[data.length]));
}

template <typename Offset>
Result<void> encode_offsets(traits::Writer& writer, const arrow::ArrayData& data,
                            std::vector<std::int64_t>& positions) {
  const Offset* o = data.GetValues<Offset>(1);
  if (null_spans_bytes(data, o)) return encode_skipping_nulls(writer, data, o, positions);
  const auto n = data.length;
  // A sliced array's first offset need not be 0. Subtracting it keeps positions tied to the bytes
  // actually written: offsets 7, 9, 12 with last = 100 write 5 bytes and add 102 and 105.
  const std::int64_t begin = static_cast<std::int64_t>(o[0]);
  const std::int64_t end = static_cast<std::int64_t>(o[n]);
  if (end > begin) {
    const std::uint8_t* bytes = data.buffers[2]->data() + begin;
    VRELL_TRY(traits::write_all(writer, {bytes, static_cast<std::size_t>(end - begin)}));
  }
  const std::int64_t last = positions.back();
  for (std::int64_t k = 1; k <= n; ++k) {
    positions.push_back(last + (static_cast<std::int64_t>(o[k]) - begin));
  }
  return {};
}

/// The validity of values whose offsets are equal: (null count, bitmap or null).
Result<std::pair<std::int64_t, std::shared_ptr<arrow::Buffer>>> count_nulls(
    const std::int64_t* offsets, std::int64_t k) {
  // The bitmap starts with all bits zero, meaning null, so the loop sets bits only for rows that
  // have bytes. It reads k + 1 offsets for k rows.
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bitmap,
                               arrow::AllocateEmptyBitmap(k));
  std::int64_t nulls = 0;
  for (std::int64_t i = 0; i < k; ++i) {
    if (offsets[i] == offsets[i + 1]) {
      ++nulls;
    } else {
      arrow::bit_util::SetBit(bitmap->mutable_data(), i);
    }
  }
  // Arrow takes an absent bitmap to mean that all rows are valid.
  if (nulls == 0) bitmap.reset();
  return std::pair{nulls, std::move(bitmap)};
}

/// Offsets relative to `base` in the width of the type. Errors: Arrow when a 32-bit offset
/// would overflow.
Result<std::shared_ptr<arrow::Buffer>> make_offsets(const std::int64_t* positions, std::size_t n,
                                                    std::int64_t base, bool large) {
  const std::size_t width = large ? 8 : 4;
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> out,
                               arrow::AllocateBuffer(static_cast<std::int64_t>(n * width)));
  for (std::size_t i = 0; i < n; ++i) {
    // File positions 100, 102, 105 with base 100 become the offsets 0, 2, 5, matching a byte
    // buffer that begins at position 100.
    const std::int64_t v = positions[i] - base;
    if (large) {
      reinterpret_cast<std::int64_t*>(out->mutable_data())[i] = v;
    } else {
      // The limit applies to the distance from the base, not to the file position, so 32-bit types
      // can be read from places far beyond 2 GiB as long as the rows read together stay below it.
      if (v > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(Error::arrow(
            fmt::format("Invalid: offset {} does not fit the 32-bit offsets of the type", v)));
      }
      reinterpret_cast<std::int32_t*>(out->mutable_data())[i] = static_cast<std::int32_t>(v);
    }
  }
  return out;
}

Result<std::shared_ptr<arrow::Array>> build(const std::shared_ptr<arrow::DataType>& type,
                                            std::int64_t length, bool nullable,
                                            const std::int64_t* absolute,
                                            std::shared_ptr<arrow::Buffer> offsets,
                                            std::shared_ptr<arrow::Buffer> bytes) {
  std::int64_t nulls = 0;
  std::shared_ptr<arrow::Buffer> validity;
  // For a column that is not nullable, equal positions mean an empty value, so no validity is
  // built.
  if (nullable) {
    VRELL_ASSIGN_OR_RETURN(std::tie(nulls, validity), count_nulls(absolute, length));
  }
  auto data = arrow::ArrayData::Make(type, length, {validity, offsets, bytes}, nulls);
  auto array = arrow::MakeArray(data);
  // The bytes come from a file, so the full check runs before the array is handed out; for string
  // types it includes the UTF-8 check.
  VRELL_ARROW_TRY(array->ValidateFull());
  return array;
}

}  // namespace

bool is_binary_type(const arrow::DataType& type) {
  const auto id = type.id();
  return id == arrow::Type::STRING || id == arrow::Type::BINARY ||
         id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY;
}

Result<std::uint64_t> BinaryEncoder::encode(const ArrayVec& arrays) {
  if (arrays.empty()) return std::unexpected(Error::invalid_input("BinaryEncoder: no arrays"));
  const auto& type = arrays.front()->type();
  if (!is_binary_type(*type)) {
    return std::unexpected(
        Error::io(fmt::format("Binary encoder does not support {}", type_text(*type))));
  }
  const bool large =
      type->id() == arrow::Type::LARGE_STRING || type->id() == arrow::Type::LARGE_BINARY;
  // One more entry than there are values: the first is the page start, and each value then adds
  // its end.
  std::size_t total = 1;
  for (const auto& a : arrays) total += static_cast<std::size_t>(a->length());
  std::vector<std::int64_t> positions;
  positions.reserve(total);
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t start, writer_.tell());
  // Both encode_offsets paths read positions.back(), so this entry must exist before the first
  // array is encoded.
  positions.push_back(static_cast<std::int64_t>(start));
  for (const auto& a : arrays) {
    const arrow::ArrayData& data = *a->data();
    if (large) {
      VRELL_TRY(encode_offsets<std::int64_t>(writer_, data, positions));
    } else {
      VRELL_TRY(encode_offsets<std::int32_t>(writer_, data, positions));
    }
  }
  // Taken after the value bytes and before the positions, since the returned page position is
  // where the positions begin. Writing "ab" and "c" from 100 stores the positions 100, 102, 103
  // and returns 103.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer_.tell());
  VRELL_TRY(traits::write_all(
      writer_, {reinterpret_cast<const std::uint8_t*>(positions.data()), positions.size() * 8}));
  return position;
}

Result<std::vector<TakeChunksPlan>> plan_take_chunks(std::span<const std::int64_t> positions,
                                                     const arrow::UInt32Array& indices,
                                                     std::int64_t min_read_size) {
  std::vector<TakeChunksPlan> chunks;
  const std::int64_t n = indices.length();
  if (n == 0) return chunks;
  const std::uint32_t first = indices.Value(0);
  std::vector<std::uint32_t> rel(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    // Indices are unsigned, so one below the first would wrap around in the subtraction and point
    // far outside the positions.
    if (indices.Value(i) < first) {
      return std::unexpected(Error::invalid_input("take indices must be sorted ascending"));
    }
    rel[static_cast<std::size_t>(i)] = indices.Value(i) - first;
  }
  std::size_t s = 0;
  // The first relative row is 0, so starting from -1 makes it count as a step and never split or
  // clear the flag.
  std::int64_t previous = -1;
  bool contiguous = true;
  for (std::size_t i = 0; i < rel.size(); ++i) {
    const std::int64_t cur = rel[i];
    const bool step = cur - previous == 1;
    // A direct successor always stays in the group, however large the group grows; only a gap or a
    // repeat is measured against the limit. With 10-byte values and relative rows 0, 1, 4, row 4
    // starts 40 bytes after row 0: a limit of 25 gives the groups {0, 1} and {4}, a limit of 64
    // gives one group that is not contiguous.
    if (!step &&
        positions[static_cast<std::size_t>(cur)] - positions[static_cast<std::size_t>(rel[s])] >
            min_read_size) {
      chunks.push_back({std::vector<std::uint32_t>(rel.begin() + static_cast<std::ptrdiff_t>(s),
                                                   rel.begin() + static_cast<std::ptrdiff_t>(i)),
                        contiguous});
      s = i;
      // A new group holds a single row so far, whatever gap led to it.
      contiguous = true;
    } else {
      contiguous = contiguous && step;
    }
    previous = cur;
  }
  // The loop pushes a group only when the next one opens, so the last group is added here. It is
  // not empty, because zero indices returned early.
  chunks.push_back(
      {std::vector<std::uint32_t>(rel.begin() + static_cast<std::ptrdiff_t>(s), rel.end()),
       contiguous});
  return chunks;
}

bool BinaryDecoder::large() const {
  return data_type_->id() == arrow::Type::LARGE_STRING ||
         data_type_->id() == arrow::Type::LARGE_BINARY;
}

Result<std::shared_ptr<arrow::Int64Array>> BinaryDecoder::get_positions(std::uint64_t start,
                                                                        std::uint64_t end) const {
  // Guards the length_ + 1 below, which would wrap to 0 for the largest length.
  if (length_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(Error::io("BinaryDecoder: page length out of range"));
  }
  const plain::PlainDecoder decoder(reader_, arrow::int64(), position_, length_ + 1);
  // Rows start to end need the end position of the last row too, hence one entry more than there
  // are rows; an empty range still reads one.
  VRELL_ASSIGN_OR_RETURN(auto array, decoder.get_range(start, end + 1));
  auto ints = std::static_pointer_cast<arrow::Int64Array>(array);
  // Values lie before the positions array and in ascending order; anything else is damage.
  const std::int64_t* p = ints->raw_values();
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(
      position_, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  // Starting from 0 rejects a negative first position with the same comparison that checks the
  // order.
  std::int64_t previous = 0;
  bool bad = false;
  for (std::int64_t i = 0; i < ints->length(); ++i) {
    // Equal neighbours pass, as nulls and empty values produce them. For a page at 103, the
    // positions 100, 102, 103 are accepted, while 104 is past the limit because the value bytes
    // end where the positions array begins.
    bad |= (p[i] < previous) | (p[i] > limit);
    previous = p[i];
  }
  if (bad) {
    return std::unexpected(Error::io(fmt::format(
        "BinaryDecoder: corrupt positions in the page at {} (not ascending or past the page)",
        position_)));
  }
  return ints;
}

Result<std::shared_ptr<arrow::Array>> BinaryDecoder::get_range(
    std::span<const std::int64_t> positions, std::size_t r0, std::size_t r1) const {
  // The span must hold an entry for r1 itself, since row r1 - 1 ends there.
  const std::int64_t start = positions[r0];
  const std::int64_t end = positions[r1];
  VRELL_ASSIGN_OR_RETURN(auto offsets,
                         make_offsets(positions.data() + r0, r1 - r0 + 1, start, large()));
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, arrow::AllocateBuffer(0));
  // When all rows are empty or null there is nothing to read, and the zero-length buffer stands in
  // for the bytes.
  if (start < end) {
    VRELL_ASSIGN_OR_RETURN(bytes, reader_.get_range(static_cast<std::uint64_t>(start),
                                                    static_cast<std::uint64_t>(end)));
  }
  return build(data_type_, static_cast<std::int64_t>(r1 - r0), nullable_, positions.data() + r0,
               std::move(offsets), std::move(bytes));
}

Result<std::shared_ptr<arrow::Array>> BinaryDecoder::get(const ReadBatchParams& params) const {
  if (params.kind == ReadBatchParams::Kind::kIndices) {
    // Absent indices are treated as an empty selection and give an empty take.
    if (!params.indices) return take(arrow::UInt32Array(0, nullptr));
    return take(*params.indices);
  }
  const auto [start, end] = params.to_range(length_);
  return get_rows(start, end);
}

Result<std::shared_ptr<arrow::Array>> BinaryDecoder::get_rows(std::uint64_t start,
                                                              std::uint64_t end) const {
  if (start > end) end = start;  // a reversed range reads as empty
  VRELL_ASSIGN_OR_RETURN(const auto positions, get_positions(start, end));
  // The loaded positions begin at row start, so the rows are counted from 0 here: rows 5 to 8 of
  // the page are rows 0 to 3 of this span.
  return get_range({positions->raw_values(), static_cast<std::size_t>(positions->length())}, 0,
                   static_cast<std::size_t>(end - start));
}

}  // namespace vrell_io::encodings::binary
