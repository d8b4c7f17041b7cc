#pragma once
// Reconstruction of a damaged file's cross-reference table: the file is scanned for the headers
// of its objects ("N G obj") and for its trailers, the way a reader recovers a file whose
// startxref, table or trailer cannot be used. Package-internal (the loader's).
//
// Thread-safety: pure functions over the caller's bytes.

#include <cstdint>
#include <optional>

#include "pdfweave/object.hpp"
#include "pdfweave/xref.hpp"

namespace pdfweave::xref_rebuild {

/// Every "N G obj" header of `file` whose number and generation fit, as a table of direct
/// entries: where a number appears more than once the last wins (as later revisions replace
/// earlier ones). One pass over the file.
xref::Xref scan_objects(BytesView file);

/// The trailer dictionaries of `file` merged, later ones replacing the entries of earlier ones,
/// without "Prev" and "XRefStm"; none when the file has no readable trailer with "Root".
std::optional<Dictionary> scan_trailer(BytesView file);

}  // namespace pdfweave::xref_rebuild
