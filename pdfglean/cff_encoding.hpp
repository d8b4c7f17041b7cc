#pragma once
// Reader of the built-in encoding of a CFF font program (FontFile3 of Subtype Type1C): the
// code -> glyph name that its Encoding and charset give. Pure function; thread-safe.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace pdfglean {

/// Code -> glyph name of the first font of `program`: the standard encoding's names for an
/// Encoding offset of 0, else the codes of its format 0 or 1 table and its supplements, each
/// named through the charset and the standard or the program's own strings.
/// Errors: a program that does not read as CFF (a table outside the data, a CID-keyed font,
/// the expert encoding), with what failed.
[[nodiscard]] std::expected<std::map<uint32_t, std::string>, std::string> read_cff_encoding(
    std::string_view program);

}  // namespace pdfglean
