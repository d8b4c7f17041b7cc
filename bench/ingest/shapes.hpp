#pragma once
// The documents of the ingestion benchmark: one text in three shapes (one line, one paragraph
// of wrapped lines, many paragraphs) written as Markdown, DOCX or EPUB, and the two hostile
// packages (a DOCX whose document is 250 MB of empty paragraphs, an EPUB of four 250 MB
// documents of empty markup), streamed into the archive without being held in memory.

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/chunker/english_text.hpp"

namespace zorv::bench::ingest {

enum class Shape { kOneLine, kOneParagraph, kParagraphs };
enum class Format { kMarkdown, kDocx, kEpub };

inline const char* shape_name(Shape s) {
  switch (s) {
    case Shape::kOneLine:
      return "one line";
    case Shape::kOneParagraph:
      return "one paragraph";
    case Shape::kParagraphs:
      return "paragraphs";
  }
  return "";
}

inline const char* format_name(Format f) {
  switch (f) {
    case Format::kMarkdown:
      return "markdown";
    case Format::kDocx:
      return "docx";
    case Format::kEpub:
      return "epub";
  }
  return "";
}

/// `bytes` of English text as lines: one line, lines of about 80 characters, or paragraphs.
/// Each returned line is followed by a paragraph break when `paragraphs`.
inline std::vector<std::string> text_lines(std::size_t bytes, Shape shape) {
  const std::string text = english_text(bytes);
  std::vector<std::string> lines;
  if (shape == Shape::kOneLine) {
    std::string line = text;
    for (char& c : line) c = c == '\n' ? ' ' : c;
    lines.push_back(std::move(line));
    return lines;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    start = end + 2;
    if (shape == Shape::kParagraphs) {
      lines.push_back(std::move(paragraph));
      continue;
    }
    // Wrapped at spaces near 80 characters, all in one paragraph.
    for (std::size_t at = 0; at < paragraph.size();) {
      std::size_t cut = std::min(paragraph.size(), at + 80);
      if (cut < paragraph.size())
        cut = paragraph.rfind(' ', cut) > at ? paragraph.rfind(' ', cut) : cut;
      lines.push_back(paragraph.substr(at, cut - at));
      at = cut + (cut < paragraph.size() && paragraph[cut] == ' ' ? 1 : 0);
    }
  }
  return lines;
}

/// A zip source that produces `head`, then `body` `count` times, then `tail`, on demand.
class RepeatSource {
 public:
  RepeatSource(std::string head, std::string body, std::uint64_t count, std::string tail)
      : head_(std::move(head)), body_(std::move(body)), count_(count), tail_(std::move(tail)) {}

  zip_source_t* make(zip_t* z) { return zip_source_function(z, &RepeatSource::callback, this); }

 private:
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<RepeatSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->at_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return static_cast<zip_int64_t>(self->read(static_cast<char*>(data), len));
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = self->size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
      default:
        return -1;
    }
  }

  std::uint64_t size() const { return head_.size() + body_.size() * count_ + tail_.size(); }

  std::size_t read(char* out, std::size_t len) {
    std::size_t written = 0;
    while (written < len && at_ < size()) {
      const std::uint64_t body_end = head_.size() + body_.size() * count_;
      const std::string* part = &tail_;
      std::uint64_t offset = at_ - body_end;
      if (at_ < head_.size()) {
        part = &head_;
        offset = at_;
      } else if (at_ < body_end) {
        part = &body_;
        offset = (at_ - head_.size()) % body_.size();
      }
      const std::size_t n = std::min<std::size_t>(len - written, part->size() - offset);
      std::memcpy(out + written, part->data() + offset, n);
      written += n;
      at_ += n;
    }
    return written;
  }

  std::string head_, body_;
  std::uint64_t count_;
  std::string tail_;
  std::uint64_t at_ = 0;
};

/// Writes `entries` (name, bytes) into a ZIP archive, then the streamed ones.
inline bool write_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries,
                      std::vector<std::pair<std::string, RepeatSource*>> streamed = {}) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) return false;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) return false;
  }
  for (const auto& [name, source] : streamed) {
    if (zip_file_add(z, name.c_str(), source->make(z), ZIP_FL_ENC_UTF_8) < 0) return false;
  }
  return zip_close(z) == 0;
}

inline std::string docx_document(const std::vector<std::string>& lines, Shape shape) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats."
      "org/wordprocessingml/2006/main\"><w:body>";
  if (shape == Shape::kParagraphs) {
    for (const auto& line : lines) xml += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
  } else {
    xml += "<w:p><w:r>";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) xml += "<w:br/>";
      xml += "<w:t>" + lines[i] + "</w:t>";
    }
    xml += "</w:r></w:p>";
  }
  return xml + "</w:body></w:document>";
}

inline std::string xhtml_document(const std::vector<std::string>& lines, Shape shape) {
  std::string xml =
      "<?xml version=\"1.0\"?><html "
      "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Bench</title>"
      "</head><body>";
  if (shape == Shape::kParagraphs) {
    for (const auto& line : lines) xml += "<p>" + line + "</p>\n";
  } else {
    xml += "<p>";
    for (std::size_t i = 0; i < lines.size(); ++i) xml += (i > 0 ? "<br/>" : "") + lines[i];
    xml += "</p>";
  }
  return xml + "</body></html>";
}

/// Writes the document of `bytes` of text in `shape` and `format` to `path`.
inline bool write_document(const std::filesystem::path& path, Format format, Shape shape,
                           std::size_t bytes) {
  const auto lines = text_lines(bytes, shape);
  if (format == Format::kMarkdown) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out << lines[i] << (shape == Shape::kParagraphs ? "\n\n" : "\n");
    }
    return static_cast<bool>(out);
  }
  if (format == Format::kDocx)
    return write_zip(path, {{"word/document.xml", docx_document(lines, shape)}});
  return write_zip(path, {{"mimetype", "application/epub+zip"},
                          {"OEBPS/chapter.xhtml", xhtml_document(lines, shape)}});
}

/// The DOCX whose "word/document.xml" holds 250 MB of empty paragraphs (under the entry limit).
inline bool write_hostile_docx(const std::filesystem::path& path) {
  RepeatSource body("<w:document><w:body><w:p><w:r><w:t>Only words.</w:t></w:r></w:p>", "<w:p/>",
                    250'000'000 / 6, "</w:body></w:document>");
  return write_zip(path, {}, {{"word/document.xml", &body}});
}

/// The EPUB of four documents of 250 MB of empty markup each (1 GB, under the archive limit).
inline bool write_hostile_epub(const std::filesystem::path& path) {
  std::vector<RepeatSource> bodies;
  bodies.reserve(4);
  std::vector<std::pair<std::string, RepeatSource*>> streamed;
  for (int i = 0; i < 4; ++i) {
    bodies.emplace_back(
        "<html><head><title>Big</title></head><body><h1>Part</h1><p>Some words.</p>",
        "<div class=\"c\"><span></span></div>", 250'000'000 / 36, "</body></html>");
    streamed.emplace_back("OEBPS/part" + std::to_string(i) + ".xhtml", &bodies.back());
  }
  return write_zip(path, {{"mimetype", "application/epub+zip"}}, streamed);
}

}  // namespace zorv::bench::ingest
