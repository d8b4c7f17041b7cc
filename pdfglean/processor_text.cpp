// The text operators of the interpreter: text state, font selection and shown strings.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "pdfglean/processor_internal.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean::processor_internal {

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
        return show_text(x_, gs_, ops[0].if_string()->bytes, device_, replaced());
      break;
    case Op::TJ:
      return show_array(ops);
    case Op::Quote:
      // Move to the next line and show the string.
      if (!ops.empty() && ops[0].if_string()) {
        if (auto r = move_line(0, -ts.leading); !r) return r;
        return show_text(x_, gs_, ops[0].if_string()->bytes, device_, replaced());
      }
      break;
    case Op::DoubleQuote:
      // Set word and character spacing, move to the next line and show the string.
      if (auto v = nums(ops, 2); v && ops.size() >= 3 && ops[2].if_string()) {
        ts.word_spacing = (*v)[0];
        ts.character_spacing = (*v)[1];
        if (auto r = move_line(0, -ts.leading); !r) return r;
        return show_text(x_, gs_, ops[2].if_string()->bytes, device_, replaced());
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
    if (x_.page_stopped()) break;
    if (auto v = as_num(e)) {
      double tx = ts.horizontal_scaling * (ts.font_size * (*v / -1000.0 + 0));
      ts.tm = Transform::translation(tx, 0) * ts.tm;
    } else if (const pdfweave::String* s = e.if_string()) {
      if (auto r = show_text(x_, gs_, s->bytes, device_, replaced()); !r) return r;
    }
  }
  return {};
}

}  // namespace pdfglean::processor_internal

namespace pdfglean {

DevResult show_text(Extraction& x, GraphicsState& gs, std::string_view bytes, OutputDev& device,
                    ReplacedGlyphs* replaced) {
  TextState& ts = gs.ts;
  const std::shared_ptr<PdfFont> font = ts.font ? ts.font : processor_internal::plain_font();
  if (replaced == nullptr) {
    if (auto r = device.begin_word(); !r) return r;
  }
  const Transform scale{ts.horizontal_scaling, 0, 0, 1, 0, ts.rise};
  // The device measures in ems: a Type 3 font's em is not a thousand of its glyph units.
  const double em = font->size_scale();
  while (auto code = font->next_char(bytes)) {
    Transform trm = scale * ts.tm * gs.ctm;
    double w0 = font->get_width(code->code) / 1000.0;
    double ws = (code->code == 32 && code->length == 1) ? ts.word_spacing : 0.0;
    double spacing = ts.character_spacing + ws;
    // Every glyph is text work, however often its form is painted: a glyph measured into a
    // span takes one byte, a shown one the bytes of its text (at least one).
    std::string text = replaced == nullptr ? font->decode_char(code->text_code) : std::string();
    if (auto spent = x.spend_text(std::max<std::size_t>(text.size(), 1));
        spent != Extraction::Spent::kNo) {
      if (spent == Extraction::Spent::kDocument) return std::unexpected(x.refusal(Extraction::Budget::kText));
      break;  // the page's budget: recorded, and the rest of the page is skipped
    }
    if (replaced != nullptr) {
      if (!replaced->first) {
        replaced->first = trm;
        replaced->font_size = ts.font_size * em;
      }
      // The glyph's advance along the baseline, in the units of the matrix.
      replaced->end = {trm.e + trm.a * w0 * ts.font_size, trm.f + trm.b * w0 * ts.font_size};
    } else if (auto r = device.output_character(trm, w0 / em, spacing, ts.font_size * em, text);
               !r) {
      return r;
    }
    double tx = ts.horizontal_scaling * (spacing + w0 * ts.font_size);
    ts.tm = Transform::translation(tx, 0) * ts.tm;
  }
  return replaced == nullptr ? device.end_word() : DevResult{};
}

DevResult ReplacedGlyphs::show(Extraction& x, OutputDev& device) const {
  if (!first || text.empty()) return {};
  if (auto spent = x.spend_text(text.size()); spent != Extraction::Spent::kNo) {
    if (spent == Extraction::Spent::kDocument) return std::unexpected(x.refusal(Extraction::Budget::kText));
    return {};  // the page's budget: recorded, and the rest of the page is skipped
  }
  const Transform& m = *first;
  // The device's width is in glyph sizes: the span's length along the baseline over the size.
  double scale = std::abs(font_size) * std::sqrt(std::abs(m.a * m.d - m.b * m.c));
  double norm = std::hypot(m.a, m.b);
  double along = norm > 0 ? ((end.x - m.e) * m.a + (end.y - m.f) * m.b) / norm : 0;
  double width = scale > 0 && std::isfinite(along / scale) ? std::max(0.0, along / scale) : 0;
  if (auto r = device.begin_word(); !r) return r;
  if (auto r = device.output_character(m, width, 0, font_size, text); !r) return r;
  return device.end_word();
}

}  // namespace pdfglean
