#include "pdfglean/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pdfglean/limits.hpp"
#include "pdfweave/content.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean {
namespace {

using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;
using Operands = std::vector<Object>;
using pdfweave::diagnostics::Severity;

constexpr std::string_view kSource = "pdfglean";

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
  EMC,
};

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
      {"BDC", Op::BMC}, {"EMC", Op::EMC}};
  return table;
}

// Shared by every string shown before any Tf: one-byte codes through PDFDocEncoding.
std::shared_ptr<PdfFont> plain_font() {
  thread_local std::shared_ptr<PdfFont> font = std::make_shared<PdfSimpleFont>();
  return font;
}

std::optional<std::vector<double>> nums(const Operands& ops, std::size_t need, bool exact = false) {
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

// The id of the object that `dict[key]` refers to, when it is a reference.
std::optional<pdfweave::ObjectId> referenced(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.find(key);
  const pdfweave::ObjectId* id = value != nullptr ? value->if_reference() : nullptr;
  return id != nullptr ? std::optional(*id) : std::nullopt;
}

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

 private:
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
  Path path_;
  std::unordered_map<std::string, std::shared_ptr<PdfFont>> fonts_;
};

DevResult Run::run(std::string_view content) {
  const auto& table = op_table();
  pdfweave::content::OperationReader reader(content);
  pdfweave::content::Operation operation;
  while (reader.next(operation)) {
    switch (x_.spend_operation()) {
      case Extraction::Spent::kNo:
        break;
      case Extraction::Spent::kPage:
        return {};  // recorded; the rest of the page is skipped
      case Extraction::Spent::kDocument:
        return std::unexpected(OutputError::pdf_error(
            fmt::format("content operations exceed the document's budget of {}",
                        x_.document_operation_budget())));
    }
    auto it = table.find(operation.operator_);
    if (it == table.end()) continue;
    if (auto r = step(it->second, operation.operands); !r) return r;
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
    default:
      state_op(op, ops);
      return {};
  }
}

void Run::state_op(Op op, const Operands& ops) {
  switch (op) {
    case Op::q:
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
        auto states = get_dict(doc_, resources_, "ExtGState");
        auto ext = states ? get_dict(doc_, **states, n->bytes)
                          : Lookup<const Dictionary*>(std::unexpected(states.error()));
        if (ext) apply_state(doc_, gs_, **ext);
      }
      break;
    case Op::BMC:
      ++marked_content_;
      break;
    case Op::EMC:
      if (marked_content_ > 0) --marked_content_;
      break;
    default:
      break;
  }
}

void Run::set_colorspace(std::shared_ptr<const ColorSpace>& target, const Operands& ops) {
  const pdfweave::Name* n = name_at(ops, 0);
  if (n == nullptr) return;
  auto space = x_.colorspace(n->bytes, resources_);
  if (space) {
    target = std::move(*space);
  } else {
    warn("colour space not built (" + space.error() + "), using DeviceGray");
    target = Extraction::device_gray();
  }
}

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
      if (v && cp) p.push_back(CurveTo{cp->first, cp->second, (*v)[0], (*v)[1], (*v)[2], (*v)[3]});
      break;
    }
    case Op::y:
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

DevResult Run::move_line(double tx, double ty) {
  tlm_ = Transform::translation(tx, ty) * tlm_;
  gs_.ts.tm = tlm_;
  return device_.end_line();
}

void Run::select_font(const Operands& ops) {
  const pdfweave::Name* n = name_at(ops, 0);
  auto size = ops.size() >= 2 ? as_num(ops[1])
                              : Lookup<double>(std::unexpected(std::string("not a number")));
  if (n == nullptr || !size) return;
  auto cached = fonts_.find(n->bytes);
  if (cached == fonts_.end()) {
    std::shared_ptr<PdfFont> font;
    auto dict = get_dict(doc_, resources_, "Font");
    auto entry = dict ? get_dict(doc_, **dict, n->bytes)
                      : Lookup<const Dictionary*>(std::unexpected(dict.error()));
    if (entry) {
      font = x_.font(**entry, referenced(**dict, n->bytes));
    } else {
      warn(fmt::format("font resource {} not found ({}), using a plain font",
                       platform::text::to_utf8_lossy(n->bytes), entry.error()));
      font = plain_font();
    }
    cached = fonts_.emplace(n->bytes, std::move(font)).first;
  }
  gs_.ts.font = cached->second;
  gs_.ts.font_size = *size;
}

DevResult Run::text_op(Op op, const Operands& ops) {
  TextState& ts = gs_.ts;
  switch (op) {
    case Op::BT:
    case Op::ET:
      tlm_ = ts.tm = Transform::identity();
      break;
    case Op::Tc:
      if (auto v = nums(ops, 1)) ts.character_spacing = (*v)[0];
      break;
    case Op::Tw:
      if (auto v = nums(ops, 1)) ts.word_spacing = (*v)[0];
      break;
    case Op::Tz:
      if (auto v = nums(ops, 1)) ts.horizontal_scaling = (*v)[0] / 100.0;
      break;
    case Op::TL:
      if (auto v = nums(ops, 1)) ts.leading = (*v)[0];
      break;
    case Op::Ts:
      if (auto v = nums(ops, 1)) ts.rise = (*v)[0];
      break;
    case Op::Tf:
      select_font(ops);
      break;
    case Op::Tm:
      if (auto v = nums(ops, 6, /*exact=*/true)) {
        const auto& a = *v;
        tlm_ = ts.tm = Transform{a[0], a[1], a[2], a[3], a[4], a[5]};
        return device_.end_line();
      }
      break;
    case Op::Td:
      if (auto v = nums(ops, 2, true)) return move_line((*v)[0], (*v)[1]);
      break;
    case Op::TD:
      if (auto v = nums(ops, 2, true)) {
        ts.leading = -(*v)[1];
        return move_line((*v)[0], (*v)[1]);
      }
      break;
    case Op::Tstar:
      return move_line(0, -ts.leading);
    case Op::Tj:
      if (!ops.empty() && ops[0].if_string())
        return show_text(gs_, ops[0].if_string()->bytes, device_);
      break;
    case Op::TJ:
      return show_array(ops);
    case Op::Quote:
      // Move to the next line and show the string.
      if (!ops.empty() && ops[0].if_string()) {
        if (auto r = move_line(0, -ts.leading); !r) return r;
        return show_text(gs_, ops[0].if_string()->bytes, device_);
      }
      break;
    case Op::DoubleQuote:
      // Set word and character spacing, move to the next line and show the string.
      if (auto v = nums(ops, 2); v && ops.size() >= 3 && ops[2].if_string()) {
        ts.word_spacing = (*v)[0];
        ts.character_spacing = (*v)[1];
        if (auto r = move_line(0, -ts.leading); !r) return r;
        return show_text(gs_, ops[2].if_string()->bytes, device_);
      }
      break;
    default:
      break;
  }
  return {};
}

DevResult Run::show_array(const Operands& ops) {
  if (ops.empty() || ops[0].if_array() == nullptr) return {};
  TextState& ts = gs_.ts;
  for (const Object& e : *ops[0].if_array()) {
    if (auto v = as_num(e)) {
      double tx = ts.horizontal_scaling * (ts.font_size * (*v / -1000.0 + 0));
      ts.tm = Transform::translation(tx, 0) * ts.tm;
    } else if (const pdfweave::String* s = e.if_string()) {
      if (auto r = show_text(gs_, s->bytes, device_); !r) return r;
    }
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
  if (depth_ >= limits::kMaxFormDepth ||
      std::find(active_.begin(), active_.end(), *stream) != active_.end()) {
    warn(fmt::format("form XObject {} nested too deep or painting itself; skipped",
                     platform::text::to_utf8_lossy(n->bytes)),
         id);
    return {};
  }
  const Dictionary* form_resources = get_opt_dict(doc_, (*stream)->dict, "Resources");
  auto content = x_.contents(**stream, id);
  if (!content) return std::unexpected(OutputError::pdf_error(content.error()));
  x_.run_form(**stream, content->bytes.size());
  active_.push_back(*stream);
  Run nested(x_, form_resources ? *form_resources : resources_, device_, depth_ + 1, active_);
  DevResult r = nested.run(content->bytes);
  active_.pop_back();
  return r;
}

}  // namespace

DevResult show_text(GraphicsState& gs, std::string_view bytes, OutputDev& device) {
  TextState& ts = gs.ts;
  const std::shared_ptr<PdfFont> font = ts.font ? ts.font : plain_font();
  if (auto r = device.begin_word(); !r) return r;
  const Transform scale{ts.horizontal_scaling, 0, 0, 1, 0, ts.rise};
  while (auto code = font->next_char(bytes)) {
    Transform trm = scale * ts.tm * gs.ctm;
    double w0 = font->get_width(code->code) / 1000.0;
    double ws = (code->code == 32 && code->length == 1) ? ts.word_spacing : 0.0;
    double spacing = ts.character_spacing + ws;
    if (auto r = device.output_character(trm, w0, spacing, ts.font_size,
                                         font->decode_char(code->text_code));
        !r)
      return r;
    double tx = ts.horizontal_scaling * (spacing + w0 * ts.font_size);
    ts.tm = Transform::translation(tx, 0) * ts.tm;
  }
  return device.end_word();
}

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

GraphicsState::GraphicsState()
    : fill_colorspace(Extraction::device_gray()), stroke_colorspace(Extraction::device_gray()) {}

DevResult Processor::process_stream(Extraction& x, std::string_view content,
                                    const Dictionary& resources, OutputDev& device) {
  std::vector<const pdfweave::Stream*> active;
  Run run(x, resources, device, /*depth=*/0, active);
  return run.run(content);
}

DevResult Processor::process_stream(const Document& doc, std::string_view content,
                                    const Dictionary& resources, OutputDev& device) {
  Extraction x(doc);
  x.begin_page(0, content.size());
  return process_stream(x, content, resources, device);
}

}  // namespace pdfglean
