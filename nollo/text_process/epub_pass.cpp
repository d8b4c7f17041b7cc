// One document's pass of the EPUB extractor.
#include <algorithm>
#include <deque>

#include "nollo/fileops/hasher.hpp"
#include "nollo/preprocess.hpp"
#include "nollo/text_process/char_refs.hpp"
#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "nollo/text_process/lenient_xml.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/text.hpp"

namespace nollo::text_process::epub {
namespace {

using lenient_xml::Event;
using models::content::Content;

constexpr std::size_t kCapacity = 300;
constexpr const char* kLogTarget = "nollo::text_process::epub";

struct PassState {
  explicit PassState(HeadingBudget* shared)
      : chunks(shared != nullptr ? DocumentChunks(*shared) : DocumentChunks()) {}

  Content current;
  std::deque<std::string> headers;
  // Entries from this one on have not been copied by any block yet.
  std::size_t uncopied_from = 0;
  std::string heading_text;
  bool in_head = false;
  bool in_title = false;
  bool in_heading = false;
  int in_code = 0;  // open style and script elements, whose contents are not text
  DocumentChunks chunks;
  char_refs::Names names = char_refs::Names::kXml;
  bool in_document = false;  // an element has started
  DocumentResult result;
};

// Two-letter names beginning with "h", except "hr": a rule is a thematic break, which captures
// nothing (the texts on either side stay apart, as any two texts of the body do).
bool is_heading_name(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name != "hr";
}
bool is_code_name(std::string_view name) { return name == "style" || name == "script"; }

// Adds one piece of body text to the current block, or supplies a pending heading's text.
void process_text_content(PassState& s, std::string text) {
  if (!s.headers.empty() && s.headers.back().empty()) {
    // Every block under it copies the path: an entry is bounded once, here.
    s.headers.back() = bounded_heading(text);
    return;
  }
  Content& current = s.current;
  if (!current.text.empty()) {
    current.text += ' ';
    current.text += text;
    return;
  }
  current.header.assign(s.headers.begin(), s.headers.end());
  s.uncopied_from = s.headers.size();
  current.text = std::move(text);
}

// The block's text as one record, neither cleaned nor split.
void store_whole(PassState& s, Content block) {
  block.hash = fileops::hasher::text_blake3_hash(block.text);
  s.chunks.add(block);
  s.result.chunks.push_back(std::move(block));
}

bool repeats_its_headings(const Content& block) {
  return std::find(block.header.begin(), block.header.end(), block.text) != block.header.end() ||
         block.text == block.title;
}

// The block's text, cleaned, is cut into the document's chunks.
void store_cleaned(PassState& s, const textcleave::text::TextSplitter& splitter) {
  Content& current = s.current;
  const std::string cleaned = preprocess_text(std::move(current.text));
  current.text.clear();
  auto pieces = splitter.chunk_all(cleaned, kCapacity);
  if (!pieces) {
    // cl100k measures every text; keep the cleaned text as one block rather than lose it.
    ZORV_ERROR(kLogTarget, "{}", pieces.error().to_string());
    pieces = std::vector<std::string_view>{cleaned};
  }
  append_chunks(s.result.chunks, current, *pieces, s.chunks, /*file_name=*/"");
  current.header.clear();
}

// At the end of the body: its last block is stored. A block that only repeats its title or a
// heading stays, to be stored whole at the end of the document.
void finish_body(PassState& s, const textcleave::text::TextSplitter& splitter) {
  if (s.current.text.empty() || repeats_its_headings(s.current)) return;
  store_cleaned(s, splitter);
}

// A heading that starts once the block holds text ends the block: the text after it belongs
// to the new section. A block that only repeats its title or a heading is stored whole.
void finish_section(PassState& s, const textcleave::text::TextSplitter& splitter) {
  if (s.current.text.empty()) return;
  if (!repeats_its_headings(s.current)) return store_cleaned(s, splitter);
  Content block = std::move(s.current);
  s.current = Content{};
  s.current.title = block.title;
  store_whole(s, std::move(block));
}

// Headings from entry `from` on are about to leave the path. Those no block has copied (a
// heading with no text of its own, such as the last one of a document) are kept as a record
// of the innermost one's words under its path, which copies the outer ones.
void keep_uncopied_headings(PassState& s, std::size_t from) {
  std::size_t end = s.headers.size();
  while (end > std::max(from, s.uncopied_from) && s.headers[end - 1].empty()) --end;
  if (end <= std::max(from, s.uncopied_from)) return;
  Content block;
  block.title = s.current.title;
  block.header.assign(s.headers.begin(), s.headers.begin() + static_cast<std::ptrdiff_t>(end));
  block.text = s.headers[end - 1];
  s.uncopied_from = end;
  store_whole(s, std::move(block));
}

void on_start(PassState& s, std::string_view name, const textcleave::text::TextSplitter& splitter) {
  s.in_document = true;
  if (name == "head") s.in_head = true;
  if (name == "title" && s.in_head) s.in_title = true;
  if (is_code_name(name)) ++s.in_code;
  if (!is_heading_name(name)) return;
  s.heading_text.clear();
  s.in_heading = true;
  if (name[1] >= '0' && name[1] <= '9') {
    finish_section(s, splitter);
    const auto depth = static_cast<std::size_t>(name[1] - '0');
    keep_uncopied_headings(s, depth == 0 ? 0 : depth - 1);
    while (!s.headers.empty() && s.headers.size() >= depth) s.headers.pop_back();
    s.uncopied_from = std::min(s.uncopied_from, s.headers.size());
    s.headers.emplace_back();
  }
}

void on_end(PassState& s, std::string_view name, const textcleave::text::TextSplitter& splitter) {
  if (name == "head") s.in_head = false;
  if (name == "body") {
    finish_body(s, splitter);
    keep_uncopied_headings(s, 0);
  }
  if (is_code_name(name) && s.in_code > 0) --s.in_code;
  if (!is_heading_name(name)) return;
  if (!s.heading_text.empty()) process_text_content(s, std::exchange(s.heading_text, {}));
  s.heading_text.clear();
  s.in_heading = false;
}

void on_text(PassState& s, std::string_view raw) {
  if (s.in_code > 0) return;
  std::string text;
  if (!char_refs::expand(raw, s.names, text)) {
    // Kept out, and counted: a book that decodes to nothing is told apart from one without text.
    ++s.result.undecodable_texts;
    text.clear();
  }
  if (s.in_title) {
    // Every chunk of the document copies it.
    s.current.title = bounded_heading(text);
  } else if (s.in_heading) {
    s.heading_text += text;
  } else if (!text.empty()) {
    process_text_content(s, std::move(text));
  }
  s.in_title = false;
}

// A DOCTYPE before the first element may declare HTML's entities.
void on_declaration(PassState& s, std::string_view declaration) {
  if (s.names == char_refs::Names::kXml && !s.in_document &&
      char_refs::declares_html_entities(declaration)) {
    s.names = char_refs::Names::kXhtml;
  }
}

}  // namespace

DocumentResult process_document(lenient_xml::Reader& reader,
                                const platform::tokenizers::Cl100k& encoder, char_refs::Names names,
                                HeadingBudget* shared_budget) {
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(encoder),
      /*trim_whitespace=*/true);
  PassState s(shared_budget);
  s.names = names;
  for (Event e = reader.next(); e.kind != Event::Kind::kEof; e = reader.next()) {
    // Element names that are not UTF-8 are ignored.
    if ((e.kind == Event::Kind::kStart || e.kind == Event::Kind::kEnd) &&
        !platform::text::is_valid_utf8(e.name))
      continue;
    switch (e.kind) {
      case Event::Kind::kStart:
        on_start(s, e.name, splitter);
        break;
      case Event::Kind::kEnd:
        on_end(s, e.name, splitter);
        break;
      case Event::Kind::kText:
        on_text(s, e.raw);
        break;
      case Event::Kind::kDeclaration:
        on_declaration(s, e.raw);
        break;
      default:
        break;  // CDATA, comments and skipped errors
    }
  }
  keep_uncopied_headings(s, 0);
  // The left-over block: text outside a body, or a body that only repeats its headings.
  if (!s.current.text.empty()) store_whole(s, std::move(s.current));
  return std::move(s.result);
}

DocumentResult process_document(std::string_view document,
                                const platform::tokenizers::Cl100k& encoder,
                                char_refs::Names names) {
  lenient_xml::Reader reader(document);
  return process_document(reader, encoder, names);
}

}  // namespace nollo::text_process::epub
