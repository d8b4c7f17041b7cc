#pragma once
// Test helpers: write small PDF files from object bodies (with a correct cross-reference
// table), load them, and record what the interpreter reports to a device.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pdfglean/output_dev.hpp"
#include "pdfweave/document.hpp"

namespace pdfglean::testing {

class PdfBuilder {
 public:
  /// Adds an object; returns its number (from 1).
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  /// Reserves a number whose body is set later (for forward references).
  int reserve() { return add(""); }
  void set(int number, std::string body) { bodies_.at(static_cast<std::size_t>(number - 1)) = std::move(body); }
  /// A stream with `entries` in its dictionary and `data` as its bytes.
  int add_stream(const std::string& entries, const std::string& data) {
    return add("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream");
  }

  /// The whole file; `trailer_extra` goes into the trailer dictionary.
  std::string build(int root, const std::string& trailer_extra = "") const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R " + trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

inline std::string ref(int n) { return std::to_string(n) + " 0 R"; }

/// A one-page document: `content` as the page's content stream with `resources` (dictionary
/// text) as its resources. Extra objects can be added to `b` first.
inline std::string one_page_pdf(PdfBuilder& b, const std::string& content, const std::string& resources,
                                const std::string& trailer_extra = "") {
  int contents = b.add_stream("", content);
  int pages = b.reserve();
  int page = b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources " +
                   resources + " /Contents " + ref(contents) + " >>");
  b.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  int catalog = b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return b.build(catalog, trailer_extra);
}

inline pdfweave::Document load(const std::string& bytes) {
  auto doc = pdfweave::Document::load_mem(bytes);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
  return doc ? std::move(*doc) : pdfweave::Document();
}

/// The first object of `doc` that is a dictionary whose "Type" is `type`.
inline const pdfweave::Dictionary* find_typed(const pdfweave::Document& doc, std::string_view type) {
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
  DevResult end_page() override { events += 'Q'; return {}; }
  DevResult output_character(const Transform& trm, double width, double spacing, double size,
                             std::string_view text) override {
    events += 'C';
    chars.push_back({trm, width, spacing, size, std::string(text)});
    return {};
  }
  DevResult begin_word() override { events += 'B'; return {}; }
  DevResult end_word() override { events += 'E'; return {}; }
  DevResult end_line() override { events += 'L'; return {}; }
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
