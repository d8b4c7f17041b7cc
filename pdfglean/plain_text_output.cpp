#include "pdfglean/plain_text_output.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>

namespace pdfglean {
namespace {

// Glyphs of one text this close (in sizes) are one glyph drawn twice.
constexpr double kOverstrike = 0.15;
// More glyphs than this on one line stop being recorded: a line is rarely longer.
constexpr std::size_t kMaxLineGlyphs = 4096;

// U+FB00..U+FB06 (EF AC 80..86 in UTF-8) as their letters.
std::string_view ligature_letters(unsigned char third) {
  static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  return third >= 0x80 && third <= 0x86 ? kLetters[third - 0x80] : std::string_view();
}

// A combining mark (accents, the vowel signs of Indic and Southeast Asian scripts) belongs to
// the character before it wherever it is drawn: no space goes between them.
bool starts_with_mark(std::string_view text) {
  if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return false;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  if (c < 0) return false;
  int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// FNV-1a: glyph texts are a few bytes, and two that collide only risk a missed glyph at the
// very place of another.
std::uint64_t text_key(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

DevResult PlainTextOutput::begin_page(uint32_t, const MediaBox& media_box, const ArtBox&) {
  flip_ctm_ = Transform{1, 0, 0, -1, 0, media_box.ury - media_box.lly};
  // The first word of a page never continues the last word of the page before, even when both
  // stand at the same place on their pages (slides, one-line pages): it starts a new paragraph.
  new_page_ = !writer_.empty();
  line_glyphs_.clear();
  return {};
}

DevResult PlainTextOutput::begin_word() {
  first_char_ = true;
  return {};
}

void PlainTextOutput::append(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
        static_cast<unsigned char>(text[i + 1]) == 0xAC) {
      if (auto letters = ligature_letters(static_cast<unsigned char>(text[i + 2]));
          !letters.empty()) {
        writer_ += letters;
        i += 2;
        continue;
      }
    }
    writer_ += text[i];
  }
}

void PlainTextOutput::separate(Point origin, Point dir, double size, bool first, bool mark) {
  double dx = origin.x - last_end_.x;
  double dy = origin.y - last_end_.y;
  // Along the baseline from the last glyph's end, and across it.
  double along = dx * dir.x + dy * dir.y;
  double across = std::abs(dy * dir.x - dx * dir.y);
  bool turned = dir.x * last_dir_.x + dir.y * last_dir_.y < 0.99;
  if (!started_) {
    // The document's first glyph: new lines by its distance from the top, no space.
    across = std::abs(origin.y);
    along = -1;
  } else if (new_page_ || turned) {
    across = std::numeric_limits<double>::infinity();
  }
  if (!first && !last_had_width_ && across <= 0.5 * size) return;  // no widths, no gaps
  if (mark && across <= 0.5 * size && along <= size) return;       // with its base
  bool broke = false;
  if (across > 1.5 * size) {
    writer_ += '\n';
    broke = true;
  }
  if (across > 0.5 * size && along < 0) {
    writer_ += '\n';
    broke = true;
  }
  if (broke) line_glyphs_.clear();
  // A jump back along the line by more than a glyph's size (a right-aligned page number drawn
  // before its entry) starts another word, as a gap does; kerning and accents move back less.
  bool gap = along > 0.1 * size || (started_ && !broke && along < -size);
  if (gap && !writer_.empty() && writer_.back() != ' ' && writer_.back() != '\n')
    writer_ += ' ';
  else if (gap && broke)
    writer_ += ' ';
}

bool PlainTextOutput::overstrikes(std::string_view text, Point origin, double size) const {
  auto it = line_glyphs_.find(text_key(text));
  if (it == line_glyphs_.end()) return false;
  double near = kOverstrike * size;
  for (const Point& p : it->second) {
    if (std::abs(p.x - origin.x) <= near && std::abs(p.y - origin.y) <= near) return true;
  }
  return false;
}

void PlainTextOutput::remember(std::string_view text, Point origin) {
  auto& seen = line_glyphs_[text_key(text)];
  if (seen.size() < kMaxLineGlyphs) seen.push_back(origin);
}

DevResult PlainTextOutput::output_character(const Transform& trm, double width, double,
                                            double font_size, std::string_view text) {
  auto [x, y] = flip_ctm_.apply(trm.e, trm.f);
  // The scale of the glyph square, independent of rotation and of a flipped text matrix: for an
  // upright matrix this is font_size·√(a·d), and it never takes the root of a negative number.
  double size = std::abs(font_size) * std::sqrt(std::abs(trm.a * trm.d - trm.b * trm.c));
  if (!std::isfinite(size)) size = 0.0;
  // The baseline's direction in device space (the flip turns y down).
  Point dir{trm.a, -trm.b};
  double norm = std::hypot(dir.x, dir.y);
  dir = std::isfinite(norm) && norm > 0 ? Point{dir.x / norm, dir.y / norm} : Point{1, 0};
  Point origin{x, y};
  bool finite = std::isfinite(x) && std::isfinite(y);
  // White space drawn again is not fake bold (and runs of spaces keep their length).
  bool visible = text.find_first_not_of(" \t\r\n") != std::string_view::npos;
  bool check = finite && visible && size > 0;
  if (check && overstrikes(text, origin, size)) return {};
  bool mark = starts_with_mark(text);
  if (finite) separate(origin, dir, size, first_char_, mark);
  if (check) remember(text, origin);
  new_page_ = false;
  started_ = true;
  append(text);
  first_char_ = false;
  // A glyph without an advance after one with it (a mark drawn over its base) leaves the end
  // where the base put it; fonts without widths keep measuring from each glyph.
  if (width > 0 || !last_had_width_ || !mark) {
    Point end{x + dir.x * width * size, y + dir.y * width * size};
    if (std::isfinite(end.x) && std::isfinite(end.y)) last_end_ = end;
    last_had_width_ = width > 0;
  }
  last_dir_ = dir;
  return {};
}

}  // namespace pdfglean
