#pragma once
// The Markdown extractor ("text/markdown"): reads the file as CommonMark (no extensions), cuts it
// into sections at headings, keeps each section's heading path and stores the section's chunks.
// Markdown text is not cleaned.
//
// Thread-safety: runs on its caller's task; the splitter is only read.

#include <cstdint>
#include <string>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/content.hpp"
#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/text_budget.hpp"
#include "textcleave/text.hpp"

namespace nollo::text_process::markdown {

/// Larger files are refused, so that memory stays bounded (the limit of an archive entry).
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

/// Extracts the file with `splitter` and stores its chunks through `sink`. The file is read as a
/// regular file only (never a named pipe or a device) and parsed as it is read, in bounded slices
/// (markdown_slices.hpp), so that memory and time stay in proportion to its size. Text, code
/// blocks and inline code are kept; raw HTML is not. The text the sections gather (each NUL
/// becomes a three-byte replacement character) may not pass `text_limit` bytes.
/// Errors: "Could not read markdown file" (unreadable, not a regular file, larger than
/// kMaxFileBytes when opened or while read, mostly NUL bytes (nul_bytes.hpp), not UTF-8; the
/// reason is its cause); a line longer than kMaxLineBytes (markdown_slices.hpp), refused as it
/// is read; the text budget's refusal (text_budget.hpp); the sink's error message.
[[nodiscard]] Result<void> process_markdown(const std::string& path, std::int64_t file_id,
                                            const textcleave::text::TextSplitter& splitter,
                                            const ContentSink& sink,
                                            std::uint64_t text_limit = kMaxTextBytes);

/// The chunks of a Markdown text, in production order (parsed in the same bounded slices).
/// Errors: a line longer than kMaxLineBytes; the text budget's refusal; the splitter's sizer
/// failed.
[[nodiscard]] Result<std::vector<models::content::Content>> extract_chunks(
    std::string_view text, const std::string& file_name,
    const textcleave::text::TextSplitter& splitter, std::uint64_t text_limit = kMaxTextBytes);

/// Appends the block's chunks (500-character pieces, or splitter chunks at capacity 400 when
/// the section's text repeats a heading and the previous chunk has a heading path), numbered
/// and fitted to the heading budget by `document`, and resets the block. Errors: only a failing
/// sizer.
[[nodiscard]] Result<void> finalize_content_block(std::vector<models::content::Content>& contents,
                                                  models::content::Content& block,
                                                  DocumentChunks& document,
                                                  const std::string& file_name,
                                                  const textcleave::text::TextSplitter& splitter);

}  // namespace nollo::text_process::markdown
