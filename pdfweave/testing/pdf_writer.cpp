#include "pdfweave/testing/pdf_writer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

namespace pdfweave::testing {

std::string ref(std::uint32_t number) { return fmt::format("{} 0 R", number); }

std::string ascii85(std::string_view data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = value << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    if (n == 4 && value == 0) {
      out += 'z';
      continue;
    }
    char digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    out.append(digits, n + 1);
    if (out.size() % 80 > 74) out += '\n';
  }
  return out + "~>";
}

std::string deflate(std::string_view data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

PdfWriter::PdfWriter(std::string_view version) {
  bytes = fmt::format("%PDF-{}\n%\xE2\xE3\xCF\xD3\n", version);
}

std::size_t PdfWriter::put(std::uint32_t number, std::string_view body, std::uint16_t generation) {
  std::size_t offset = bytes.size();
  offsets[number] = {offset, generation};
  next_ = std::max(next_, number + 1);
  bytes += fmt::format("{} {} obj\n{}\nendobj\n", number, generation, body);
  return offset;
}

std::size_t PdfWriter::put_stream(std::uint32_t number, std::string_view entries,
                                  std::string_view data) {
  return put(number,
             fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data));
}

void PdfWriter::raw(std::string_view text) { bytes += text; }

std::uint32_t PdfWriter::add(std::string_view body) {
  std::uint32_t number = next_;
  put(number, body);
  return number;
}

std::uint32_t PdfWriter::add_stream(std::string_view entries, std::string_view data) {
  std::uint32_t number = next_;
  put_stream(number, entries, data);
  return number;
}

std::uint32_t PdfWriter::add_deflated(std::string_view entries, std::string_view data) {
  return add_stream(fmt::format("{} /Filter /FlateDecode", entries), deflate(data));
}

std::uint32_t PdfWriter::add_object_stream(
    const std::vector<std::pair<std::uint32_t, std::string>>& members) {
  // The container's number comes after every member's.
  for (const auto& member : members) next_ = std::max(next_, member.first + 1);
  std::uint32_t container = reserve();
  std::string index, body;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [number, text] = members[i];
    index += fmt::format("{} {} ", number, body.size());
    body += text;
    body += '\n';
    members_[number] = {container, static_cast<std::uint16_t>(i)};
    next_ = std::max(next_, number + 1);
  }
  put_stream(container,
             fmt::format("/Type /ObjStm /N {} /First {} /Filter /FlateDecode", members.size(),
                         index.size()),
             deflate(index + body));
  return container;
}

std::size_t PdfWriter::finish(std::string_view entries, std::int64_t size) {
  std::size_t xref = bytes.size();
  std::uint32_t max = offsets.empty() ? 0 : offsets.rbegin()->first;
  bytes += fmt::format("xref\n0 {}\n", max + 1);
  for (std::uint32_t n = 0; n <= max; ++n) {
    auto it = offsets.find(n);
    if (it == offsets.end()) {
      bytes += "0000000000 65535 f \n";
    } else {
      bytes += fmt::format("{:010} {:05} n \n", it->second.first, it->second.second);
    }
  }
  bytes += fmt::format("trailer\n<< /Size {} {} >>\nstartxref\n{}\n%%EOF\n",
                       size >= 0 ? size : std::int64_t{max} + 1, entries, xref);
  offsets.clear();
  return xref;
}

std::size_t PdfWriter::finish_with_xref_stream(std::string_view entries) {
  std::uint32_t self = reserve();
  std::size_t xref = bytes.size();
  offsets[self] = {xref, 0};
  std::uint32_t max = self;
  if (!members_.empty()) max = std::max(max, members_.rbegin()->first);
  std::string rows;
  auto row = [&rows](int type, std::uint32_t second, std::uint16_t third) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>(second >> shift);
    rows += static_cast<char>(third >> 8);
    rows += static_cast<char>(third);
  };
  for (std::uint32_t n = 0; n <= max; ++n) {
    if (auto it = offsets.find(n); it != offsets.end()) {
      row(1, static_cast<std::uint32_t>(it->second.first), it->second.second);
    } else if (auto m = members_.find(n); m != members_.end()) {
      row(2, m->second.container, m->second.index);
    } else {
      row(0, 0, n == 0 ? 65535 : 0);
    }
  }
  std::string packed = deflate(rows);
  bytes += fmt::format(
      "{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] /Filter /FlateDecode /Length {} {} >>\n"
      "stream\n",
      self, max + 1, packed.size(), entries);
  bytes += packed;
  bytes += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref);
  offsets.clear();
  members_.clear();
  return xref;
}

std::string PdfWriter::build(std::uint32_t root, std::string_view extra) {
  finish(fmt::format("/Root {} {}", ref(root), extra));
  return bytes;
}

}  // namespace pdfweave::testing
