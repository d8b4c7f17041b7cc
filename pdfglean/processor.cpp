/*
 * Interprets content streams: operations are charged to the budgets, looked up in the operator
 * table and passed to the handler for state, paths, text, marked content or forms. Content from a
 * string, a streaming reader or a kept parse goes through the same run_one. A form runs in a
 * nested Run with a graphics state of its own, on the same Extraction and device. From spend and
 * run_one an empty optional means go on; a value ends the run, as a success when the page's budget
 * is spent and as an error when the document's is.
 */
#include "pdfglean/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pdfglean/limits.hpp"
#include "pdfglean/processor_internal.hpp"
#include "pdfglean/text_string.hpp"
#include "pdfweave/content.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean {
namespace processor_internal {

// F shares a case with f, SCN with SC and scn with sc, so the handlers see one operator for both
// spellings. An operator that is not listed is charged and then ignored.
const std::unordered_map<std::string_view, Op>& op_table() {
  static const std::unordered_map<std::string_view, Op> table = {
      {"q", Op::q},     {"Q", Op::Q},
      {"w", Op::w},     {"m", Op::m},
      {"l", Op::l},     {"c", Op::c},
      {"v", Op::v},     {"y", Op::y},
      {"h", Op::h},     {"re", Op::re},
      {"S", Op::S},     {"f", Op::f},
      {"F", Op::f},     {"n", Op::n},
      {"cm", Op::cm},   {"CS", Op::CS},
      {"cs", Op::cs},   {"SC", Op::SC},
      {"SCN", Op::SC},  {"sc", Op::sc},
      {"scn", Op::sc},  {"gs", Op::gs},
      {"BT", Op::BT},   {"ET", Op::ET},
      {"Tc", Op::Tc},   {"Tw", Op::Tw},
      {"Tz", Op::Tz},   {"TL", Op::TL},
      {"Ts", Op::Ts},   {"Tf", Op::Tf},
      {"Tm", Op::Tm},   {"Td", Op::Td},
      {"TD", Op::TD},   {"T*", Op::Tstar},
      {"Tj", Op::Tj},   {"TJ", Op::TJ},
      {"'", Op::Quote}, {"\"", Op::DoubleQuote},
      {"Do", Op::Do},   {"BMC", Op::BMC},
      {"BDC", Op::BDC}, {"EMC", Op::EMC}};
  return table;
}

// One font per thread, made at the first call; later calls on that thread share it.
std::shared_ptr<PdfFont> plain_font() {
  thread_local std::shared_ptr<PdfFont> font = std::make_shared<PdfSimpleFont>();
  return font;
}

// Null when there are fewer than need operands or one of those read is not a number. Unless exact
// is set, surplus operands are ignored: need 2 with the operands 5 6 7 gives 5 and 6.
std::optional<std::vector<double>> nums(const Operands& ops, std::size_t need, bool exact) {
  if (ops.size() < need || (exact && ops.size() != need)) return std::nullopt;
  std::vector<double> out(need);
  for (std::size_t i = 0; i < need; ++i) {
    auto v = as_num(ops[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

const pdfweave::Name* name_at(const Operands& ops, std::size_t i) {
  return i < ops.size() ? ops[i].if_name() : nullptr;
}

// Looks at the entry without following it, so a value held directly in the dictionary gives no id.
std::optional<pdfweave::ObjectId> referenced(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.find(key);
  const pdfweave::ObjectId* id = value != nullptr ? value->if_reference() : nullptr;
  return id != nullptr ? std::optional(*id) : std::nullopt;
}

DevResult Run::run(std::string_view content) {
  pdfweave::content::OperationReader reader(content);
  return run_operations(reader);
}

DevResult Run::run(pdfweave::content::StreamingOperationReader& reader) {
  return run_operations(reader);
}

// A replay reads no operands and so charges none: an operation that cost 1 + 6 when it was read
// costs 1 here. The elements of a TJ array are still charged.
DevResult Run::run(const ParsedContent& content) {
  for (const auto& operation : content.operations) {
    if (auto stop = run_one(operation, 0)) return *stop;
  }
  return end_of_content();
}

template <class Reader>
DevResult Run::run_operations(Reader& reader) {
  pdfweave::content::Operation operation;
  while (reader.next(operation)) {
    if (reader.over_limit() > 0) {
      // Skipped whole, and not kept: a run of the parsed form skips it as well.
      warn(pdfweave::content::over_limit_text(reader.over_limit()));
      if (auto stop = spend(1 + reader.values())) return *stop;
      continue;
    }
    // Copied before it runs, since the reader fills the same operation object again on the next
    // pass.
    if (recorder_ != nullptr) recorder_->add(operation);
    // Operands read are work of their own, whatever the operator does with them.
    if (auto stop = run_one(operation, reader.values())) return *stop;
  }
  // Reached only when the reader has no more operations. A run stopped earlier by a budget or an
  // error leaves the recorder incomplete, and finish then returns null rather than a partial list.
  if (recorder_ != nullptr) recorder_->complete();
  return end_of_content();
}

std::optional<DevResult> Run::run_one(const pdfweave::content::Operation& operation,
                                      std::uint64_t values_read) {
  // Each element of a TJ array is work of its own, however short the array's text.
  std::uint64_t cost = 1 + values_read;
  // With no values read, as in a replay, a TJ array of 50 elements costs 51.
  if (operation.operator_ == "TJ" && !operation.operands.empty()) {
    if (const pdfweave::Array* a = operation.operands.front().if_array()) cost += a->size();
  }
  if (auto stop = spend(cost)) return stop;
  const auto& table = op_table();
  auto it = table.find(operation.operator_);
  if (it == table.end()) return std::nullopt;
  // Only a failure is passed on; a step that succeeds gives an empty optional, which keeps the
  // caller's loop going.
  if (auto r = step(it->second, operation.operands); !r) return r;
  return std::nullopt;
}

std::optional<DevResult> Run::spend(std::uint64_t cost) {
  switch (x_.spend_operation(cost)) {
    case Extraction::Spent::kNo:
      return std::nullopt;
    case Extraction::Spent::kPage:
      return DevResult{};  // recorded; the rest of the page is skipped
    case Extraction::Spent::kDocument:
      return std::unexpected(x_.refusal(Extraction::Budget::kOperations));
  }
  return std::nullopt;
}

DevResult Run::end_of_content() {
  // A span left open at the end of the stream still stands for what it showed.
  if (replaced_) {
    auto shown = replaced_->show(x_, device_);
    replaced_.reset();
    return shown;
  }
  return {};
}

DevResult Run::step(Op op, const Operands& ops) {
  switch (op) {
    case Op::m:
    case Op::l:
    case Op::c:
    case Op::v:
    case Op::y:
    case Op::h:
    case Op::re:
    case Op::S:
    case Op::f:
    case Op::n:
      return path_op(op, ops);
    case Op::BT:
    case Op::ET:
    case Op::Tc:
    case Op::Tw:
    case Op::Tz:
    case Op::TL:
    case Op::Ts:
    case Op::Tf:
    case Op::Tm:
    case Op::Td:
    case Op::TD:
    case Op::Tstar:
    case Op::Tj:
    case Op::TJ:
    case Op::Quote:
    case Op::DoubleQuote:
      return text_op(op, ops);
    case Op::Do:
      return run_form(ops);
    case Op::BMC:
    case Op::BDC:
    case Op::EMC:
      return marked_content(op, ops);
    // State operators return no result, so bad operands in one of them do not end the run.
    default:
      state_op(op, ops);
      return {};
  }
}

void Run::state_op(Op op, const Operands& ops) {
  switch (op) {
    case Op::q:
      // Past the limit a q is only counted, and Q takes from that count first. Since inner pairs
      // close before outer ones, the saved states still meet their own Q: with a limit of 2, the
      // first Q after q q q only lowers the count, and the next restores the state saved by the
      // second q.
      if (saved_.size() < limits::kMaxSavedStates) {
        saved_.push_back(gs_);
      } else {
        ++unsaved_;
      }
      break;
    case Op::Q:
      if (unsaved_ > 0) {
        --unsaved_;
      } else if (saved_.empty()) {
        x_.diagnostics().add(Severity::kNote, kSource, "No state to pop");
      } else {
        gs_ = std::move(saved_.back());
        saved_.pop_back();
      }
      break;
    case Op::w:
      if (auto v = nums(ops, 1)) gs_.line_width = (*v)[0];
      break;
    case Op::cm:
      if (auto v = nums(ops, 6, /*exact=*/true)) {
        const auto& a = *v;
        // The operand matrix goes on the left: in PDF's row-vector convention a point passes
        // through it first and then through the old matrix. After 2 0 0 2 0 0 cm, a 1 0 0 1 10 0
        // cm shifts by 20 units of the space before both.
        gs_.ctm = Transform{a[0], a[1], a[2], a[3], a[4], a[5]} * gs_.ctm;
      }
      break;
    case Op::CS:
      set_colorspace(gs_.stroke_colorspace, ops);
      break;
    case Op::cs:
      set_colorspace(gs_.fill_colorspace, ops);
      break;
    case Op::SC:
      set_colour(gs_.stroke_colour, *gs_.stroke_colorspace, ops);
      break;
    case Op::sc:
      set_colour(gs_.fill_colour, *gs_.fill_colorspace, ops);
      break;
    case Op::gs:
      if (const pdfweave::Name* n = name_at(ops, 0)) {
        // The error of the first lookup is carried into the type of the second, so the one test of
        // ext covers a missing ExtGState dictionary as well as a missing entry. Either way the
        // state stays as it was.
        auto states = get_dict(doc_, resources_, "ExtGState");
        auto ext = states ? get_dict(doc_, **states, n->bytes)
                          : Lookup<const Dictionary*>(std::unexpected(states.error()));
        if (ext) apply_state(doc_, gs_, **ext);
      }
      break;
    default:
      break;
  }
}

DevResult Run::marked_content(Op op, const Operands& ops) {
  if (op == Op::EMC) {
    // A surplus EMC is ignored, which keeps the depth from falling below zero.
    if (marked_content_ == 0) return {};
    // A replaced span ends at the EMC of the depth it opened at, compared before the depth is
    // lowered. If it opened at depth 2, a BMC inside makes the depth 3 and that one's EMC leaves
    // the span open; the next EMC finds 2 and shows it.
    if (replaced_ && marked_content_ == replaced_depth_) {
      auto shown = replaced_->show(x_, device_);
      replaced_.reset();
      if (!shown) return shown;
    }
    --marked_content_;
    return {};
  }
  // Raised before the tests below, because EMC also closes the spans that replace nothing. Inside
  // a span that is already replaced, an inner ActualText is not looked at.
  ++marked_content_;
  if (op != Op::BDC || replaced() != nullptr || ops.size() < 2) return {};
  // The property list inline, or by name from the resources' Properties.
  const Dictionary* properties = ops[1].if_dict();
  if (const pdfweave::Name* n = name_at(ops, 1)) {
    auto listed = get_dict(doc_, resources_, "Properties");
    auto entry = listed ? get_dict(doc_, **listed, n->bytes)
                        : Lookup<const Dictionary*>(std::unexpected(listed.error()));
    properties = entry ? *entry : nullptr;
  }
  const Object* actual = properties ? properties->find("ActualText") : nullptr;
  // The text may be an indirect object; one that cannot be resolved counts as no ActualText.
  if (actual != nullptr && actual->if_reference() != nullptr) {
    auto resolved = doc_.get_object(*actual->if_reference());
    actual = resolved ? *resolved : nullptr;
  }
  if (actual == nullptr || actual->if_string() == nullptr) return {};
  replaced_ = ReplacedGlyphs{pdf_to_utf8(actual->if_string()->bytes)};
  replaced_depth_ = marked_content_;
  return {};
}

void Run::set_colorspace(std::shared_ptr<const ColorSpace>& target, const Operands& ops) {
  const pdfweave::Name* n = name_at(ops, 0);
  if (n == nullptr) return;
  auto space = x_.colorspace(n->bytes, resources_);
  if (space) {
    target = std::move(*space);
  } else {
    // The fallback leaves target pointing to a space, which SC, sc, S and f dereference without a
    // test. Without a name operand the old space stays.
    warn("colour space not built (" + space.error() + "), using DeviceGray");
    target = Extraction::device_gray();
  }
}

// Depends on the space set before it: a pattern space leaves no components, whatever the operands
// are. In other spaces the old colour stays when operands_as_nums gives nothing.
void Run::set_colour(std::vector<double>& target, const ColorSpace& space, const Operands& ops) {
  if (is_pattern(space)) {
    target.clear();
    return;
  }
  if (auto v = operands_as_nums(ops)) target = std::move(*v);
}

DevResult Run::path_op(Op op, const Operands& ops) {
  auto& p = path_.ops;
  switch (op) {
    case Op::m:
      if (auto v = nums(ops, 2)) p.push_back(MoveTo{(*v)[0], (*v)[1]});
      break;
    case Op::l:
      if (auto v = nums(ops, 2)) p.push_back(LineTo{(*v)[0], (*v)[1]});
      break;
    case Op::c:
      if (auto v = nums(ops, 6)) {
        const auto& a = *v;
        p.push_back(CurveTo{a[0], a[1], a[2], a[3], a[4], a[5]});
      }
      break;
    case Op::v: {
      auto v = nums(ops, 4);
      auto cp = path_.current_point();
      // The current point serves as the first control point, so without one the curve is left out.
      // After 10 20 m, the operands 1 2 3 4 give CurveTo{10, 20, 1, 2, 3, 4}.
      if (v && cp) p.push_back(CurveTo{cp->first, cp->second, (*v)[0], (*v)[1], (*v)[2], (*v)[3]});
      break;
    }
    case Op::y:
      // The end point serves as the second control point too: 1 2 3 4 gives CurveTo{1, 2, 3, 4, 3,
      // 4}.
      if (auto v = nums(ops, 4))
        p.push_back(CurveTo{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[2], (*v)[3]});
      break;
    case Op::h:
      p.push_back(Close{});
      break;
    case Op::re:
      if (auto v = nums(ops, 4)) p.push_back(Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]});
      break;
    case Op::S: {
      // Painting uses up the path. The result is held until the path is cleared, so the path is
      // emptied even when the device reports an error.
      auto r = device_.stroke(gs_.ctm, *gs_.stroke_colorspace, gs_.stroke_colour, path_);
      p.clear();
      return r;
    }
    case Op::f: {
      auto r = device_.fill(gs_.ctm, *gs_.fill_colorspace, gs_.fill_colour, path_);
      p.clear();
      return r;
    }
    case Op::n:
      p.clear();
      break;
    default:
      break;
  }
  return {};
}

DevResult Run::run_form(const Operands& ops) {
  const pdfweave::Name* n = name_at(ops, 0);
  if (n == nullptr) return {};
  auto xobjects = get_dict(doc_, resources_, "XObject");
  if (!xobjects) return {};
  auto stream = get_stream(doc_, **xobjects, n->bytes);
  if (!stream) return {};
  // Only forms are content; images and other kinds are skipped.
  if (const Object* subtype = (*stream)->dict.find("Subtype")) {
    const pdfweave::Name* kind = subtype->if_name();
    if (kind == nullptr || kind->bytes != "Form") return {};
  }
  std::optional<pdfweave::ObjectId> id = referenced(**xobjects, n->bytes);
  // active_ holds the streams being painted now, compared by address, so a form that comes back to
  // itself through other forms is stopped too. The depth limit bounds long chains of distinct
  // forms.
  if (depth_ >= limits::kMaxFormDepth ||
      std::find(active_.begin(), active_.end(), *stream) != active_.end()) {
    warn(fmt::format("form XObject {} nested too deep or painting itself; skipped",
                     platform::text::to_utf8_lossy(n->bytes)),
         id);
    return {};
  }
  // A form without Resources of its own looks names up in those of the content that paints it.
  const Dictionary* form_resources = get_opt_dict(doc_, (*stream)->dict, "Resources");
  // Taken off again once the content has run, whatever the result, so a form may be painted many
  // times in a row but not within itself.
  active_.push_back(*stream);
  Run nested(x_, form_resources ? *form_resources : resources_, device_, depth_ + 1, active_);
  nested.set_outer_span(replaced());
  // The form's space maps through its Matrix into the space it is painted in.
  Transform matrix = Transform::identity();
  // A Matrix that is absent or does not have six numbers leaves the identity.
  if (auto m = get_opt_floats(doc_, (*stream)->dict, "Matrix"); m && m->size() == 6) {
    const auto& a = *m;
    matrix = Transform{a[0], a[1], a[2], a[3], a[4], a[5]};
  }
  // Uses the matrix in force at the Do. With a Matrix that shifts by 10 under a CTM that scales by
  // 2, the form's origin lands at 20. What the form does to its own state does not reach gs_, so
  // nothing has to be restored afterwards.
  nested.set_ctm(matrix * gs_.ctm);
  DevResult r = run_form_content(nested, **stream, id, n->bytes);
  active_.pop_back();
  return r;
}

DevResult Run::run_form_content(Run& nested, const pdfweave::Stream& form,
                                std::optional<pdfweave::ObjectId> id, std::string_view name) {
  // Lexed and parsed once: later paints run the kept operations, whose cost the budgets take
  // at every paint.
  if (auto parsed = x_.parsed(form)) {
    // The byte count kept with the operations equals the decoded size, so run_form gets the same
    // number as at the first paint. spend_read is not called, as no bytes are lexed.
    x_.run_form(form, parsed->bytes);
    return nested.run(*parsed);
  }
  auto content = x_.contents(form, id);
  // Tested before the general failure: a spent decode budget ends the run with an error, while
  // other failures only skip this form with a warning.
  if (!content && x_.decode_budget_spent()) return std::unexpected(x_.decode_refusal());
  if (!content) {
    warn(fmt::format("form XObject {} not run: {}", platform::text::to_utf8_lossy(name),
                     content.error()),
         id);
    return {};
  }
  std::string_view bytes = content->bytes;
  x_.run_form(form, bytes.size());
  // Charged before lexing starts, so that content over the budget is not lexed at all.
  switch (x_.spend_read(bytes.size())) {
    case Extraction::Spent::kNo:
      break;
    case Extraction::Spent::kPage:
      return {};  // recorded; the rest of the page is skipped
    case Extraction::Spent::kDocument:
      return std::unexpected(x_.refusal(Extraction::Budget::kRead));
  }
  Recorder recorder(x_.parsed_budget());
  pdfweave::content::OperationReader reader(bytes);
  // Records this form's own operations only. A Do inside it is kept as an operation, and the form
  // it names runs in another Run with its own recorder.
  nested.set_recorder(&recorder);
  DevResult r = nested.run_operations(reader);
  // The recorder is local to this call, so nested must not hold on to its address.
  nested.set_recorder(nullptr);
  if (reader.skipped() > 0) {
    warn(fmt::format("form XObject {}: {} bytes that start no token were skipped",
                     platform::text::to_utf8_lossy(name), reader.skipped()),
         id);
  }
  // Null when the run stopped early or the operations outgrew the limit; the form is then lexed
  // again at its next paint. What is kept is filed under the stream's address, the identity that
  // active_ uses as well.
  if (auto kept = recorder.finish(bytes.size(), reader.skipped())) {
    x_.remember_parsed(&form, std::move(kept));
  }
  return r;
}

}  // namespace processor_internal

using processor_internal::Dictionary;
using processor_internal::Document;
using processor_internal::Run;

// Applies SMask and passes over the other keys. A dictionary sets the mask and the name None
// clears it; another kind of value, or one that cannot be followed, leaves it unchanged. gs stores
// a pointer and no copy, so the dictionary must outlive it.
void apply_state(const Document& doc, GraphicsState& gs, const Dictionary& ext) {
  for (const auto& [key, value] : ext) {
    if (key != "SMask") continue;
    auto target = follow(doc, value);
    if (!target) continue;
    if (const Dictionary* d = (*target)->if_dict()) {
      gs.smask = d;
    } else if (const pdfweave::Name* n = (*target)->if_name(); n && n->bytes == "None") {
      gs.smask = nullptr;
    }
  }
}

// Starting both spaces as DeviceGray gives a fill or stroke that comes before any cs or CS a space
// to dereference.
GraphicsState::GraphicsState()
    : fill_colorspace(Extraction::device_gray()), stroke_colorspace(Extraction::device_gray()) {}

DevResult Processor::process_stream(Extraction& x, std::string_view content,
                                    const Dictionary& resources, OutputDev& device) {
  // Empty at the start, since this content is not itself a form; run_form adds a form for as long
  // as it is painted.
  std::vector<const pdfweave::Stream*> active;
  Run run(x, resources, device, /*depth=*/0, active);
  return run.run(content);
}

DevResult Processor::process_stream(Extraction& x,
                                    pdfweave::content::StreamingOperationReader& content,
                                    const Dictionary& resources, OutputDev& device,
                                    Recorder* recorder) {
  std::vector<const pdfweave::Stream*> active;
  Run run(x, resources, device, /*depth=*/0, active);
  // May be null, in which case nothing is recorded; run_operations tests it before each use.
  run.set_recorder(recorder);
  return run.run(content);
}

DevResult Processor::process_stream(Extraction& x, const ParsedContent& content,
                                    const Dictionary& resources, OutputDev& device) {
  std::vector<const pdfweave::Stream*> active;
  Run run(x, resources, device, /*depth=*/0, active);
  return run.run(content);
}

DevResult Processor::process_stream(const Document& doc, std::string_view content,
                                    const Dictionary& resources, OutputDev& device) {
  // Lives for this call only, so forms parsed here are not reused by the next call. The page is
  // opened before the run starts to charge its work.
  Extraction x(doc);
  x.begin_page(0, content.size());
  return process_stream(x, content, resources, device);
}

}  // namespace pdfglean
