// One document's pass of the EPUB extractor.
#include <algorithm>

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
  Content current;
  std::deque<std::string> headers;
  std::string heading_text;
  bool in_head = false;
  bool in_title = false;
  bool in_heading = false;
  int in_code = 0;  // open style and script elements, whose contents are not text
  std::uint64_t counter = 0;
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

// At the end of the body: the body text, cleaned, is cut into the document's chunks.
void finish_body(PassState& s, const textcleave::text::TextSplitter& splitter) {
  Content& current = s.current;
  const bool repeats_heading =
      std::find(current.header.begin(), current.header.end(), current.text) != current.header.end();
  if (current.text.empty() || repeats_heading || current.text == current.title) return;
  const std::string cleaned = preprocess_text(std::move(current.text));
  current.text.clear();
  auto pieces = splitter.chunk_all(cleaned, kCapacity);
  if (!pieces) {
    // cl100k measures every text; keep the cleaned text as one block rather than lose it.
    ZORV_ERROR(kLogTarget, "{}", pieces.error().to_string());
    pieces = std::vector<std::string_view>{cleaned};
  }
  append_chunks(s.result.chunks, current, *pieces, s.counter, /*file_name=*/"");
  current.header.clear();
}

void on_start(PassState& s, std::string_view name) {
  s.in_document = true;
  if (name == "head") s.in_head = true;
  if (name == "title" && s.in_head) s.in_title = true;
  if (is_code_name(name)) ++s.in_code;
  if (!is_heading_name(name)) return;
  s.heading_text.clear();
  s.in_heading = true;
  if (name[1] >= '0' && name[1] <= '9') {
    const auto depth = static_cast<std::size_t>(name[1] - '0');
    while (!s.headers.empty() && s.headers.size() >= depth) s.headers.pop_back();
    s.headers.emplace_back();
  }
}

void on_end(PassState& s, std::string_view name, const textcleave::text::TextSplitter& splitter) {
  if (name == "head") s.in_head = false;
  if (name == "body") finish_body(s, splitter);
  if (is_code_name(name) && s.in_code > 0) --s.in_code;
  if (!is_heading_name(name)) return;
  if (!s.heading_text.empty()) {
    process_text_content(s.current, s.headers, std::exchange(s.heading_text, {}), s.counter);
  }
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
    process_text_content(s.current, s.headers, std::move(text), s.counter);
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
                                const platform::tokenizers::Cl100k& encoder,
                                char_refs::Names names) {
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(encoder),
      /*trim_whitespace=*/true);
  PassState s;
  s.names = names;
  for (Event e = reader.next(); e.kind != Event::Kind::kEof; e = reader.next()) {
    // Element names that are not UTF-8 are ignored.
    if ((e.kind == Event::Kind::kStart || e.kind == Event::Kind::kEnd) &&
        !platform::text::is_valid_utf8(e.name))
      continue;
    switch (e.kind) {
      case Event::Kind::kStart:
        on_start(s, e.name);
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
  if (!s.current.text.empty()) {
    s.current.hash = fileops::hasher::text_blake3_hash(s.current.text);
    s.result.chunks.push_back(std::move(s.current));
  }
  return std::move(s.result);
}

DocumentResult process_document(std::string_view document,
                                const platform::tokenizers::Cl100k& encoder,
                                char_refs::Names names) {
  lenient_xml::Reader reader(document);
  return process_document(reader, encoder, names);
}

}  // namespace nollo::text_process::epub
