#pragma once
// The plain-text output device: lays positioned characters out as lines and words, writing a
// line break or a space where the positions jump. Lives for one document; one thread.
//
// Positions are measured along the text's own direction (the baseline of its text rendering
// matrix) and across it, so rotated pages and rotated text matrices lay out as upright text
// does. A gap along the baseline of more than a tenth of the font size is a space, also
// between two glyphs of one string (letter-spaced text, spacing by Tc and Tw); a step across
// it of more than half the size that goes back is a new line, of more than one and a half sizes
// a new paragraph. A glyph drawn again at the same place with the same text (fake bold) is
// written once. A combining mark drawn near its base joins it without a space. The Latin
// ligatures U+FB00-U+FB06 are written as their letters.
//
// Positions carry over from page to page, except that a page's first word never joins the
// previous page's last word.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdfglean/output_dev.hpp"

namespace pdfglean {

class PlainTextOutput final : public OutputDev {
 public:
  /// Requires: `writer` outlives the device; text is appended to it.
  explicit PlainTextOutput(std::string& writer) : writer_(writer) {}

  DevResult begin_page(uint32_t page_num, const MediaBox& media_box,
                       const ArtBox& art_box) override;
  DevResult end_page() override { return {}; }
  DevResult output_character(const Transform& trm, double width, double spacing, double font_size,
                             std::string_view text) override;
  DevResult begin_word() override;
  DevResult end_word() override { return {}; }
  DevResult end_line() override { return {}; }

 private:
  struct Point {
    double x = 0, y = 0;
  };
  // Separators before a glyph at `origin` whose baseline runs along `dir`.
  void separate(Point origin, Point dir, double size, bool first, bool mark);
  bool overstrikes(std::string_view text, Point origin, double size) const;
  void remember(std::string_view text, Point origin);
  void append(std::string_view text);

  std::string& writer_;
  Transform flip_ctm_ = Transform::identity();
  bool first_char_ = false;
  // The end of the last glyph written and its baseline direction (device space, y down).
  Point last_end_{100000.0, 0.0};
  Point last_dir_{1.0, 0.0};
  bool last_had_width_ = false;
  bool new_page_ = false;
  bool started_ = false;
  // Glyphs written on the current line, by text: overstrikes are looked for among them.
  std::unordered_map<std::uint64_t, std::vector<Point>> line_glyphs_;  // by a hash of the text
};

}  // namespace pdfglean
