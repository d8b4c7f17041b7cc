/*
 * Decodes LZW data by rebuilding the encoder's string table while reading. Each code goes through
 * the same steps: check it against the table, add one entry made from the previous code, widen the
 * codes if due, then emit the string. Adding comes before emitting because a code may name the
 * very entry it creates.
 */
#include <cstdint>
#include <vector>

#include "pdfweave/filters/decoders.hpp"

namespace pdfweave::filters {
namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEnd = 257;
constexpr std::uint32_t kFirstFree = 258;
constexpr std::uint32_t kMaxCodes = 4096;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;

// Reads codes most significant bit first.
class BitReader {
 public:
  explicit BitReader(BytesView data) : data_(data) {}
  // At most 19 bits are pending (11 left over plus 8), so the older bits that pile up above them
  // in the buffer are harmless and the mask drops them. For example, bytes 80 0B at width 9 give
  // 0x800B >> 7 = 256, with 7 bits left for the next code.
  bool read(unsigned width, std::uint32_t& code) {
    while (bits_ < width) {
      if (pos_ >= data_.size()) return false;
      buffer_ = (buffer_ << 8) | static_cast<unsigned char>(data_[pos_++]);
      bits_ += 8;
    }
    bits_ -= width;
    code = static_cast<std::uint32_t>(buffer_ >> bits_) & ((1u << width) - 1);
    return true;
  }

 private:
  BytesView data_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned bits_ = 0;
};

// Each table entry is its prefix code and last byte, so the table stays small.
struct Entry {
  std::uint32_t prefix;
  std::uint16_t length;
  unsigned char last;
  unsigned char first;
};

class Table {
 public:
  Table() { reset(); }
  void reset() {
    entries_.resize(kFirstFree);
    for (std::uint32_t i = 0; i < 256; ++i) {
      entries_[i] = Entry{kMaxCodes, 1, static_cast<unsigned char>(i), static_cast<unsigned char>(i)};
    }
    // The two control codes hold places so that new entries start at 258; their length 0 adds no
    // bytes.
    entries_[kClear] = entries_[kEnd] = Entry{kMaxCodes, 0, 0, 0};
  }
  std::uint32_t next() const { return static_cast<std::uint32_t>(entries_.size()); }
  bool full() const { return entries_.size() >= kMaxCodes; }
  const Entry& operator[](std::uint32_t code) const { return entries_[code]; }
  void add(std::uint32_t prefix, unsigned char last) {
    const Entry& p = entries_[prefix];
    // The new entry is built from p before push_back can move the storage that p refers to.
    entries_.push_back(Entry{prefix, static_cast<std::uint16_t>(p.length + 1), last, p.first});
  }
  // Appends the bytes of `code`; when that would pass `limit`, appends what fits and fails.
  bool emit(std::uint32_t code, Bytes& out, std::uint64_t limit) const {
    const Entry& e = entries_[code];
    std::size_t start = out.size();
    out.resize(start + e.length);
    std::size_t pos = out.size();
    // Strings are linked from last byte to first, so they are written backwards into space sized
    // by the stored length; prefix kMaxCodes ends the walk.
    for (std::uint32_t c = code; c < kMaxCodes;) {
      const Entry& x = entries_[c];
      out[--pos] = static_cast<char>(x.last);
      c = x.prefix;
    }
    if (out.size() <= limit) return true;
    out.resize(static_cast<std::size_t>(limit));
    return false;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace

DecodeOutput lzw_decode(BytesView input, bool early_change, std::uint64_t limit) {
  DecodeOutput out;
  BitReader reader(input);
  Table table;
  unsigned width = kMinWidth;
  std::uint32_t previous = kMaxCodes;  // none
  const std::uint32_t early = early_change ? 1 : 0;
  std::uint32_t code = 0;
  while (true) {
    if (!reader.read(width, code)) {
      out.error = "LZW data ended before the end-of-data code";
      return out;
    }
    if (code == kClear) {
      table.reset();
      width = kMinWidth;
      previous = kMaxCodes;
      continue;
    }
    if (code == kEnd) return out;
    // The first code after the start or a clear has no previous string to extend, so it must be a
    // plain byte.
    if (previous == kMaxCodes) {
      if (code >= 256) {
        out.error = "invalid LZW code";
        return out;
      }
    } else if (code > table.next() || (code == table.next() && table.full())) {
      out.error = "invalid LZW code";
      return out;
    }
    // A full table stays as it is until the next clear code.
    if (previous != kMaxCodes && !table.full()) {
      // A code one past the table's end stands for the previous string plus its first byte.
      unsigned char first = code < table.next() ? table[code].first : table[previous].first;
      table.add(previous, first);
      // With early change the width becomes 10 once entry 510 is added (511 + 1 = 512), otherwise
      // once entry 511 is.
      if (table.next() + early >= (1u << width) && width < kMaxWidth) ++width;
    }
    if (!table.emit(code, out.bytes, limit)) {
      out.error = limit_error_text(limit);
      return out;
    }
    previous = code;
  }
}

}  // namespace pdfweave::filters
