#pragma once
// The content-stream interpreter: keeps the graphics and text state, decodes shown strings
// through the current font and reports characters, word and line boundaries and painted paths
// to an output device. Not a renderer. One run is single-threaded; no state is shared between
// runs or documents.

#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pdfglean/colorspace.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/output_dev.hpp"
#include "pdfglean/path.hpp"
#include "pdfglean/transform.hpp"
#include "pdfweave/document.hpp"

namespace pdfglean {

struct TextState {
  std::shared_ptr<PdfFont> font;
  Transform tm;
  double font_size = std::numeric_limits<double>::quiet_NaN();
  double character_spacing = 0.0;
  double word_spacing = 0.0;
  double horizontal_scaling = 1.0;
  double leading = 0.0;
  double rise = 0.0;
};

/// Copied whole by `q`; the font is shared, everything else copied.
struct GraphicsState {
  ColorSpace fill_colorspace = DeviceGray{};
  ColorSpace stroke_colorspace = DeviceGray{};
  std::vector<double> fill_colour;
  std::vector<double> stroke_colour;
  Transform ctm;
  TextState ts;
  std::optional<pdfweave::Dictionary> smask;
  double line_width = 1.0;
};

/// Form XObjects nested deeper than this are not run (a form that paints itself ends here).
inline constexpr int kMaxFormDepth = 32;

class Processor {
 public:
  /// Interprets `content` with `resources` in force, from a fresh state, reporting to `device`.
  /// Returns the first device failure. Malformed operations are skipped; fonts and colour
  /// spaces that cannot be built fall back (a plain font, DeviceGray).
  /// Requires: `doc` and `resources` outlive the call.
  [[nodiscard]] static DevResult process_stream(const pdfweave::Document& doc, std::string_view content,
                                                const pdfweave::Dictionary& resources, OutputDev& device);
};

/// Shows one string operand with the state's font (or a plain fallback font when none is set).
[[nodiscard]] DevResult show_text(GraphicsState& gs, std::string_view bytes, OutputDev& device);

/// Applies an extended graphics state: only "SMask" (a dictionary, or the name None) is kept.
void apply_state(const pdfweave::Document& doc, GraphicsState& gs, const pdfweave::Dictionary& ext);

}  // namespace pdfglean
