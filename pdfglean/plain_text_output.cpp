#include "pdfglean/plain_text_output.hpp"

#include <cmath>
#include <limits>

namespace pdfglean {

DevResult PlainTextOutput::begin_page(uint32_t, const MediaBox& media_box, const ArtBox&) {
  flip_ctm_ = Transform{1, 0, 0, -1, 0, media_box.ury - media_box.lly};
  // The first word of a page never continues the last word of the page before, even when both
  // stand at the same place on their pages (slides, one-line pages): it starts a new paragraph.
  if (!writer_.empty()) last_y_ = std::numeric_limits<double>::infinity();
  return {};
}

DevResult PlainTextOutput::begin_word() {
  first_char_ = true;
  return {};
}

DevResult PlainTextOutput::output_character(const Transform& trm, double width, double,
                                            double font_size, std::string_view text) {
  auto [x, y] = flip_ctm_.apply(trm.e, trm.f);
  // The scale of the glyph square, independent of rotation and of a flipped text matrix: for an
  // upright matrix this is font_size·√(a·d), and it never takes the root of a negative number.
  double size = std::abs(font_size) * std::sqrt(std::abs(trm.a * trm.d - trm.b * trm.c));
  if (!std::isfinite(size)) size = 0.0;
  if (first_char_) {
    double dy = std::abs(y - last_y_);
    if (dy > 1.5 * size) writer_ += '\n';
    if (dy > 0.5 * size && x < last_end_) writer_ += '\n';
    if (x > last_end_ + 0.1 * size) writer_ += ' ';
  }
  writer_.append(text);
  first_char_ = false;
  double end = x + width * size;
  if (std::isfinite(end)) last_end_ = end;
  if (std::isfinite(y)) last_y_ = y;
  return {};
}

}  // namespace pdfglean
