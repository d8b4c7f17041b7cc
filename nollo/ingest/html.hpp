#pragma once
// The HTML extractor: a page is one document of the kind an EPUB book holds, so it goes through
// the EPUB extractor's per-document pass (its lenient reader takes a page's unclosed elements
// and declarations in its stride) straight from the file, read as it is parsed.
//
// Thread-safety: runs on its caller's task; shares nothing.

#include <cstdint>
#include <string>

#include "nollo/error.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/text_budget.hpp"

namespace nollo::ingest {

/// Pages larger than this are refused.
inline constexpr std::uint64_t kMaxHtmlBytes = 256ull << 20;

/// Extracts the page at `path` and stores its chunks with `sink` in one call. Character
/// references are expanded as browsers expand them (HTML's named references, longest match);
/// one that HTML does not know stays as written. A page whose texts could all not be decoded
/// (bytes that are not UTF-8) has its file marked "ContentWriteFailed" through `status` and
/// fails with "No text could be decoded"; a page without text stores no chunk and succeeds.
/// Errors: "Could not read the page: <reason>" (it cannot be opened, is not a regular file, is
/// larger than kMaxHtmlBytes, a read fails, it is mostly NUL bytes: nul_bytes.hpp); texts
/// larger together than `text_limit` bytes (the budget of a book's documents, text_budget.hpp);
/// nothing decodable; the store's.
[[nodiscard]] Result<void> process_html(const std::string& path, std::int64_t file_id,
                                        const text_process::ContentSink& sink,
                                        const text_process::StatusSink& status,
                                        std::uint64_t text_limit = text_process::kMaxTextBytes);

}  // namespace nollo::ingest
