#pragma once
// Reader of the built-in encoding of a Type 1 font program (the clear-text part before eexec).
// Pure function; thread-safe.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace pdfglean {

/// Code -> glyph name of the program's /Encoding: "StandardEncoding" gives that encoding's
/// names; an array built with "dup <code> /<name> put" gives its entries. PFB segment headers
/// are skipped. Errors: no /Encoding in the clear-text part, or an encoding of another form.
[[nodiscard]] std::expected<std::map<uint32_t, std::string>, std::string> read_type1_encoding(
    std::string_view program);

}  // namespace pdfglean
