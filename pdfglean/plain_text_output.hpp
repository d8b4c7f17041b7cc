#pragma once
// The plain-text output device: lays positioned characters out as lines and words, writing a
// line break or a space where the positions jump. Lives for one document; one thread.
//
// Positions are measured along the text's own direction (the baseline of its text rendering
// matrix) and across it, so rotated pages and rotated text matrices lay out as upright text
// does. A gap along the baseline of more than a tenth of the font size is a space, also
// between two glyphs of one string (letter-spaced text, spacing by Tc and Tw); a step across
// it of more than half the size that goes back is a new line, of more than one and a half sizes
// a new paragraph. A glyph whose baseline is more than a fifth of the size off the last one's
// (a footnote mark, a superscript, an index), or whose size is more than half again larger or
// smaller, starts a new word unless it touches the glyph before it (an exponent or a trademark
// sign set close to its word) or is drawn back onto it. A glyph drawn
// back within a word (a dot or accent under or over its letter) leaves the word's end where the
// letter put it. A glyph drawn again at the same place with the same text (fake bold) is
// written once (when both sizes lie in one band of sizes a factor of two wide). A combining
// mark drawn near its base joins it without a space. A spacing accent (spacing_accents.hpp)
// drawn on its own over the letter that follows it becomes that letter with the combining
// mark; elsewhere it stays as it is. The Latin ligatures U+FB00-U+FB06 are written as their
// letters.
//
// Positions carry over from page to page, except that a page's first word never joins the
// previous page's last word.

#include <cstdint>
#include <optional>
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
  DevResult end_page() override;
  DevResult output_character(const Transform& trm, double width, double spacing, double font_size,
                             std::string_view text) override;
  DevResult begin_word() override;
  DevResult end_word() override { return {}; }
  DevResult end_line() override { return {}; }

 private:
  struct Point {
    double x = 0, y = 0;
  };
  // One glyph in device space (y down): where it starts, the direction of its baseline, its
  // size, and its advance in sizes.
  struct Glyph {
    std::string text;
    Point origin;
    Point dir{1.0, 0.0};
    double size = 0;
    double width = 0;
    bool finite = false;
    Point end() const { return {origin.x + dir.x * width * size, origin.y + dir.y * width * size}; }
  };
  // A spacing accent held back until the next glyph shows whether it sits on it.
  struct HeldAccent {
    Glyph glyph;
    bool first = false;
  };
  static Glyph measure(const Transform& flip, const Transform& trm, double width, double font_size,
                       std::string_view text);
  // Writes `g` with the separators before it; false when it is dropped as a glyph drawn twice.
  // `accent`, when given, is the accent `g` was composed with; the word ends past both.
  bool write(const Glyph& g, bool first, const Glyph* accent = nullptr);
  // Separators before `g`; true when none was written.
  bool separate(const Glyph& g, bool first, bool mark);
  std::optional<std::string> composes(const Glyph& accent, const Glyph& letter) const;
  void flush_accent();
  bool overstrikes(std::string_view text, Point origin, double size) const;
  void remember(std::string_view text, Point origin, double size);
  void forget_line();
  void append(std::string_view text);

  std::string& writer_;
  Transform flip_ctm_ = Transform::identity();
  bool first_char_ = false;
  // The end of the last glyph written and its baseline direction (device space, y down).
  Point last_end_{100000.0, 0.0};
  Point last_dir_{1.0, 0.0};
  double last_size_ = 0;
  bool last_had_width_ = false;
  std::optional<HeldAccent> accent_;
  bool new_page_ = false;
  bool started_ = false;
  // Glyphs written on the current line, by a hash of their text, the band of their size and the
  // square of the line they lie in: an overstrike is looked for among the few glyphs of its
  // text near it, never along the whole line (a line of many thousand glyphs painted again).
  std::unordered_map<std::uint64_t, std::vector<Point>> line_glyphs_;
  std::size_t line_glyph_count_ = 0;
};

}  // namespace pdfglean
