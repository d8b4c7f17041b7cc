#include "nollo/text_process/pdf.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "nollo/fileops/hasher.hpp"
#include "nollo/logging.hpp"
#include "nollo/models/files.hpp"
#include "nollo/preprocess.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "nollo/text_process/regular_file.hpp"
#include "pdfglean/extract.hpp"
#include "pdfweave/document.hpp"
#include "platform/log/log.hpp"
#include "platform/text/quote.hpp"

namespace nollo::text_process::pdf {
namespace {

constexpr const char* kTarget = "nollo::text_process::pdf";
constexpr std::size_t kMaxChunkWords = 125;
constexpr std::size_t kPieceWords = 62;

using models::content::Content;

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }

// Splits UTF-8 text at Unicode white space.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  int32_t start = -1;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    bool space = c >= 0 && is_space(c);
    if (space && start >= 0) {
      out.push_back(
          s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(static_cast<std::size_t>(start)));
  return out;
}

bool has_alnum(const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (u_isalnum(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

std::vector<std::string> sentences_of(std::string_view text) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {std::string(text)};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  it->setText(u);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    icu::UnicodeString sentence = u.tempSubStringBetween(start, end);
    if (!has_alnum(sentence)) continue;
    std::string utf8;
    sentence.toUTF8String(utf8);
    out.push_back(std::move(utf8));
  }
  return out;
}

std::string trimmed(std::string_view s) {
  auto words = split_words(s);
  if (words.empty()) return {};
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return std::string(begin, end);
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// The first occurrence of `pattern` in `text` at or after `from` (npos when none), by
// Knuth-Morris-Pratt: linear in both, where a plain search costs the pattern's length at
// every near-match (a long title that almost occurs everywhere in the text).
std::size_t find_first(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (pattern.empty()) return from;
  // border[i]: the length of the longest proper border of pattern[0..i].
  std::vector<std::size_t> border(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = from, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

std::string page_list(const pdfweave::PageMap& pages) {
  std::string out = "[";
  for (const auto& [number, id] : pages)
    out += (out.size() > 1 ? ", " : "") + std::to_string(number);
  return out + "]";
}

// The log target of a diagnostic's source: the PDF libraries' own module paths.
std::string_view target_of(std::string_view source) {
  for (std::string_view known : {"pdfweave::reader", "pdfweave::object", "pdfweave::document"}) {
    if (source == known) return known;
  }
  return "pdfglean";
}

// Each distinct diagnostic of the document once, with its repeat count: the text extraction's
// diagnostic lines on standard output, damage to the log at its level with its object and offset.
void report(const pdfweave::diagnostics::Diagnostics& diagnostics) {
  using pdfweave::diagnostics::Severity;
  for (const auto& d : diagnostics.entries()) {
    if (d.severity == Severity::kNote) {
      print_line(d.line());
    } else {
      auto level = d.severity == Severity::kError ? platform::log::Level::kError
                                                  : platform::log::Level::kWarn;
      platform::log::emit(level, target_of(d.source), d.located_line());
    }
  }
  if (std::uint64_t omitted = diagnostics.omitted(); omitted > 0) {
    ZORV_WARN(kTarget, "{} more diagnostics of this document were not kept", omitted);
  }
}

// Only a regular file is loaded: an open of a named pipe would wait for a writer for ever. The
// document reader then takes the descriptor, so its size cap and its skipping of a sparse file's
// holes apply, and the bytes are held once.
Result<pdfweave::Document> load_document(const std::string& path) {
  auto file = RegularFile::open(path);
  if (!file) {
    return std::unexpected(Error(fmt::format("cannot open {}: {}", platform::text::debug_quoted(path),
                                             file.error().to_string())));
  }
  std::FILE* stream = ::fdopen(file->release(), "rb");
  if (stream == nullptr) {
    return std::unexpected(Error(fmt::format("cannot open {}: {}", platform::text::debug_quoted(path),
                                             std::strerror(errno))));
  }
  auto loaded = pdfweave::Document::load_internal(stream);
  std::fclose(stream);
  if (!loaded) return std::unexpected(Error(loaded.error().to_string()));
  return loaded;
}

}  // namespace

std::vector<std::string> chunk_texts(std::string_view cleaned) {
  std::vector<std::string> out;
  std::string buffer;
  std::size_t count = 0;
  for (const std::string& raw : sentences_of(cleaned)) {
    std::string sentence = trimmed(raw);
    auto words = split_words(sentence);
    std::size_t w = words.size();
    if (count + w <= kMaxChunkWords) {
      buffer += sentence;
      buffer += ' ';
      count += w;
      continue;
    }
    if (!buffer.empty()) {
      out.push_back(trimmed(buffer));
      buffer.clear();
      count = 0;
    }
    if (w <= kMaxChunkWords) {
      buffer = sentence + ' ';
      count = w;
    } else {
      for (std::size_t from = 0; from < w; from += kPieceWords)
        out.push_back(join(words, from, std::min(w, from + kPieceWords)));
    }
  }
  if (std::string rest = trimmed(buffer); !rest.empty()) out.push_back(std::move(rest));
  return out;
}

void finalize_content_block(std::vector<Content>& chunks, const Block& block,
                            DocumentChunks& document, const std::string& file_name) {
  if (block.text.empty() || block.text == block.title) return;
  for (const auto& h : block.header)
    if (block.text == h) return;
  std::vector<std::string> texts = chunk_texts(preprocess_text(block.text));
  // Every chunk carries the headings: each is bounded, and so is the path's depth.
  const std::string title = bounded_heading(block.title);
  std::vector<std::string> header;
  for (std::size_t i = 0; i < block.header.size() && i < kMaxHeadingDepth; ++i)
    header.push_back(bounded_heading(block.header[i]));
  std::size_t first = chunks.size();
  for (auto& text : texts) {
    Content c;
    c.title = title;
    c.header = header;
    c.text = std::move(text);
    c.file_name = file_name;
    document.add(c);
    chunks.push_back(std::move(c));
  }
  // Hashing is the costly part of a record; chunk order and numbers are already fixed.
  tbb::parallel_for(first, chunks.size(), [&](std::size_t i) {
    chunks[i].hash = fileops::hasher::text_blake3_hash(chunks[i].text);
  });
}

std::vector<Block> blocks_of(std::string_view full_text,
                             const std::vector<pdfweave::toc::TocType>& toc,
                             const std::string& file_name) {
  std::vector<Block> out;
  if (toc.empty()) {
    std::puts("No TOC entries found in PDF");
    out.push_back({file_name, {"Preface"}, std::string(full_text)});
    return out;
  }
  std::size_t position = 0;
  if (std::size_t p = find_first(full_text, toc.front().title, 0); p != std::string_view::npos) {
    out.push_back({"Preface", {"Preface"}, std::string(full_text.substr(0, p))});
    position = p;
  }
  // The headings of the enclosing entries, bounded as every chunk's are: each block copies
  // them.
  std::vector<std::string> stack;
  for (std::size_t i = 0; i < toc.size(); ++i) {
    std::size_t end = full_text.size();
    if (i + 1 < toc.size()) {
      if (std::size_t next = find_first(full_text, toc[i + 1].title, position);
          next != std::string_view::npos)
        end = next;
    }
    std::size_t level = toc[i].level;
    while (stack.size() > level) stack.pop_back();
    if (stack.size() == level && level != 0) stack.pop_back();
    stack.push_back(bounded_heading(toc[i].title));
    std::vector<std::string> header(
        stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(stack.size(), kMaxHeadingDepth)));
    out.push_back({toc[i].title, std::move(header),
                   std::string(full_text.substr(position, end - position))});
    position = end;
  }
  return out;
}

namespace {

// Failed pages listed in a reason: the first this many, then their count.
constexpr std::size_t kListedFailures = 10;

std::string failed_pages_reason(const std::vector<pdfglean::PageFailure>& failed) {
  std::string out;
  for (std::size_t i = 0; i < failed.size() && i < kListedFailures; ++i) {
    out += fmt::format("{}page {}: {}", i > 0 ? "; " : "", failed[i].page, failed[i].reason);
  }
  if (failed.size() > kListedFailures) {
    out += fmt::format("; and {} more pages", failed.size() - kListedFailures);
  }
  return out;
}

bool holds_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// process_pdf up to storing the chunks; the pages that failed while the others gave their
// text go to `failed`.
Result<void> store_pdf_text(const std::string& path, std::int64_t id, const ContentSink& sink,
                            const StatusSink& status,
                            std::vector<pdfglean::PageFailure>& failed) {
  // The file is read once and loaded once: the outline, the page list, the text extraction
  // and the page-by-page fallback all read that one document.
  std::string read_error;
  auto loaded = load_document(path);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  const pdfweave::Document& doc = *loaded;
  ZORV_INFO(kTarget, "Processing: {}", platform::text::debug_quoted(path));
  pdfweave::PageMap pages = doc.get_pages();
  ZORV_INFO(kTarget, "Pages: {}", page_list(pages));

  std::optional<std::string> full_text;
  std::optional<std::string> reason;
  std::optional<std::string> refusal;
  if (auto text = pdfglean::extract_document_text(doc)) {
    failed = std::move(text->failed_pages);
    if (holds_text(text->text) || failed.empty()) {
      full_text = std::move(text->text);
    } else {
      // Pages failed and the others hold no text: nothing to store, and reading them page by
      // page would meet the same content.
      reason = failed_pages_reason(failed);
    }
  } else {
    ZORV_INFO(kTarget, "pdfglean issues from PDF: {}", text.error().to_string());
    read_error = text.error().to_string();
    // A file refused for a budget says which one, and where, should the fallback fail too.
    if (text.error().kind() == pdfglean::OutputError::Kind::BudgetError)
      refusal = text.error().detail();
  }
  if (!full_text && !reason) {
    // An encrypted file reads as garbage page by page too: it fails instead.
    if (doc.trailer.has("Encrypt")) {
      reason = read_error;
    } else {
      ZORV_INFO(kTarget, "Trying pdfweave");
      std::vector<std::uint32_t> numbers;
      for (const auto& [number, page] : pages) numbers.push_back(number);
      auto text = doc.extract_text(numbers);
      if (text) {
        full_text = std::move(*text);
      } else {
        reason = refusal.value_or(text.error().to_string());
      }
    }
  }
  if (!full_text) {
    report(doc.diagnostics);
    std::string message = "Failed to extract text from PDF: " + *reason;
    ZORV_ERROR(kTarget, "{}", message);
    status(id, models::files::kContentWriteFailed);
    return std::unexpected(Error(message));
  }
  report(doc.diagnostics);
  ZORV_INFO(kTarget, "Full text extracted");

  std::vector<pdfweave::toc::TocType> entries;
  if (auto toc = doc.get_toc()) {
    entries = std::move(toc->entries);
  } else {
    ZORV_INFO(kTarget, "Failed to extract TOC: {}", toc.error().to_string());
  }
  // Outline titles are the document's own words.
  ZORV_DEBUG(logging::kDocumentTextTarget, "TOC extracted: {}",
             pdfweave::toc::debug_string(entries));

  std::string file_name = file_name_of(path);
  std::vector<Content> chunks;
  DocumentChunks document;
  for (const Block& block : blocks_of(*full_text, entries, file_name))
    finalize_content_block(chunks, block, document, file_name);
  ZORV_INFO(kTarget, "Processed: {}", platform::text::debug_quoted(path));

  auto inserted = sink(make_content_db(id, std::move(chunks)));
  if (!inserted) {
    // A failed store is a failed extraction, as for every other format.
    ZORV_ERROR(kTarget, "Failed to insert content: {}", inserted.error().to_string());
    return std::unexpected(Error(inserted.error().message()));
  }
  ZORV_INFO(kTarget, "Inserted to DB");
  return {};
}

}  // namespace

Result<void> process_pdf(const std::string& path, std::int64_t id, const ContentSink& sink,
                         const StatusSink& status) {
  std::vector<pdfglean::PageFailure> failed;
  if (auto stored = store_pdf_text(path, id, sink, status, failed); !stored) return stored;
  if (failed.empty()) return {};
  // The other pages' text is stored; the file still fails, naming what is missing.
  std::string message = "Failed to extract text from PDF: " + failed_pages_reason(failed);
  ZORV_ERROR(kTarget, "{}", message);
  return std::unexpected(Error(message));
}

}  // namespace nollo::text_process::pdf
