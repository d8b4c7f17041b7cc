#pragma once
// Decoding of cross-reference streams.
//
// Thread-safety: pure functions over the caller's values.

#include <utility>

#include "pdfweave/object.hpp"
#include "pdfweave/parser.hpp"
#include "pdfweave/xref.hpp"

namespace pdfweave::parser_aux {

/// Decodes a cross-reference stream (decompressing it in place first; the raw bytes are used
/// when that fails) into its table and its trailer (the dictionary without "Length", "W" and
/// "Index"). `budget`, when given, bounds the decoded size and the entries read;
/// `diagnostics`, when given, receives the decoders' warning.
/// Errors: `Xref` with `Parse` for a missing "Size", a bad "W" or too many entries; `IO`
/// "failed to fill whole buffer" when the data ends inside an entry.
[[nodiscard]] Result<std::pair<xref::Xref, Dictionary>> decode_xref_stream(
    Stream& stream, parser::LoadBudget* budget = nullptr,
    diagnostics::Diagnostics* diagnostics = nullptr);

}  // namespace pdfweave::parser_aux
