#pragma once
// The content-stream interpreter: keeps the graphics and text state, decodes shown strings
// through the current font and reports characters, word and line boundaries and painted paths
// to an output device. Not a renderer. One run is single-threaded. Within one extraction the
// fonts, colour spaces and decoded streams are shared by every page (extraction.hpp); the
// graphics state starts afresh for each page and form.

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfglean/colorspace.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/output_dev.hpp"
#include "pdfglean/parsed_content.hpp"
#include "pdfglean/path.hpp"
#include "pdfglean/transform.hpp"
#include "pdfweave/content.hpp"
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

/// Copied whole by `q`. The font, the colour spaces (which may hold large ICC profiles) and the
/// soft mask are shared, never changed in place: a state that selects another one points at it.
struct GraphicsState {
  std::shared_ptr<const ColorSpace> fill_colorspace;
  std::shared_ptr<const ColorSpace> stroke_colorspace;
  std::vector<double> fill_colour;
  std::vector<double> stroke_colour;
  Transform ctm;
  TextState ts;
  /// The soft-mask dictionary of the last ExtGState that set one (borrowed from the document).
  const pdfweave::Dictionary* smask = nullptr;
  double line_width = 1.0;

  /// Both colour spaces DeviceGray.
  GraphicsState();
};

class Processor {
 public:
  /// Interprets `content` with `resources` in force, from a fresh state, reporting to `device`.
  /// Returns the first device failure, or a BudgetError once the document's budget of
  /// operations, text or decoded bytes is spent. Malformed operations are skipped, and so is an
  /// operation of more values than pdfweave::limits::kMaxOperationValues (a warning diagnostic
  /// counts each); fonts and colour spaces that cannot be built fall back (a plain font,
  /// DeviceGray). The caller has started the page's budget (`Extraction::begin_page`); once it
  /// is spent the rest of the content is skipped.
  /// Requires: `resources` outlives the call.
  [[nodiscard]] static DevResult process_stream(Extraction& x, std::string_view content,
                                                const pdfweave::Dictionary& resources,
                                                OutputDev& device);
  /// The same over content read a piece at a time (a page's streams, never held whole); the
  /// operations read are added to `recorder` when given.
  [[nodiscard]] static DevResult process_stream(
      Extraction& x, pdfweave::content::StreamingOperationReader& content,
      const pdfweave::Dictionary& resources, OutputDev& device, Recorder* recorder = nullptr);
  /// The same over content kept parsed (page content that several pages show).
  [[nodiscard]] static DevResult process_stream(Extraction& x, const ParsedContent& content,
                                                const pdfweave::Dictionary& resources,
                                                OutputDev& device);
  /// The same in an extraction of its own, with a page budget for `content`.
  [[nodiscard]] static DevResult process_stream(const pdfweave::Document& doc,
                                                std::string_view content,
                                                const pdfweave::Dictionary& resources,
                                                OutputDev& device);
};

/// The glyphs shown inside a marked-content span with an ActualText entry: measured, not shown;
/// when the span ends its text is shown once in their place (what the producer says they read
/// as: the glyphs of a shaped script or a ligature often map to the wrong characters).
struct ReplacedGlyphs {
  std::string text;
  /// The text rendering matrix and size of the first glyph; none while no glyph is shown.
  std::optional<Transform> first{};
  double font_size = 0;
  /// Where the last glyph ends (unflipped device space).
  Transform::Point end{0, 0};

  /// Shows `text` as one glyph from the first glyph's origin to the last one's end; nothing
  /// when the span showed no glyph. Its text is taken from the budgets of text, as
  /// show_text's glyphs are.
  [[nodiscard]] DevResult show(Extraction& x, OutputDev& device) const;
};

/// Shows one string operand with the state's font (or a plain fallback font when none is set).
/// Inside an ActualText span (`replaced` set) the glyphs are only measured into it. Each glyph
/// takes its text from the page's and the document's budgets of text
/// (Extraction::spend_text): once the page's is spent the rest of the string is not shown;
/// once the document's is, the result is a BudgetError (Extraction::refusal).
[[nodiscard]] DevResult show_text(Extraction& x, GraphicsState& gs, std::string_view bytes,
                                  OutputDev& device, ReplacedGlyphs* replaced = nullptr);

/// Applies an extended graphics state: only "SMask" (a dictionary, or the name None) is kept.
void apply_state(const pdfweave::Document& doc, GraphicsState& gs, const pdfweave::Dictionary& ext);

}  // namespace pdfglean
