#include "pdfglean/plain_text_output.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "pdfglean/spacing_accents.hpp"

namespace pdfglean {
namespace {

// Glyphs of one text this close (in sizes) are one glyph drawn twice.
constexpr double kOverstrike = 0.15;
// More glyphs than this on one line stop being recorded: a line is rarely longer.
constexpr std::size_t kMaxLineGlyphs = std::size_t{1} << 16;
// A baseline this far (in sizes of the smaller glyph) off the last glyph's starts a new word.
constexpr double kBaselineShift = 0.2;
// Sizes further apart than this ratio start a new word.
constexpr double kSizeRatio = 1.5;
// A glyph that starts no further (in sizes of the smaller glyph) after the last one's end
// touches it.
constexpr double kTouching = 0.03;
// How much of the narrower of an accent and a letter must overlap for the accent to sit on it.
constexpr double kAccentOverlap = 0.5;

double dot(double ax, double ay, double bx, double by) { return ax * bx + ay * by; }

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

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// Where glyphs are remembered on a line: squares whose side is a power of two of at least twice
// the overstrike distance of the glyph's size (sizes within a factor of two share a side), so
// that the glyphs within that distance of a point lie in at most 2 x 2 squares.
struct Grid {
  int band = 0;
  double side = 0;
  double near = 0;

  static std::optional<Grid> of(double size) {
    Grid g;
    g.near = kOverstrike * size;
    if (!(g.near > 0) || !std::isfinite(g.near)) return std::nullopt;
    std::frexp(g.near, &g.band);  // 2^(band-1) <= near < 2^band
    g.side = std::ldexp(1.0, g.band + 1);
    return g;
  }
  // The index of the square holding `v` along one axis; none far out, where it would not fit.
  std::optional<std::int64_t> index(double v) const {
    double i = std::floor(v / side);
    if (!(std::abs(i) < 0x1p62)) return std::nullopt;
    return static_cast<std::int64_t>(i);
  }
  std::uint64_t key(std::uint64_t text, std::int64_t x, std::int64_t y) const {
    return mix(mix(mix(text, static_cast<std::uint64_t>(band)), static_cast<std::uint64_t>(x)),
               static_cast<std::uint64_t>(y));
  }
};

}  // namespace

DevResult PlainTextOutput::begin_page(uint32_t, const MediaBox& media_box, const ArtBox&) {
  flush_accent();
  flip_ctm_ = Transform{1, 0, 0, -1, 0, media_box.ury - media_box.lly};
  // The first word of a page never continues the last word of the page before, even when both
  // stand at the same place on their pages (slides, one-line pages): it starts a new paragraph.
  new_page_ = !writer_.empty();
  forget_line();
  return {};
}

DevResult PlainTextOutput::end_page() {
  flush_accent();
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

bool PlainTextOutput::separate(const Glyph& g, bool first, bool mark) {
  const Point origin = g.origin, dir = g.dir;
  const double size = g.size;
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
  if (!first && !last_had_width_ && across <= 0.5 * size) return true;  // no widths, no gaps
  if (mark && across <= 0.5 * size && along <= size) return true;       // with its base
  bool broke = false;
  if (across > 1.5 * size) {
    writer_ += '\n';
    broke = true;
  }
  if (across > 0.5 * size && along < 0) {
    writer_ += '\n';
    broke = true;
  }
  if (broke) forget_line();
  // A raised or lowered glyph, or one of a quite different size, is a word of its own (a
  // footnote mark before its note, an index set apart), unless it touches the glyph before it
  // (an exponent or a trademark sign set close to its word) or is drawn back onto it (a dot or
  // an accent under or over its letter).
  bool shifted = false;
  if (started_ && !broke && size > 0 && last_size_ > 0) {
    double smaller = std::min(size, last_size_), larger = std::max(size, last_size_);
    shifted = along > kTouching * smaller &&
              (across > kBaselineShift * smaller || larger > kSizeRatio * smaller);
  }
  // A jump back along the line by more than a glyph's size (a right-aligned page number drawn
  // before its entry) starts another word, as a gap does; kerning and accents move back less.
  bool gap = along > 0.1 * size || (started_ && !broke && along < -size) || shifted;
  if (gap && !writer_.empty() && writer_.back() != ' ' && writer_.back() != '\n')
    writer_ += ' ';
  else if (gap && broke)
    writer_ += ' ';
  return !broke && !gap;
}

bool PlainTextOutput::overstrikes(std::string_view text, Point origin, double size) const {
  auto grid = Grid::of(size);
  if (!grid || line_glyphs_.empty()) return false;
  auto x0 = grid->index(origin.x - grid->near), x1 = grid->index(origin.x + grid->near);
  auto y0 = grid->index(origin.y - grid->near), y1 = grid->index(origin.y + grid->near);
  if (!x0 || !x1 || !y0 || !y1) return false;
  const std::uint64_t key = text_key(text);
  for (std::int64_t x = *x0; x <= *x1; ++x) {
    for (std::int64_t y = *y0; y <= *y1; ++y) {
      auto it = line_glyphs_.find(grid->key(key, x, y));
      if (it == line_glyphs_.end()) continue;
      for (const Point& p : it->second) {
        if (std::abs(p.x - origin.x) <= grid->near && std::abs(p.y - origin.y) <= grid->near)
          return true;
      }
    }
  }
  return false;
}

void PlainTextOutput::remember(std::string_view text, Point origin, double size) {
  auto grid = Grid::of(size);
  if (!grid || line_glyph_count_ >= kMaxLineGlyphs) return;
  auto x = grid->index(origin.x), y = grid->index(origin.y);
  if (!x || !y) return;
  line_glyphs_[grid->key(text_key(text), *x, *y)].push_back(origin);
  ++line_glyph_count_;
}

void PlainTextOutput::forget_line() {
  line_glyphs_.clear();
  line_glyph_count_ = 0;
}

PlainTextOutput::Glyph PlainTextOutput::measure(const Transform& flip, const Transform& trm,
                                                double width, double font_size,
                                                std::string_view text) {
  Glyph g;
  g.text = std::string(text);
  auto [x, y] = flip.apply(trm.e, trm.f);
  g.origin = {x, y};
  // The scale of the glyph square, independent of rotation and of a flipped text matrix: for an
  // upright matrix this is font_size·√(a·d), and it never takes the root of a negative number.
  g.size = std::abs(font_size) * std::sqrt(std::abs(trm.a * trm.d - trm.b * trm.c));
  if (!std::isfinite(g.size)) g.size = 0.0;
  // The baseline's direction in device space (the flip turns y down).
  Point dir{trm.a, -trm.b};
  double norm = std::hypot(dir.x, dir.y);
  g.dir = std::isfinite(norm) && norm > 0 ? Point{dir.x / norm, dir.y / norm} : Point{1, 0};
  g.width = width;
  g.finite = std::isfinite(x) && std::isfinite(y);
  return g;
}

bool PlainTextOutput::write(const Glyph& g, bool first, const Glyph* accent) {
  // White space drawn again is not fake bold (and runs of spaces keep their length).
  bool visible = g.text.find_first_not_of(" \t\r\n") != std::string::npos;
  bool check = g.finite && visible && g.size > 0;
  if (check && overstrikes(g.text, g.origin, g.size)) return false;
  bool mark = starts_with_mark(g.text);
  bool continues = started_ && !new_page_;
  bool joined = g.finite && separate(g, first, mark);
  if (check) remember(g.text, g.origin, g.size);
  new_page_ = false;
  started_ = true;
  append(g.text);
  // A glyph without an advance after one with it (a mark drawn over its base) leaves the end
  // where the base put it; fonts without widths keep measuring from each glyph.
  if (g.width > 0 || !last_had_width_ || !mark) {
    Point end = g.end();
    if (accent != nullptr) {
      Point accent_end = accent->end();
      if (dot(accent_end.x - end.x, accent_end.y - end.y, g.dir.x, g.dir.y) > 0) end = accent_end;
    }
    // Drawn back within a word (a dot under its letter), the glyph ends before the letter
    // does: the word goes on from the letter's end and baseline.
    bool back =
        continues && joined && dot(end.x - last_end_.x, end.y - last_end_.y, g.dir.x, g.dir.y) < 0;
    if (std::isfinite(end.x) && std::isfinite(end.y) && !back) last_end_ = end;
    last_had_width_ = g.width > 0;
  }
  last_dir_ = g.dir;
  last_size_ = g.size;
  return true;
}

std::optional<std::string> PlainTextOutput::composes(const Glyph& accent,
                                                     const Glyph& letter) const {
  if (!letter.finite || letter.size <= 0) return std::nullopt;
  if (dot(accent.dir.x, accent.dir.y, letter.dir.x, letter.dir.y) < 0.99) return std::nullopt;
  double dx = letter.origin.x - accent.origin.x, dy = letter.origin.y - accent.origin.y;
  // Accents over capitals are raised, but never by a line.
  if (std::abs(dy * accent.dir.x - dx * accent.dir.y) > 0.5 * std::max(accent.size, letter.size))
    return std::nullopt;
  // The two must overlap along the baseline by half the narrower: an accent written before a
  // letter in running text ends where the letter begins.
  double start = dot(dx, dy, accent.dir.x, accent.dir.y);
  double accent_width = accent.width * accent.size, letter_width = letter.width * letter.size;
  double overlap = std::min(accent_width, start + letter_width) - std::max(0.0, start);
  if (overlap <= 0 || overlap < kAccentOverlap * std::min(accent_width, letter_width))
    return std::nullopt;
  return spacing_accents::accented(accent.text, letter.text);
}

void PlainTextOutput::flush_accent() {
  if (!accent_) return;
  HeldAccent held = std::move(*accent_);
  accent_.reset();
  if (!write(held.glyph, held.first) && held.first) first_char_ = true;
}

DevResult PlainTextOutput::output_character(const Transform& trm, double width, double,
                                            double font_size, std::string_view text) {
  Glyph glyph = measure(flip_ctm_, trm, width, font_size, text);
  bool first = std::exchange(first_char_, false);
  if (accent_) {
    HeldAccent held = std::move(*accent_);
    accent_.reset();
    if (auto composed = composes(held.glyph, glyph)) {
      glyph.text = std::move(*composed);
      bool starts = first || held.first;
      if (!write(glyph, starts, &held.glyph)) first_char_ = starts;
      return {};
    }
    // Not on this glyph: written where it stands, before it.
    if (!write(held.glyph, held.first)) first = first || held.first;
  }
  if (glyph.finite && glyph.size > 0 && glyph.width > 0 &&
      spacing_accents::is_spacing_accent(glyph.text)) {
    accent_ = HeldAccent{std::move(glyph), first};
    return {};
  }
  if (!write(glyph, first)) first_char_ = first;
  return {};
}

}  // namespace pdfglean
