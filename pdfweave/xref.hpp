#pragma once
// The cross-reference table: where each object is stored (directly at an offset, or inside an
// object stream). Free entries are not kept.
//
// Thread-safety: plain values.

#include <cstdint>
#include <map>
#include <variant>

namespace pdfweave::xref {

/// Stored directly in the file: the offset of its header ("N G obj").
struct Normal {
  std::uint32_t offset = 0;
  std::uint16_t generation = 0;
  friend bool operator==(const Normal&, const Normal&) = default;
};

/// Stored inside an object stream: the stream's object number and the position in it.
struct Compressed {
  std::uint32_t container = 0;
  std::uint16_t index = 0;
  friend bool operator==(const Compressed&, const Compressed&) = default;
};

using XrefEntry = std::variant<Normal, Compressed>;

class Xref {
 public:
  /// One entry per object number, in ascending order.
  std::map<std::uint32_t, XrefEntry> entries;
  /// The trailer's Size, corrected by the loader to the highest object number plus one.
  std::uint32_t size = 0;

  /// Adds or replaces the entry for `number`.
  void insert(std::uint32_t number, XrefEntry entry) { entries.insert_or_assign(number, entry); }
  /// Adds the entries of `older` whose numbers are not present yet; present ones stay.
  void merge(const Xref& older) {
    for (const auto& [number, entry] : older.entries) entries.emplace(number, entry);
  }
  /// The highest object number, 0 when empty.
  std::uint32_t max_id() const { return entries.empty() ? 0 : entries.rbegin()->first; }
  /// The entry for `number`, or null.
  const XrefEntry* get(std::uint32_t number) const {
    auto it = entries.find(number);
    return it == entries.end() ? nullptr : &it->second;
  }
};

}  // namespace pdfweave::xref
