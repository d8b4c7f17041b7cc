#include "nollo/ingest/html.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "nollo/models/files.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/lenient_xml.hpp"
#include "nollo/text_process/nul_bytes.hpp"
#include "nollo/text_process/regular_file.hpp"
#include "nollo/text_process/text_budget.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/text/quote.hpp"
#include "platform/tokenizers/cl100k.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::ingest";

Error unreadable(std::string_view reason) {
  return Error(fmt::format("Could not read the page: {}", reason));
}

Error too_large() {
  return unreadable(fmt::format("larger than the limit of {} bytes", kMaxHtmlBytes));
}

// The page as the reader's source; the page may not grow past the limit while it is read, and
// a page of NUL bytes is not text.
text_process::ByteSource limited_source(text_process::RegularFile& page,
                                        text_process::NulBytes& nul) {
  return [&page, &nul, total = std::uint64_t{0}](
             char* buffer, std::size_t capacity) mutable -> Result<std::size_t> {
    auto got = page.read(buffer, capacity);
    if (!got) return std::unexpected(unreadable(got.error().to_string()));
    total += *got;
    if (total > kMaxHtmlBytes) return std::unexpected(too_large());
    const bool text = *got == 0 ? nul.finish() : nul.feed(std::string_view(buffer, *got));
    if (!text) return std::unexpected(unreadable(nul.error().message()));
    return *got;
  };
}

}  // namespace

Result<void> process_html(const std::string& path, std::int64_t file_id,
                          const text_process::ContentSink& sink,
                          const text_process::StatusSink& status, std::uint64_t text_limit) {
  // Only a regular file is read, opened without blocking: a named pipe put in the file's place
  // cannot hold the extraction up.
  auto page = text_process::RegularFile::open(path);
  if (!page) return std::unexpected(unreadable(page.error().to_string()));
  if (page->size() > kMaxHtmlBytes) return std::unexpected(too_large());
  ZORV_ASSIGN_OR_RETURN(auto encoder, platform::tokenizers::Cl100k::load());
  text_process::NulBytes nul;
  text_process::TextBudget budget(text_limit);
  text_process::lenient_xml::Reader reader(limited_source(*page, nul),
                                           {.keep_cdata = false, .budget = &budget});
  text_process::epub::DocumentResult result =
      text_process::epub::process_document(reader, encoder, text_process::char_refs::Names::kHtml);
  if (reader.source_error()) return std::unexpected(*reader.source_error());
  if (result.chunks.empty() && result.undecodable_texts > 0) {
    // Trying again would give the same: the file is marked instead of retried.
    status(file_id, models::files::kContentWriteFailed);
    return std::unexpected(
        Error(fmt::format("{} texts could not be decoded", result.undecodable_texts))
            .context("No text could be decoded"));
  }
  if (result.undecodable_texts > 0) {
    ZORV_WARN(kTarget, "{}: {} texts could not be decoded and were left out",
              platform::text::debug_quoted(path), result.undecodable_texts);
  }
  auto stored = sink(text_process::make_content_db(file_id, std::move(result.chunks)));
  if (!stored) return std::unexpected(Error(stored.error().message()));
  return {};
}

}  // namespace nollo::ingest
