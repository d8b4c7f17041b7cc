#pragma once
// Reader of CMap programs: the code-space and CID ranges of an embedded encoding CMap, and the
// code -> destination bytes of a ToUnicode CMap. Pure functions; thread-safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pdfglean {

/// Codes of `byte_count` bytes (1 to 4) from `low` to `high` are valid codes.
struct CodeSpaceRange {
  uint32_t byte_count;
  uint32_t low;
  uint32_t high;
};

/// Codes `low`..`high` map to consecutive CIDs from `first_cid`.
struct CidRange {
  uint32_t low;
  uint32_t high;
  uint32_t first_cid;
};

/// Both lists keep the order in which the CMap gives its entries.
struct CodeMapping {
  std::vector<CodeSpaceRange> code_space;
  std::vector<CidRange> cid_ranges;

  /// Two-byte codes 0x0000..0xFFFF mapped to themselves.
  static CodeMapping identity_h();
};

/// Reads codespacerange, cidrange and cidchar sections (cidchar entries become one-code ranges).
/// Errors: a source code longer than four bytes, or a section with operands of the wrong kind.
[[nodiscard]] std::expected<CodeMapping, std::string> read_code_mapping(std::string_view cmap);

/// The start of the error of `read_to_unicode` for a map with more than `max_codes` codes.
inline constexpr std::string_view kTooManyCodes = "ToUnicode map holds more than ";

/// Source code (big-endian number of its bytes) -> destination bytes, from bfchar and bfrange
/// sections; a later definition of a code replaces an earlier one. A bfrange varies only its
/// last source byte: its end is cut to the last code that shares the first code's other bytes,
/// so no range expands to more than 256 codes.
/// An entry whose source code is not a string of one to four bytes, or whose destination is
/// not a string, is left out and counted in `dropped` (when given); the others are kept.
/// Errors: more than `max_codes` codes (kTooManyCodes; a bfrange section is counted as all the
/// codes its ranges span, before they are read).
[[nodiscard]] std::expected<std::unordered_map<uint32_t, std::string>, std::string> read_to_unicode(
    std::string_view cmap, std::size_t max_codes = SIZE_MAX, std::size_t* dropped = nullptr);

}  // namespace pdfglean
