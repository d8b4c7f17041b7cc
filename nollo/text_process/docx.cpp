#include "nollo/text_process/docx.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "nollo/fileops/hasher.hpp"
#include "nollo/text_process/archive.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::text_process::docx {
namespace {

using models::content::Content;
using xml::Event;

constexpr std::size_t kCapacity = 400;
constexpr const char* kLogTarget = "nollo::text_process::docx";

void reset(Content& current) { current = Content{}; }

std::string style_value(const Event& e) {
  for (const auto& [name, value] : e.attributes) {
    if (name == "w:val") return value;
  }
  return {};
}

bool has_val(const Event& e) {
  return std::any_of(e.attributes.begin(), e.attributes.end(),
                     [](const auto& a) { return a.first == "w:val"; });
}

Result<void> append_chunks(std::vector<Content>& contents, Content& current, std::uint64_t& counter,
                           const std::string& file_name,
                           const textcleave::text::TextSplitter& splitter) {
  ZORV_ASSIGN_OR_RETURN(auto chunks, splitter.chunk_all(current.text, kCapacity));
  for (std::string_view piece : chunks) {
    Content chunk = current;
    chunk.chunk_number = static_cast<std::int64_t>(counter++);
    chunk.text = std::string(piece);
    chunk.hash = fileops::hasher::text_blake3_hash(chunk.text);
    chunk.file_name = file_name;
    contents.push_back(std::move(chunk));
  }
  reset(current);
  return {};
}

// Handles one paragraph-style element: a "Title" or "Heading..." paragraph ends the section
// and supplies the title or the next heading.
Result<void> on_style(const Event& e, xml::EventReader& reader, std::vector<Content>& contents,
                      Content& current, std::vector<std::string>& headers, std::uint64_t& counter,
                      const std::string& file_name, const textcleave::text::TextSplitter& splitter) {
  if (!has_val(e)) return {};
  const std::string value = style_value(e);
  const bool title = value == "Title";
  const bool heading = value.starts_with("Heading");
  if (!title && !heading) return {};
  if (!current.text.empty() || !current.header.empty()) {
    ZORV_TRY(finalize_content_block(contents, current, counter, file_name, splitter));
  }
  auto text = extract_text(reader);
  const std::string read = text ? std::move(*text) : std::string();
  if (title) {
    current.title = read;
    return {};
  }
  adjust_headers_hierarchy(headers, extract_header_level(value));
  headers.push_back(read);
  current.header = headers;
  return {};
}

}  // namespace

Result<std::string> extract_text(xml::EventReader& reader) {
  std::string text;
  bool seen = false;
  while (true) {
    ZORV_ASSIGN_OR_RETURN(std::optional<Event> event, reader.next());
    if (!event) break;
    const Event& e = *event;
    if (e.kind == Event::Kind::kEnd && e.name == "w:p") break;
    if ((e.kind == Event::Kind::kStart && e.name == "w:t") ||
        (e.kind == Event::Kind::kEnd && e.name == "w:r")) {
      seen = false;
    } else if (e.kind == Event::Kind::kText || e.kind == Event::Kind::kCData) {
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
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return any ? n : 0;
}

void adjust_headers_hierarchy(std::vector<std::string>& headers, std::uint64_t level) {
  while (!headers.empty() && headers.size() >= level) headers.pop_back();
}

Result<void> finalize_content_block(std::vector<Content>& contents, Content& current,
                                    std::uint64_t& counter, const std::string& file_name,
                                    const textcleave::text::TextSplitter& splitter) {
  const bool repeats_heading =
      std::find(current.header.begin(), current.header.end(), current.text) != current.header.end();
  if (!current.text.empty() && !repeats_heading && current.text != current.title) {
    return append_chunks(contents, current, counter, file_name, splitter);
  }
  if (contents.empty()) {
    reset(current);
    current.file_name = file_name;
    return {};
  }
  if (!contents.back().header.empty()) {
    return append_chunks(contents, current, counter, file_name, splitter);
  }
  return {};
}

Result<std::vector<Content>> extract_chunks(std::string_view document_xml,
                                            const std::string& file_name,
                                            const textcleave::text::TextSplitter& splitter) {
  xml::EventReader reader(document_xml);
  std::vector<Content> contents;
  Content current;
  current.file_name = file_name;
  std::vector<std::string> headers;
  std::string paragraph;
  std::uint64_t counter = 0;
  while (true) {
    ZORV_ASSIGN_OR_RETURN(std::optional<Event> event, reader.next());
    if (!event) break;
    const Event& e = *event;
    switch (e.kind) {
      case Event::Kind::kStart:
        if (e.name == "w:p") paragraph.clear();
        if (e.name == "w:pStyle") {
          ZORV_TRY(on_style(e, reader, contents, current, headers, counter, file_name, splitter));
        }
        break;
      case Event::Kind::kEmpty:
        if (e.name == "w:pStyle") {
          ZORV_TRY(on_style(e, reader, contents, current, headers, counter, file_name, splitter));
        }
        break;
      case Event::Kind::kEnd:
        if (e.name == "w:p") {
          const std::string_view trimmed = trim_white_space(paragraph);
          if (!trimmed.empty()) {
            if (!current.text.empty()) current.text += ' ';
            current.text += trimmed;
          }
        }
        break;
      case Event::Kind::kText:
      case Event::Kind::kCData:
        paragraph += e.text;
        break;
    }
  }
  if (!current.text.empty() || !current.header.empty()) {
    ZORV_TRY(finalize_content_block(contents, current, counter, file_name, splitter));
  }
  return contents;
}

Result<void> process_docx(const std::string& path, std::int64_t file_id,
                          const textcleave::text::TextSplitter& splitter, const ContentSink& sink) {
  ZORV_ASSIGN_OR_RETURN(auto zip, archive::Archive::open(path));
  ZORV_ASSIGN_OR_RETURN(std::uint64_t index, zip.locate("word/document.xml"));
  ZORV_ASSIGN_OR_RETURN(std::string document, zip.read_all(index));
  std::fputs(fmt::format("Processing {}\n", path).c_str(), stdout);
  ZORV_ASSIGN_OR_RETURN(auto contents, extract_chunks(document, file_name_of(path), splitter));
  auto stored = sink(make_content_db(file_id, std::move(contents)));
  if (!stored) {
    std::fputs(fmt::format("Error inserting content: {}\n", stored.error().to_string()).c_str(), stdout);
    ZORV_ERROR(kLogTarget, "Error inserting content for {}: {}", path, stored.error().to_string());
  }
  return {};
}

}  // namespace nollo::text_process::docx
