/*
 * Turns the XML events of one word-processing document into chunk records with a small state
 * machine. extract_chunks feeds events to a Document, which gathers text in a paragraph buffer,
 * adds finished paragraphs to the current section and closes that section when a title or heading
 * style arrives or the input ends. A style event takes over the reader: extract_text reads on to
 * the paragraph's end, so on_event does not see those events. finalize_content_block decides
 * whether a closed section becomes records, is dropped or stays open. process_docx connects the
 * archive entry to the reader and hands the records to the sink.
 */
#include "nollo/text_process/docx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "nollo/text_process/archive.hpp"
#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/text/quote.hpp"

namespace nollo::text_process::docx {
namespace {

using models::content::Content;
using xml::Event;
// Names are compared as views: their sizes first, so that most comparisons end at once.
using namespace std::string_view_literals;

constexpr std::size_t kCapacity = 400;
constexpr const char* kLogTarget = "nollo::text_process::docx";

// Clears title, header and metadata along with the text, so nothing of a stored section carries
// over into the next.
void reset(Content& current) { current = Content{}; }

// True once per element in either spelling, <w:br/> or <w:br></w:br>, since the end event is left
// out.
bool opens(const Event& e) {
  return e.kind == Event::Kind::kStart || e.kind == Event::Kind::kEmpty;
}

// Where a run's text goes: field instructions and deleted text are skipped, tab stops in w:tabs
// are layout, not text.
class RunText {
 public:
  // Applies a tag to the state and to `text`; true when the tag was one of these.
  bool on_tag(const Event& e, std::string& text) {
    const bool start = e.kind == Event::Kind::kStart;
    const bool end = e.kind == Event::Kind::kEnd;
    if (e.name == "w:instrText"sv || e.name == "w:delText"sv) {
      // Only a start raises the count: a self-closing element has no end event to lower it again,
      // and counting it would mute all later text. The test against 0 keeps a stray end tag from
      // making the count negative.
      if (start) ++skipped_;
      if (end && skipped_ > 0) --skipped_;
      return true;
    }
    if (e.name == "w:tabs"sv) {
      if (start) ++tab_stops_;
      if (end && tab_stops_ > 0) --tab_stops_;
      return true;
    }
    if (opens(e) && (e.name == "w:br"sv || e.name == "w:cr"sv)) {
      text += '\n';
      return true;
    }
    if (opens(e) && e.name == "w:tab"sv && tab_stops_ == 0) {
      text += '\t';
      return true;
    }
    return false;
  }
  bool keeps_text() const { return skipped_ == 0; }

 private:
  int skipped_ = 0;
  int tab_stops_ = 0;
};

std::string style_value(const Event& e) {
  for (const auto& [name, value] : e.attributes) {
    if (name == "w:val"sv) return value;
  }
  return {};
}

bool has_val(const Event& e) {
  return std::any_of(e.attributes.begin(), e.attributes.end(),
                     [](const auto& a) { return a.first == "w:val"; });
}

Result<void> append_chunks(std::vector<Content>& contents, Content& current,
                           DocumentChunks& document, const std::string& file_name,
                           const textcleave::text::TextSplitter& splitter) {
  // The pieces are views into this local text, so it has to live until the records are built. The
  // reset comes last because the records take their title and header from `current`.
  const std::string text = std::move(current.text);
  ZORV_ASSIGN_OR_RETURN(auto pieces, splitter.chunk_all(text, kCapacity));
  text_process::append_chunks(contents, current, pieces, document, file_name);
  reset(current);
  return {};
}

// The working state of one document.
struct Document {
  Document(xml::EventReader& r, const std::string& name, const textcleave::text::TextSplitter& s)
      : reader(r), file_name(name), splitter(s) {
    current.file_name = name;
  }

  // Held by reference: reader, name and splitter must outlive this object, which lives only as
  // long as one extract_chunks call.
  xml::EventReader& reader;
  const std::string& file_name;
  const textcleave::text::TextSplitter& splitter;
  std::vector<Content> contents;
  Content current;
  // The path of open headings, kept apart from current.header so that resetting a section does not
  // lose it; on_style copies it into the section at each heading.
  std::vector<std::string> headers;
  std::string paragraph;
  DocumentChunks document;
  int depth = 0;  // open paragraphs
  RunText runs;

  // The paragraph text so far joins the section, a space before it.
  void flush_paragraph() {
    const std::string_view trimmed = trim_white_space(paragraph);
    if (!trimmed.empty()) {
      if (!current.text.empty()) current.text += ' ';
      current.text += trimmed;
    }
    paragraph.clear();
  }

  // With neither text nor headings there is nothing to store. Returning without a reset keeps a
  // title read just before, so it goes to the section that the first heading opens.
  Result<void> finish_section() {
    if (current.text.empty() && current.header.empty()) return {};
    return finalize_content_block(contents, current, document, file_name, splitter);
  }

  // A "Title" or "Heading..." style ends the section and supplies the title or the next
  // heading; reading it consumes the rest of its paragraph.
  Result<void> on_style(const Event& e) {
    if (!has_val(e)) return {};
    const std::string value = style_value(e);
    const bool title = value == "Title";
    const std::uint64_t level = heading_style_level(value);
    if (!title && level == 0) return {};
    // Closed before the new title or heading is set, so the finished section's records carry the
    // headings it was read under.
    ZORV_TRY(finish_section());
    auto text = extract_text(reader);
    // Text before the style (unusual: the style belongs first) stays with its paragraph.
    std::string read = std::exchange(paragraph, {}) + (text ? std::move(*text) : std::string());
    // extract_text has consumed the paragraph's end tag, so on_event will not see it and the depth
    // is lowered here instead.
    if (depth > 0) --depth;
    // Every chunk of the section copies them: they are bounded once, here.
    if (title) {
      current.title = bounded_heading(read);
      return {};
    }
    adjust_headers_hierarchy(headers, level);
    headers.push_back(bounded_heading(read));
    current.header = headers;
    return {};
  }

  Result<void> on_event(const Event& e) {
    if (e.name == "w:pStyle"sv && opens(e)) return on_style(e);
    if (runs.on_tag(e, paragraph)) return {};
    switch (e.kind) {
      case Event::Kind::kStart:
        if (e.name != "w:p"sv) break;
        // A nested paragraph (a text box) keeps the outer text read so far, in order.
        if (depth > 0) {
          // For a paragraph with text A, an inner paragraph B and then text C, A is flushed here,
          // B at the inner end and C at the outer end, which gives "A B C".
          flush_paragraph();
        } else {
          // Outside any paragraph the buffer can only hold text found between paragraphs, and that
          // is discarded.
          paragraph.clear();
        }
        ++depth;
        break;
      case Event::Kind::kEnd:
        if (e.name != "w:p"sv) break;
        flush_paragraph();
        if (depth > 0) --depth;
        break;
      case Event::Kind::kText:
      case Event::Kind::kCData:
        if (runs.keeps_text()) paragraph += e.text;
        break;
      case Event::Kind::kEmpty:
        break;
    }
    return {};
  }
};

}  // namespace

Result<std::string> extract_text(xml::EventReader& reader) {
  std::string text;
  bool seen = false;
  // The caller has already read the outer start tag, so an end tag at count 0 closes the paragraph
  // being read, while inner paragraphs raise and lower the count.
  int nested = 0;
  RunText runs;
  while (true) {
    ZORV_ASSIGN_OR_RETURN(std::optional<Event> event, reader.next());
    if (!event) break;
    const Event& e = *event;
    if (e.name == "w:p"sv && e.kind == Event::Kind::kEnd) {
      if (nested == 0) break;
      --nested;
    } else if (e.name == "w:p"sv && e.kind == Event::Kind::kStart) {
      ++nested;
    }
    if (runs.on_tag(e, text)) continue;
    if ((e.kind == Event::Kind::kStart && e.name == "w:t"sv) ||
        (e.kind == Event::Kind::kEnd && e.name == "w:r"sv)) {
      seen = false;
    } else if ((e.kind == Event::Kind::kText || e.kind == Event::Kind::kCData) &&
               runs.keeps_text()) {
      // `seen` is set even when the piece is dropped, so only the first piece after a text
      // element's start or a run's end can be lost, and only if it is all white space. A piece
      // such as "Part " keeps its trailing space.
      if (!trim_white_space(e.text).empty() || seen) text += e.text;
      seen = true;
    }
  }
  return text;
}

std::uint64_t extract_header_level(std::string_view value) {
  std::uint64_t n = 0;
  bool any = false;
  for (char c : value) {
    if (c < '0' || c > '9') continue;
    any = true;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying that n * 10 + digit still fits. With n = 1844674407370955161, a
    // digit 5 gives exactly the 64-bit maximum and passes, while a digit 6 lowers the limit to
    // 1844674407370955160 and returns 0.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return any ? n : 0;
}

std::uint64_t heading_style_level(std::string_view value) {
  if (!value.starts_with("Heading")) return 0;
  value.remove_prefix(7);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (value.size() != 1 || value[0] < '1' || value[0] > '9') return 0;
  return static_cast<std::uint64_t>(value[0] - '0');
}

// Leaves room for a heading at `level`, which on_style pushes next: with three entries and level
// 2, two are removed and the new heading becomes the second. Entries are counted, so a skipped
// level leaves no gap in the path.
void adjust_headers_hierarchy(std::vector<std::string>& headers, std::uint64_t level) {
  while (!headers.empty() && headers.size() >= level) headers.pop_back();
}

Result<void> finalize_content_block(std::vector<Content>& contents, Content& current,
                                    DocumentChunks& document, const std::string& file_name,
                                    const textcleave::text::TextSplitter& splitter) {
  const bool repeats_heading =
      std::find(current.header.begin(), current.header.end(), current.text) != current.header.end();
  // The normal case: the section has text of its own, not just a repeat of its title or of one
  // heading.
  if (!current.text.empty() && !repeats_heading && current.text != current.title) {
    return append_chunks(contents, current, document, file_name, splitter);
  }
  // Before the first record, a section without text of its own is dropped whole. Its heading can
  // still reach later sections through Document::headers.
  if (contents.empty()) {
    reset(current);
    current.file_name = file_name;
    return {};
  }
  // The choice hangs on the last stored record. If that has no header, the section is not reset,
  // and later paragraphs are added to what `current` already holds.
  if (!contents.back().header.empty()) {
    return append_chunks(contents, current, document, file_name, splitter);
  }
  return {};
}

Result<std::vector<Content>> extract_chunks(xml::EventReader& reader, const std::string& file_name,
                                            const textcleave::text::TextSplitter& splitter) {
  Document doc(reader, file_name, splitter);
  while (true) {
    ZORV_ASSIGN_OR_RETURN(std::optional<Event> event, reader.next());
    if (!event) break;
    ZORV_TRY(doc.on_event(*event));
  }
  // No style event follows the last section, so it is closed here; without this call its text
  // would be lost.
  ZORV_TRY(doc.finish_section());
  // A member is not moved implicitly on return, so without std::move every record would be copied.
  return std::move(doc.contents);
}

Result<std::vector<Content>> extract_chunks(std::string_view document_xml,
                                            const std::string& file_name,
                                            const textcleave::text::TextSplitter& splitter) {
  xml::EventReader reader(document_xml);
  return extract_chunks(reader, file_name, splitter);
}

Result<void> process_docx(const std::string& path, std::int64_t file_id,
                          const textcleave::text::TextSplitter& splitter, const ContentSink& sink) {
  ZORV_ASSIGN_OR_RETURN(auto zip, archive::Archive::open(path));
  ZORV_ASSIGN_OR_RETURN(std::uint64_t index, zip.locate("word/document.xml"));
  ZORV_ASSIGN_OR_RETURN(archive::EntryStream entry, zip.open_entry(index));
  std::fputs(fmt::format("Processing {}\n", path).c_str(), stdout);
  // The reader keeps a pointer to the budget and a callback that refers to the entry, so both are
  // declared before it and outlive it.
  TextBudget budget;
  xml::EventReader reader(
      [&entry](char* buffer, std::size_t capacity) { return entry.read(buffer, capacity); },
      &budget);
  ZORV_ASSIGN_OR_RETURN(auto contents, extract_chunks(reader, file_name_of(path), splitter));
  auto stored = sink(make_content_db(file_id, std::move(contents)));
  if (!stored) {
    // A failed store is a failed extraction: the file stays queued and the run reports it.
    std::fputs(fmt::format("Error inserting content: {}\n", stored.error().to_string()).c_str(),
               stdout);
    ZORV_ERROR(kLogTarget, "Error inserting content for {}: {}", platform::text::debug_quoted(path),
               stored.error().to_string());
    return std::unexpected(Error(stored.error().message()));
  }
  return {};
}

}  // namespace nollo::text_process::docx
