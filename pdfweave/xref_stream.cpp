#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "pdfweave/parser_aux.hpp"

namespace pdfweave::parser_aux {
namespace {

struct Subsection {
  std::int64_t first;
  std::int64_t count;
};

// "Index" as (first, count) pairs; [0, size] when absent or not an array of integers.
std::vector<Subsection> subsections(const Dictionary& dict, std::int64_t size) {
  const Object* index = dict.find("Index");
  std::vector<Subsection> out;
  if (index != nullptr && index->if_array() != nullptr) {
    const Array& items = *index->if_array();
    bool integers = std::all_of(items.begin(), items.end(),
                                [](const Object& o) { return o.if_integer() != nullptr; });
    if (integers) {
      for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        out.push_back({*items[i].if_integer(), *items[i + 1].if_integer()});
      }
      return out;
    }
  }
  out.push_back({0, size});
  return out;
}

// Reads one big-endian field of `width` bytes, keeping its low 32 bits.
bool field(BytesView& data, std::uint64_t width, std::uint32_t& value) {
  if (data.size() < width) return false;
  std::uint32_t v = 0;
  for (std::uint64_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
  data.remove_prefix(static_cast<std::size_t>(width));
  value = v;
  return true;
}

}  // namespace

Result<std::pair<xref::Xref, Dictionary>> decode_xref_stream(
    Stream& stream, parser::LoadBudget* budget, diagnostics::Diagnostics* diagnostics) {
  parser::LoadBudget local = parser::LoadBudget::for_file(stream.content.size());
  parser::LoadBudget& spend = budget != nullptr ? *budget : local;
  bool had_filter = stream.dict.has("Filter");
  if (auto warning = stream.decompress(spend.decode_limit()); warning && diagnostics != nullptr) {
    diagnostics->add(diagnostics::Severity::kWarning, "pdfweave::object", std::move(*warning));
  }
  if (had_filter && !stream.dict.has("Filter")) {
    parser::LoadBudget::take(spend.decoded_bytes, stream.content.size());
  }

  const Object* size = stream.dict.find("Size");
  if (size == nullptr || size->if_integer() == nullptr) {
    return std::unexpected(Error::xref(error::XrefError::Parse));
  }
  const Object* w = stream.dict.find("W");
  const Array* widths = w == nullptr ? nullptr : w->if_array();
  if (widths == nullptr || widths->size() < 3 ||
      !std::all_of(widths->begin(), widths->end(), [](const Object& o) {
        return o.if_integer() != nullptr && *o.if_integer() >= 0;
      })) {
    return std::unexpected(Error::xref(error::XrefError::Parse));
  }
  std::array<std::uint64_t, 3> width{};
  for (int i = 0; i < 3; ++i) width[i] = static_cast<std::uint64_t>(*(*widths)[i].if_integer());

  xref::Xref table;
  table.size = static_cast<std::uint32_t>(*size->if_integer());
  BytesView data = stream.content;
  for (const Subsection& sub : subsections(stream.dict, *size->if_integer())) {
    auto number = static_cast<std::uint32_t>(sub.first);
    for (std::int64_t i = 0; i < sub.count; ++i, ++number) {
      if (!parser::LoadBudget::take(spend.xref_entries, 1)) {
        if (diagnostics != nullptr) {
          diagnostics->add(diagnostics::Severity::kWarning, "pdfweave::reader",
                           fmt::format("cross-reference streams list more entries than this "
                                       "{}-byte file's budget of {}",
                                       spend.file_size,
                                       limits::xref_entry_budget_for(spend.file_size)));
        }
        return std::unexpected(Error::xref(error::XrefError::Parse));
      }
      std::uint32_t type = 1, second = 0, third = 0;
      if ((width[0] > 0 && !field(data, width[0], type)) || !field(data, width[1], second) ||
          !field(data, width[2], third)) {
        return std::unexpected(Error::io(error::IoError::unexpected_eof()));
      }
      if (type == 1) {
        table.insert(number, xref::Normal{second, static_cast<std::uint16_t>(third)});
      } else if (type == 2) {
        table.insert(number, xref::Compressed{second, static_cast<std::uint16_t>(third)});
      }
    }
  }
  stream.dict.remove("Length");
  stream.dict.remove("W");
  stream.dict.remove("Index");
  return std::make_pair(std::move(table), std::move(stream.dict));
}

}  // namespace pdfweave::parser_aux
