#pragma once
// The CID-to-Unicode tables of the Adobe character collections (Adobe-GB1, -CNS1, -Japan1,
// -Korea1), read at run time from Debian's poppler-data package when a font of a collection
// without a ToUnicode map appears. The repository holds no copy of them.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pdfglean/objects.hpp"

namespace pdfglean::cid_collections {

/// Where poppler-data installs the tables: one file per collection, named after it.
inline constexpr std::string_view kDefaultDirectory = "/usr/share/poppler/cidToUnicode";

/// The table of `dir`/Adobe-`ordering`: line n (from 0) holds CID n's code point in
/// hexadecimal, 0 for none. Errors: the file cannot be read, or a line is not hexadecimal.
[[nodiscard]] Lookup<std::vector<uint32_t>> read_table(const std::filesystem::path& dir,
                                                       std::string_view ordering);

}  // namespace pdfglean::cid_collections
