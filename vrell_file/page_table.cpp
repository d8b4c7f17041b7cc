/*
 * Converts between a sparse map of pages and the dense block of integers stored in a data file.
 * Writing goes through `to_block`, which fills a full field-by-batch grid, and `write`, which
 * serialises it. `load` checks the caller's dimensions against the file, reads the bytes and hands
 * the integers to `from_block`. Both directions must agree on offset, batch count and index order,
 * since a wrong count can still decode, into misplaced pairs.
 */
#include "vrell_file/page_table.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace vrell_file::page_table {

using vrell_core::Error;

namespace {

// Counts integers, two per page, and bounds both `to_block` and `load`, so a grid too large to
// load is refused when written.
constexpr std::int64_t kMaxValues = std::numeric_limits<std::int32_t>::max();

// Shifting an unsigned copy fixes the byte order whatever the host's: 258 becomes 2, 1 and six
// zeros.
void put_le(std::vector<std::uint8_t>& out, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

std::int64_t get_le(const std::uint8_t* p) {
  std::uint64_t u = 0;
  // Each byte is widened first; as a promoted int, a shift by 32 or more would be undefined.
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<std::int64_t>(u);
}

}  // namespace

void PageTable::set(std::int32_t field_id, std::int32_t batch_id, PageInfo page) {
  pages_[field_id][batch_id] = page;
}

std::optional<PageInfo> PageTable::get(std::int32_t field_id, std::int32_t batch_id) const {
  auto f = pages_.find(field_id);
  if (f == pages_.end()) return std::nullopt;
  auto b = f->second.find(batch_id);
  if (b == f->second.end()) return std::nullopt;
  return b->second;
}

Result<std::vector<std::int64_t>> PageTable::to_block(std::int32_t field_id_offset) const {
  if (pages_.empty()) return std::unexpected(Error::invalid_input("empty page table"));
  // The grid runs from the offset to the largest id: fields 2 and 5 with offset 2 give 4 columns,
  // and ids 3 and 4 become zero pairs.
  const std::int64_t columns = std::int64_t{pages_.rbegin()->first} - field_id_offset + 1;
  std::int64_t batches = 0;
  for (const auto& [field, inner] : pages_) {
    if (!inner.empty()) batches = std::max(batches, std::int64_t{inner.rbegin()->first} + 1);
  }
  std::vector<std::int64_t> values;
  // Fields without any batch yield an empty block, not an error.
  if (columns < 1 || batches < 1) return values;
  if (columns * batches * 2 > kMaxValues) {
    return std::unexpected(Error::invalid_input(
        fmt::format("page table of {} fields and {} batches is too large", columns, batches)));
  }
  values.reserve(static_cast<std::size_t>(columns * batches * 2));
  for (std::int64_t c = 0; c < columns; ++c) {
    for (std::int64_t b = 0; b < batches; ++b) {
      const auto page = get(static_cast<std::int32_t>(field_id_offset + c),
                            static_cast<std::int32_t>(b));
      values.push_back(page ? static_cast<std::int64_t>(page->position) : 0);
      values.push_back(page ? static_cast<std::int64_t>(page->length) : 0);
    }
  }
  return values;
}

PageTable PageTable::from_block(std::span<const std::int64_t> values, std::int32_t num_columns,
                                std::int32_t num_batches, std::int32_t field_id_offset) {
  PageTable table;
  for (std::int32_t c = 0; c < num_columns; ++c) {
    auto& inner = table.pages_[field_id_offset + c];
    inner.clear();
    for (std::int32_t b = 0; b < num_batches; ++b) {
      // With 3 batches, column 1 and batch 2 start at (1 * 3 + 2) * 2 = 10: position at 10, length
      // at 11.
      const std::size_t i = (static_cast<std::size_t>(c) * num_batches + b) * 2;
      inner[b] = PageInfo{static_cast<std::uint64_t>(values[i]),
                          static_cast<std::uint64_t>(values[i + 1])};
    }
  }
  return table;
}

Result<std::uint64_t> PageTable::write(vrell_io::traits::Writer& writer,
                                       std::int32_t field_id_offset) const {
  VRELL_ASSIGN_OR_RETURN(auto values, to_block(field_id_offset));
  // Taken before the bytes go out, since afterwards it would be the block's end.
  VRELL_ASSIGN_OR_RETURN(std::uint64_t position, writer.tell());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 8);
  for (std::int64_t v : values) put_le(bytes, v);
  VRELL_TRY(vrell_io::traits::write_all(writer, bytes));
  return position;
}

Result<PageTable> PageTable::load(const vrell_io::traits::Reader& reader, std::uint64_t position,
                                  std::int32_t num_columns, std::int32_t num_batches,
                                  std::int32_t field_id_offset) {
  if (num_columns < 0 || num_batches < 0) {
    return std::unexpected(Error::io(fmt::format(
        "page table of {} fields and {} batches cannot be read", num_columns, num_batches)));
  }
  // Two counts of at most 2^31 - 1 give a result below 2^63, so this cannot overflow before the
  // limit is tested.
  const std::int64_t count = std::int64_t{num_columns} * num_batches * 2;
  if (count > kMaxValues) {
    return std::unexpected(Error::io(fmt::format(
        "page table of {} fields and {} batches is too large", num_columns, num_batches)));
  }
  // Keeps the 32-bit `field_id_offset + c` in `from_block` from overflowing.
  if (std::int64_t{field_id_offset} + num_columns - 1 > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(Error::io("page table field ids run past the largest field id"));
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 8;
  VRELL_ASSIGN_OR_RETURN(std::uint64_t size, reader.size());
  // Comparing with the remainder avoids overflow in `position + bytes`, and the first test keeps
  // the subtraction from wrapping: 16 bytes at 90 of 100 fail because only 10 remain.
  if (position > size || bytes > size - position) {
    return std::unexpected(Error::io(fmt::format(
        "page table at {} of {} bytes runs past the end of the file ({} bytes)", position, bytes,
        size)));
  }
  std::vector<std::int64_t> values(static_cast<std::size_t>(count));
  if (count > 0) {
    VRELL_ASSIGN_OR_RETURN(auto buffer, reader.get_range(position, position + bytes));
    // `get_le` has no bounds check, so the length must match before decoding.
    if (static_cast<std::uint64_t>(buffer->size()) != bytes) {
      return std::unexpected(Error::io("page table read came back short"));
    }
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = get_le(buffer->data() + i * 8);
  }
  return from_block(values, num_columns, num_batches, field_id_offset);
}

}  // namespace vrell_file::page_table
