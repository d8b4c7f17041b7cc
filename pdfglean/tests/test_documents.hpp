#pragma once
// Test helpers: small documents made with the one test writer, loading them, and a device that
// records what the interpreter reports.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pdfglean/output_dev.hpp"
#include "pdfweave/document.hpp"
#include "pdfweave/testing/pdf_writer.hpp"

namespace pdfglean::testing {

using pdfweave::testing::PdfWriter;
using pdfweave::testing::ref;

/// A one-page document: `content` as the page's content stream with `resources` (dictionary
/// text) as its resources. Extra objects can be added to `b` first.
inline std::string one_page_pdf(PdfWriter& b, const std::string& content,
                                const std::string& resources,
                                const std::string& trailer_extra = "") {
  int contents = b.add_stream("", content);
  int pages = b.reserve();
  int page = b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources " +
                   resources + " /Contents " + ref(contents) + " >>");
  b.put(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  int catalog = b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return b.build(catalog, trailer_extra);
}

/// The document's notes (the diagnostic lines of the text extraction), one line each with its
/// repeat count, in the order first seen.
inline std::string note_lines(const pdfweave::Document& doc) {
  std::string out;
  for (const auto& d : doc.diagnostics.entries()) {
    if (d.severity == pdfweave::diagnostics::Severity::kNote) out += d.line() + "\n";
  }
  return out;
}

inline pdfweave::Document load(const std::string& bytes) {
  auto doc = pdfweave::Document::load_mem(bytes);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
  return doc ? std::move(*doc) : pdfweave::Document();
}

/// The first object of `doc` that is a dictionary whose "Type" is `type`.
inline const pdfweave::Dictionary* find_typed(const pdfweave::Document& doc,
                                              std::string_view type) {
  for (const auto& [id, obj] : doc.objects) {
    if (const auto* d = obj.if_dict(); d && d->type_is(type)) return d;
  }
  return nullptr;
}

struct Char {
  Transform trm;
  double width, spacing, size;
  std::string text;
};

/// Records every report; "events" holds one letter per call (B begin_word, E end_word, L
/// end_line, C character, S stroke, F fill, P begin_page, Q end_page).
class RecordingDev : public OutputDev {
 public:
  std::vector<Char> chars;
  std::string events;
  std::vector<std::size_t> path_sizes;
  std::vector<std::vector<double>> colours;
  std::vector<ColorSpace> spaces;

  DevResult begin_page(uint32_t, const MediaBox& box, const ArtBox& art) override {
    events += 'P';
    boxes.push_back(box);
    arts.push_back(art);
    return {};
  }
  DevResult end_page() override {
    events += 'Q';
    return {};
  }
  DevResult output_character(const Transform& trm, double width, double spacing, double size,
                             std::string_view text) override {
    events += 'C';
    chars.push_back({trm, width, spacing, size, std::string(text)});
    return {};
  }
  DevResult begin_word() override {
    events += 'B';
    return {};
  }
  DevResult end_word() override {
    events += 'E';
    return {};
  }
  DevResult end_line() override {
    events += 'L';
    return {};
  }
  DevResult stroke(const Transform&, const ColorSpace& cs, const std::vector<double>& colour,
                   const Path& path) override {
    events += 'S';
    path_sizes.push_back(path.ops.size());
    colours.push_back(colour);
    spaces.push_back(cs);
    return {};
  }
  DevResult fill(const Transform&, const ColorSpace& cs, const std::vector<double>& colour,
                 const Path& path) override {
    events += 'F';
    path_sizes.push_back(path.ops.size());
    colours.push_back(colour);
    spaces.push_back(cs);
    return {};
  }

  std::string text() const {
    std::string out;
    for (const auto& c : chars) out += c.text;
    return out;
  }

  std::vector<MediaBox> boxes;
  std::vector<ArtBox> arts;
};

}  // namespace pdfglean::testing
