#pragma once
// Row ids: the column "_rowid", 64-bit unsigned, the fragment id in the high 32 bits and the row
// offset within the fragment in the low 32 bits.
//
// Thread-safety: row_id_field() is built once on first use (thread-safe) and read-only after.

#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vrell_core {

inline constexpr std::string_view kRowIdColumn = "_rowid";

/// The one process-wide Arrow field "_rowid": UInt64, nullable, no metadata.
const std::shared_ptr<arrow::Field>& row_id_field();

constexpr std::uint64_t make_row_id(std::uint32_t fragment_id, std::uint32_t offset) {
  return (static_cast<std::uint64_t>(fragment_id) << 32) | offset;
}
constexpr std::uint32_t row_id_fragment(std::uint64_t row_id) {
  return static_cast<std::uint32_t>(row_id >> 32);
}
constexpr std::uint32_t row_id_offset(std::uint64_t row_id) {
  return static_cast<std::uint32_t>(row_id & 0xFFFF'FFFFu);
}

}  // namespace vrell_core
