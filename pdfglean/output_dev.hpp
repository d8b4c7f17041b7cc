#pragma once
// The interface of output devices: what the content-stream interpreter reports. Every operation
// returns nothing or an OutputError. Implementations are used from one thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "pdfglean/colorspace.hpp"
#include "pdfglean/output_error.hpp"
#include "pdfglean/path.hpp"
#include "pdfglean/transform.hpp"

namespace pdfglean {

using DevResult = std::expected<void, OutputError>;

/// The first four numbers of a page's MediaBox.
struct MediaBox {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

using ArtBox = std::optional<std::array<double, 4>>;

class OutputDev {
 public:
  virtual ~OutputDev() = default;

  /// A page starts.
  [[nodiscard]] virtual DevResult begin_page(uint32_t page_num, const MediaBox& media_box,
                                             const ArtBox& art_box) = 0;
  /// The page has been interpreted.
  [[nodiscard]] virtual DevResult end_page() = 0;
  /// One character code was shown. `trm` is the text rendering matrix without the font size,
  /// `width` the glyph advance in text space (font width / 1000), `spacing` the character plus
  /// word spacing, `font_size` the text state's size, `text` the code's Unicode text.
  [[nodiscard]] virtual DevResult output_character(const Transform& trm, double width,
                                                   double spacing, double font_size,
                                                   std::string_view text) = 0;
  /// A shown string starts (each Tj string and each string of a TJ array).
  [[nodiscard]] virtual DevResult begin_word() = 0;
  /// That string ends.
  [[nodiscard]] virtual DevResult end_word() = 0;
  /// The text line matrix was set or moved.
  [[nodiscard]] virtual DevResult end_line() = 0;
  /// The current path is stroked. Default: nothing.
  [[nodiscard]] virtual DevResult stroke(const Transform& ctm, const ColorSpace& cs,
                                         const std::vector<double>& colour, const Path& path) {
    return {};
  }
  /// The current path is filled. Default: nothing.
  [[nodiscard]] virtual DevResult fill(const Transform& ctm, const ColorSpace& cs,
                                       const std::vector<double>& colour, const Path& path) {
    return {};
  }
};

}  // namespace pdfglean
