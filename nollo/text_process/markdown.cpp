#include "nollo/text_process/markdown.hpp"

#include <cmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "nollo/text_process/markdown_slices.hpp"
#include "nollo/text_process/nul_bytes.hpp"
#include "nollo/text_process/regular_file.hpp"
#include "nollo/text_process/text_budget.hpp"
#include "platform/result/try.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::text_process::markdown {
namespace {

using models::content::Content;
using textcleave::Section;

constexpr std::size_t kSliceChars = 500;
constexpr std::size_t kCapacity = 400;

void reset(Content& block) { block = Content{}; }

// Cuts text into slices of kSliceChars scalar values (UTF-8 is already checked).
std::vector<std::string_view> char_slices(std::string_view text) {
  std::vector<std::string_view> slices;
  std::size_t start = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kSliceChars) {
      slices.push_back(text.substr(start, i - start));
      start = i;
      chars = 0;
    }
    ++chars;
  }
  if (start < text.size()) slices.push_back(text.substr(start));
  return slices;
}

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

Error unreadable(std::string reason) {
  return Error(std::move(reason)).context("Could not read markdown file");
}

// Checks UTF-8 across slices of input: a sequence cut by a slice's end is completed by the next.
class Utf8Check {
 public:
  bool feed(std::string_view slice) {
    carry_.append(slice);
    const std::string_view s = carry_;
    std::size_t at = 0;
    while (at < s.size()) {
      if (static_cast<unsigned char>(s[at]) < 0x80) {
        ++at;
        continue;
      }
      const platform::text::Decoded d = platform::text::decode_utf8(s, at);
      if (!d.valid && at + d.length < s.size()) return false;
      if (!d.valid) break;  // a prefix that the next slice may complete
      at += d.length;
    }
    carry_.erase(0, at);
    return true;
  }
  bool finish() const { return carry_.empty(); }

 private:
  std::string carry_;
};

}  // namespace

Result<void> finalize_content_block(std::vector<Content>& contents, Content& block,
                                    DocumentChunks& document, const std::string& file_name,
                                    const textcleave::text::TextSplitter& splitter) {
  const bool repeats_heading =
      std::find(block.header.begin(), block.header.end(), block.text) != block.header.end();
  if (!block.text.empty() && !repeats_heading && block.text != block.title) {
    append_chunks(contents, block, char_slices(block.text), document, file_name);
    reset(block);
    return {};
  }
  if (contents.empty()) {
    reset(block);
    block.file_name = file_name;
    return {};
  }
  if (!contents.back().header.empty()) {
    ZORV_ASSIGN_OR_RETURN(auto chunks, splitter.chunk_all(block.text, kCapacity));
    append_chunks(contents, block, chunks, document, file_name);
    reset(block);
  }
  return {};
}

namespace {

// The document's sections, each cut as soon as it ends, over the documents of its slices in
// order (a section may run on across them). Every node is freed once it has been read (a leaf
// on entering it, a container on leaving it: the iterator has already stepped past it), so the
// parsed slice shrinks while the sections grow.
class Sections {
 public:
  Sections(const std::string& file_name, const textcleave::text::TextSplitter& splitter,
           std::uint64_t text_limit)
      : file_name_(file_name), splitter_(splitter), budget_(text_limit) {}

  Result<void> add_slice(std::string_view slice, bool literal) {
    if (literal) {
      // As a code block would give it: the text as it is.
      ZORV_TRY(append(slice));
      return {};
    }
    std::unique_ptr<cmark_node, NodeDeleter> doc(
        cmark_parse_document(slice.data(), slice.size(), CMARK_OPT_DEFAULT));
    return add(doc.get());
  }

  Result<std::vector<Content>> finish() {
    ZORV_TRY(finish_section());
    return std::move(contents_);
  }

 private:
  Result<void> finish_section() {
    const Section trimmed = textcleave::SemanticSplitRanges::trim_chunk(0, current_);
    if (trimmed.text.empty()) return {};
    current_.resize(trimmed.offset + trimmed.text.size());
    current_.erase(0, trimmed.offset);
    Content block;
    block.header = headers_;
    block.text = std::exchange(current_, {});
    block.file_name = file_name_;
    return finalize_content_block(contents_, block, document_, file_name_, splitter_);
  }

  Result<void> add(cmark_node* doc) {
    cmark_consolidate_text_nodes(doc);
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc));
    for (cmark_event_type ev = cmark_iter_next(iter.get()); ev != CMARK_EVENT_DONE;
         ev = cmark_iter_next(iter.get())) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      const cmark_node_type type = cmark_node_get_type(node);
      const bool leaf = cmark_node_first_child(node) == nullptr && ev == CMARK_EVENT_ENTER &&
                        (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE ||
                         type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_INLINE ||
                         type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_SOFTBREAK ||
                         type == CMARK_NODE_LINEBREAK || type == CMARK_NODE_THEMATIC_BREAK);
      if (type == CMARK_NODE_HEADING) {
        const auto level = static_cast<std::size_t>(cmark_node_get_heading_level(node));
        if (ev == CMARK_EVENT_ENTER) {
          ZORV_TRY(finish_section());
          if (headers_.size() >= level) headers_.resize(level - 1);
          current_.clear();
        } else if (level == headers_.size() + 1) {
          // Every section under it copies the path: an entry is bounded once, here.
          headers_.push_back(bounded_heading(trim_white_space(current_)));
          current_.clear();
        }
      } else if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE_BLOCK ||
                 type == CMARK_NODE_CODE) {
        // Text, the contents of code blocks and inline code (the words technical documents are
        // searched for); raw HTML stays out.
        const char* literal = cmark_node_get_literal(node);
        ZORV_TRY(append(literal != nullptr ? std::string_view(literal) : std::string_view()));
      }
      if (node != doc && (leaf || ev == CMARK_EVENT_EXIT)) cmark_node_free(node);
    }
    return {};
  }

  // A text and its line feed join the section; they count as produced (the parser writes each
  // NUL as a three-byte replacement character).
  Result<void> append(std::string_view text) {
    if (!budget_.take(text.size() + 1)) return std::unexpected(budget_.error());
    current_ += text;
    current_ += '\n';
    return {};
  }

  const std::string& file_name_;
  const textcleave::text::TextSplitter& splitter_;
  TextBudget budget_;
  std::vector<std::string> headers_;
  std::string current_;
  std::vector<Content> contents_;
  DocumentChunks document_;
};

// Reads the file and parses it in bounded slices as it is read. Errors: unreadable, larger than
// the limit, not UTF-8; the sections' error.
Result<void> parse_file(const std::string& path, Sections& sections) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(unreadable(file.error().to_string()));
  const std::string too_large = fmt::format("larger than the limit of {} bytes", kMaxFileBytes);
  if (file->size() > kMaxFileBytes) return std::unexpected(unreadable(too_large));
  SliceCutter cutter(
      [&](std::string_view slice, bool literal) { return sections.add_slice(slice, literal); });
  Utf8Check utf8;
  NulBytes nul;
  std::array<char, 64 * 1024> buffer;
  std::uint64_t total = 0;
  while (true) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(unreadable(got.error().to_string()));
    const std::string_view piece(buffer.data(), *got);
    if (piece.empty()) break;
    total += piece.size();
    // The file may have grown since it was opened.
    if (total > kMaxFileBytes) return std::unexpected(unreadable(too_large));
    if (!nul.feed(piece)) return std::unexpected(unreadable(nul.error().message()));
    if (!utf8.feed(piece)) return std::unexpected(unreadable("not valid UTF-8"));
    ZORV_TRY(cutter.feed(piece));
  }
  if (!nul.finish()) return std::unexpected(unreadable(nul.error().message()));
  if (!utf8.finish()) return std::unexpected(unreadable("not valid UTF-8"));
  return cutter.finish();
}

}  // namespace

Result<std::vector<Content>> extract_chunks(std::string_view text, const std::string& file_name,
                                            const textcleave::text::TextSplitter& splitter,
                                            std::uint64_t text_limit) {
  Sections sections(file_name, splitter, text_limit);
  SliceCutter cutter(
      [&](std::string_view slice, bool literal) { return sections.add_slice(slice, literal); });
  ZORV_TRY(cutter.feed(text));
  ZORV_TRY(cutter.finish());
  return sections.finish();
}

Result<void> process_markdown(const std::string& path, std::int64_t file_id,
                              const textcleave::text::TextSplitter& splitter,
                              const ContentSink& sink, std::uint64_t text_limit) {
  const std::string file_name = file_name_of(path);
  Sections sections(file_name, splitter, text_limit);
  ZORV_TRY(parse_file(path, sections));
  ZORV_ASSIGN_OR_RETURN(auto contents, sections.finish());
  auto stored = sink(make_content_db(file_id, std::move(contents)));
  if (!stored) return std::unexpected(Error(stored.error().message()));
  return {};
}

}  // namespace nollo::text_process::markdown
