#pragma once
// The predefined CMaps of the Adobe character collections (90ms-RKSJ-H, UniGB-UCS2-H, ...),
// read at run time from Debian's poppler-data package when a composite font names one. The
// repository holds no copy of them.
//
// Thread-safety: pure functions.

#include <filesystem>
#include <string_view>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/objects.hpp"

namespace pdfglean::predefined_cmaps {

/// Where poppler-data installs them: one folder per collection (Adobe-Japan1, ...).
inline constexpr std::string_view kDefaultDirectory = "/usr/share/poppler/cMap";

/// The code-space and CID ranges of the CMap `name` in the collection folders under `dir`,
/// with those of the CMaps it uses ("usecmap", at most 4 deep) after its own. `name` comes
/// from the document: only plain CMap names are looked up (letters, digits, "-", "_", "+",
/// "."; not starting with "."). Errors: an unusable name, or no readable file of that name.
[[nodiscard]] Lookup<CodeMapping> read(const std::filesystem::path& dir, std::string_view name);

}  // namespace pdfglean::predefined_cmaps
