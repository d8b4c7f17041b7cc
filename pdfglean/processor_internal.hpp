#pragma once
// The interpreter's run of one content stream, shared by processor.cpp (the loop, graphics
// state, paths and forms) and processor_text.cpp (text state, fonts and shown strings).
// Package-internal.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdfglean/parsed_content.hpp"
#include "pdfglean/processor.hpp"
#include "pdfweave/content.hpp"

namespace pdfglean::processor_internal {

using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;
using Operands = std::vector<Object>;
using pdfweave::diagnostics::Severity;

inline constexpr std::string_view kSource = "pdfglean";

enum class Op {
  q,
  Q,
  w,
  m,
  l,
  c,
  v,
  y,
  h,
  re,
  S,
  f,
  n,
  cm,
  CS,
  cs,
  SC,
  sc,
  gs,
  BT,
  ET,
  Tc,
  Tw,
  Tz,
  TL,
  Ts,
  Tf,
  Tm,
  Td,
  TD,
  Tstar,
  Tj,
  TJ,
  Quote,
  DoubleQuote,
  Do,
  BMC,
  BDC,
  EMC,
};

/// The operators the interpreter handles, by their bytes.
const std::unordered_map<std::string_view, Op>& op_table();

/// Shared by every string shown before any Tf: one-byte codes through PDFDocEncoding.
std::shared_ptr<PdfFont> plain_font();

/// The first `need` operands as numbers (exactly `need` when `exact`), or none.
std::optional<std::vector<double>> nums(const Operands& ops, std::size_t need, bool exact = false);

/// Operand `i` when it is a name, else null.
const pdfweave::Name* name_at(const Operands& ops, std::size_t i);

/// The id of the object that `dict[key]` refers to, when it is a reference.
std::optional<pdfweave::ObjectId> referenced(const Dictionary& dict, std::string_view key);

/// One run of one content stream (a page's or a form's), from a fresh graphics state (a form's
/// under the transformation it is painted with).
class Run {
 public:
  Run(Extraction& x, const Dictionary& resources, OutputDev& device, int depth,
      std::vector<const pdfweave::Stream*>& active)
      : x_(x),
        doc_(x.doc()),
        resources_(resources),
        device_(device),
        depth_(depth),
        active_(active) {}

  DevResult run(std::string_view content);
  DevResult run(pdfweave::content::StreamingOperationReader& reader);
  DevResult run(const ParsedContent& content);
  /// Operations read by the next run are added to `recorder` (which must outlive the run),
  /// and it is told when the run read the content to its end.
  void set_recorder(Recorder* recorder) { recorder_ = recorder; }
  /// A form painted inside the caller's ActualText span: its glyphs are measured into it.
  void set_outer_span(ReplacedGlyphs* span) { outer_replaced_ = span; }
  /// The transformation the run starts from (a form's: its Matrix, then the painter's).
  void set_ctm(const Transform& ctm) { gs_.ctm = ctm; }

 private:
  template <class Reader>
  DevResult run_operations(Reader& reader);
  // One operation, its cost taken from the budgets first (`values_read` its operands' values
  // when it was just read, not run again from its parsed form); none to go on with the next
  // one, else what the run returns (the page's budget spent: success).
  std::optional<DevResult> run_one(const pdfweave::content::Operation& operation,
                                   std::uint64_t values_read);
  // Takes `cost` operations from the budgets; none to go on, else what the run returns.
  std::optional<DevResult> spend(std::uint64_t cost);
  DevResult end_of_content();
  // A form's operations, kept parsed or read (and recorded) from its decoded bytes.
  DevResult run_form_content(Run& nested, const pdfweave::Stream& form,
                             std::optional<pdfweave::ObjectId> id, std::string_view name);
  DevResult step(Op op, const Operands& ops);
  DevResult text_op(Op op, const Operands& ops);
  DevResult path_op(Op op, const Operands& ops);
  void state_op(Op op, const Operands& ops);
  DevResult move_line(double tx, double ty);
  void select_font(const Operands& ops);
  void set_colorspace(std::shared_ptr<const ColorSpace>& target, const Operands& ops);
  void warn(std::string text, std::optional<pdfweave::ObjectId> id = std::nullopt) {
    x_.diagnostics().add(Severity::kWarning, kSource, std::move(text), id);
  }
  void set_colour(std::vector<double>& target, const ColorSpace& space, const Operands& ops);
  DevResult show_array(const Operands& ops);
  DevResult marked_content(Op op, const Operands& ops);
  ReplacedGlyphs* replaced() { return replaced_ ? &*replaced_ : outer_replaced_; }
  DevResult run_form(const Operands& ops);

  Extraction& x_;
  const Document& doc_;
  const Dictionary& resources_;
  OutputDev& device_;
  int depth_;
  std::vector<const pdfweave::Stream*>& active_;

  GraphicsState gs_;
  Transform tlm_;
  std::vector<GraphicsState> saved_;
  std::size_t unsaved_ = 0;  // q past limits::kMaxSavedStates, counted for their Q
  std::size_t marked_content_ = 0;
  // The outermost open span with an ActualText, and the nesting depth it was opened at.
  std::optional<ReplacedGlyphs> replaced_;
  std::size_t replaced_depth_ = 0;
  ReplacedGlyphs* outer_replaced_ = nullptr;  // the painting run's span, for a form
  Path path_;
  std::unordered_map<std::string, std::shared_ptr<PdfFont>> fonts_;
  Recorder* recorder_ = nullptr;
};

}  // namespace pdfglean::processor_internal
