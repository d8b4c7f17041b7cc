/*
 * Finds the glyph name of each code by following a CFF program's tables from the header to the
 * Encoding. One cursor is shared by all the table readers: the header and the three INDEXes are
 * read in sequence, then the offsets in the Top DICT say where to seek for the rest. The
 * CharStrings INDEX gives the glyph count, which bounds the charset; the charset gives each glyph
 * a string id, and the Encoding ties codes to glyphs. Readers return nothing when data runs out,
 * and the entry point turns that into an error text.
 */
#include "pdfglean/cff_encoding.hpp"

#include <optional>
#include <vector>

#include "pdfglean/cff_strings.hpp"
#include "pdfglean/encodings.hpp"

namespace pdfglean {
namespace {

using Error = std::unexpected<std::string>;

// A view of the program that never reads outside it: every read checks its bounds.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  bool seek(std::size_t at) {
    if (at > data_.size()) return false;
    pos_ = at;
    return true;
  }
  std::size_t pos() const { return pos_; }
  std::optional<std::uint32_t> card(int bytes) {
    // pos_ stays at or below the size, so this subtraction cannot wrap. A refused read leaves the
    // cursor where it was.
    if (bytes < 1 || bytes > 4 || data_.size() - pos_ < static_cast<std::size_t>(bytes))
      return std::nullopt;
    std::uint32_t v = 0;
    // Big-endian: the bytes 01 2C give 300.
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(data_[pos_++]);
    return v;
  }
  std::string_view data() const { return data_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// An INDEX at the cursor: its items as views; the cursor ends after it.
std::optional<std::vector<std::string_view>> read_index(Cursor& c) {
  auto count = c.card(2);
  if (!count) return std::nullopt;
  std::vector<std::string_view> items;
  // An empty INDEX is just its two count bytes, with no offset size or offsets after them.
  if (*count == 0) return items;
  auto off_size = c.card(1);
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  std::vector<std::uint32_t> offsets;
  // There is one offset more than there are items; the last one marks the end of the last item.
  for (std::uint32_t i = 0; i <= *count; ++i) {
    auto o = c.card(static_cast<int>(*off_size));
    if (!o || *o == 0) return std::nullopt;
    offsets.push_back(*o);
  }
  // Offsets count from 1, so the base is the byte before the item data. With a count of 2 at
  // position 0 and one-byte offsets 1, 4, 6, the offsets end at position 6 and the base is 5: the
  // items are bytes 6-8 and 9-10, and the cursor ends at 11.
  std::size_t base = c.pos() - 1;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Checking the end of each item is enough, because its start is not greater than its end.
    if (offsets[i + 1] < offsets[i] || base + offsets[i + 1] > c.data().size()) return std::nullopt;
    items.push_back(c.data().substr(base + offsets[i], offsets[i + 1] - offsets[i]));
  }
  if (!c.seek(base + offsets.back())) return std::nullopt;
  return items;
}

// The integer operands of the Top DICT's operators (escaped ones as 1200 + the second byte).
std::map<int, std::vector<double>> read_dict(std::string_view dict) {
  std::map<int, std::vector<double>> out;
  std::vector<double> operands;
  for (std::size_t i = 0; i < dict.size();) {
    auto b0 = static_cast<unsigned char>(dict[i]);
    // Bytes past the end read as 0, so an operand cut off by the end of the data still yields a
    // number and the loop ends.
    auto at = [&](std::size_t k) {
      return i + k < dict.size() ? static_cast<unsigned char>(dict[i + k]) : 0;
    };
    if (b0 <= 21) {
      int op = b0;
      if (b0 == 12) {
        op = 1200 + at(1);
        ++i;
      }
      ++i;
      // An operator follows its operands and takes all those gathered since the one before; a
      // repeated operator replaces its earlier entry. The clear gives the moved-from vector a
      // known empty state.
      out[op] = std::move(operands);
      operands.clear();
    } else if (b0 == 28) {
      operands.push_back(static_cast<std::int16_t>(at(1) << 8 | at(2)));
      i += 3;
    } else if (b0 == 29) {
      // The top byte is shifted as unsigned, then the whole is reinterpreted as signed, so FF FF
      // FF FE gives -2.
      operands.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(at(1)) << 24 |
                                                   at(2) << 16 | at(3) << 8 | at(4)));
      i += 5;
    } else if (b0 == 30) {  // a real: nibbles up to 0xF, its value is not needed here
      for (++i; i < dict.size(); ++i) {
        auto b = static_cast<unsigned char>(dict[i]);
        if ((b & 0x0F) == 0x0F || (b >> 4) == 0x0F) break;
      }
      ++i;
      // A 0 stands in for the real, so that the operator still sees the right number of operands.
      operands.push_back(0);
    } else if (b0 >= 32 && b0 <= 246) {
      // One byte covers -107 to 107; the two-byte forms below go on from there, 108 to 1131 and
      // -108 to -1131. For example, 247 followed by 0 is 108.
      operands.push_back(b0 - 139);
      ++i;
    } else if (b0 >= 247 && b0 <= 250) {
      operands.push_back((b0 - 247) * 256 + at(1) + 108);
      i += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      operands.push_back(-(b0 - 251) * 256 - at(1) - 108);
      i += 2;
    } else {
      ++i;  // reserved
    }
  }
  return out;
}

std::optional<std::size_t> offset_of(const std::map<int, std::vector<double>>& dict, int op) {
  auto it = dict.find(op);
  // The offset is the operator's last operand. Callers read a missing result as the default 0 for
  // the charset and the Encoding, but as an error for the CharStrings.
  if (it == dict.end() || it->second.empty() || it->second.back() < 0) return std::nullopt;
  return static_cast<std::size_t>(it->second.back());
}

// The string id of each glyph (index: glyph id) from the charset at `offset`.
std::optional<std::vector<std::uint32_t>> read_charset(Cursor& c, std::size_t offset,
                                                       std::size_t glyphs) {
  // Glyph 0 is .notdef with string id 0 and is not stored in the table, so reading starts at glyph
  // 1.
  std::vector<std::uint32_t> sids{0};
  if (offset == 0) {  // ISOAdobe: glyph i is string i
    for (std::uint32_t g = 1; g < glyphs && g < 229; ++g) sids.push_back(g);
    return sids;
  }
  if (offset <= 2 || !c.seek(offset)) return std::nullopt;  // the expert charsets
  auto format = c.card(1);
  if (!format) return std::nullopt;
  // The table holds no length of its own: it ends once every glyph has an id, which is why the
  // glyph count must be known first.
  while (sids.size() < glyphs) {
    if (*format == 0) {
      auto sid = c.card(2);
      if (!sid) return std::nullopt;
      sids.push_back(*sid);
      continue;
    }
    if (*format != 1 && *format != 2) return std::nullopt;
    auto first = c.card(2);
    auto left = c.card(*format == 1 ? 1 : 2);
    if (!first || !left) return std::nullopt;
    // The count excludes the first id, so first 34 with 2 left gives 34, 35 and 36. A range that
    // runs past the last glyph is cut there.
    for (std::uint32_t k = 0; k <= *left && sids.size() < glyphs; ++k) sids.push_back(*first + k);
  }
  return sids;
}

std::string name_of(std::uint32_t sid, const std::vector<std::string_view>& strings) {
  if (sid < cff::kStandardStringCount) return std::string(cff::kStandardStrings[sid]);
  // The program's own strings are numbered on from the standard ones: id 391 is strings[0]. An id
  // past both gives an empty name, which the callers skip.
  std::size_t own = sid - cff::kStandardStringCount;
  return own < strings.size() ? std::string(strings[own]) : std::string();
}

// The Encoding table at the cursor (format 0 or 1, and its supplements) into `out`.
std::expected<void, std::string> read_encoding(Cursor& c, const std::vector<std::uint32_t>& sids,
                                               const std::vector<std::string_view>& strings,
                                               std::map<uint32_t, std::string>& out) {
  auto format = c.card(1);
  if (!format) return Error("Encoding out of the data");
  auto name_glyph = [&](uint32_t code, std::size_t glyph) {
    // A range can run past code 255 (first 250 with 10 left reaches 260), and a table can list
    // more glyphs than the charset names; such entries are passed over while the glyph count still
    // advances.
    if (code < 256 && glyph < sids.size()) {
      std::string name = name_of(sids[glyph], strings);
      if (!name.empty() && name != ".notdef") out.insert_or_assign(code, std::move(name));
    }
  };
  // Codes are listed in glyph order from glyph 1, as glyph 0 has no entry.
  std::size_t glyph = 1;
  // The low seven bits choose the format; the high bit says that supplements follow the table.
  if ((*format & 0x7F) == 0) {
    auto count = c.card(1);
    if (!count) return Error("Encoding out of the data");
    for (uint32_t k = 0; k < *count; ++k) {
      auto code = c.card(1);
      if (!code) return Error("Encoding out of the data");
      name_glyph(*code, glyph++);
    }
  } else if ((*format & 0x7F) == 1) {
    auto ranges = c.card(1);
    if (!ranges) return Error("Encoding out of the data");
    for (uint32_t r = 0; r < *ranges; ++r) {
      auto first = c.card(1), left = c.card(1);
      if (!first || !left) return Error("Encoding out of the data");
      for (uint32_t k = 0; k <= *left; ++k) name_glyph(*first + k, glyph++);
    }
  } else {
    return Error("unknown CFF encoding format");
  }
  if (*format & 0x80) {
    auto count = c.card(1);
    for (uint32_t k = 0; count && k < *count; ++k) {
      auto code = c.card(1), sid = c.card(2);
      if (!code || !sid) return Error("Encoding supplements out of the data");
      std::string name = name_of(*sid, strings);
      // A supplement gives a code its string id directly, without the charset, and replaces a name
      // the main table gave that code.
      if (!name.empty()) out.insert_or_assign(*code, std::move(name));
    }
  }
  return {};
}

}  // namespace

std::expected<std::map<uint32_t, std::string>, std::string> read_cff_encoding(
    std::string_view program) {
  Cursor c(program);
  auto major = c.card(1), minor = c.card(1), header = c.card(1);
  // The third byte is the header's size, and seeking to it lands on the first INDEX whatever else
  // the header holds.
  if (!major || !minor || !header || *major != 1 || !c.seek(*header)) return Error("no CFF header");
  // The INDEXes lie back to back with no offsets pointing to them, so each must be read, in this
  // order, to find the next. The names serve no other purpose here.
  auto names = read_index(c);
  auto tops = read_index(c);
  auto strings = read_index(c);
  if (!names || !tops || !strings || tops->empty()) return Error("CFF indexes out of the data");
  auto top = read_dict(tops->front());
  // 1230 is the escaped operator 12 30, which marks a CID-keyed font.
  if (top.contains(1230)) return Error("a CID-keyed CFF font has no encoding");
  std::map<uint32_t, std::string> out;
  std::size_t encoding = offset_of(top, 16).value_or(0);
  if (encoding == 0) {
    for (uint32_t code = 0; code < 256; ++code)
      if (!STANDARD_ENCODING[code].empty()) out.emplace(code, STANDARD_ENCODING[code]);
    return out;
  }
  if (encoding == 1) return Error("the expert encoding is not read");
  auto charstrings_at = offset_of(top, 17);
  if (!charstrings_at || !c.seek(*charstrings_at)) return Error("no CharStrings");
  auto charstrings = read_index(c);
  if (!charstrings) return Error("CharStrings out of the data");
  auto sids = read_charset(c, offset_of(top, 15).value_or(0), charstrings->size());
  if (!sids) return Error("charset out of the data");
  // Reading the charset may have moved the cursor, so the Encoding needs its own seek from the
  // start of the program.
  if (!c.seek(encoding)) return Error("Encoding out of the data");
  if (auto r = read_encoding(c, *sids, *strings, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace pdfglean
