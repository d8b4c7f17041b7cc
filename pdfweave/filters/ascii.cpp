// The text and run-length filters: ASCIIHexDecode, ASCII85Decode and RunLengthDecode. Like the
// decompressors they keep what was decoded before damaged data and report the fault beside it.
#include <fmt/format.h>

#include "pdfweave/filters/decoders.hpp"
#include "pdfweave/lexer.hpp"

namespace pdfweave::filters {
namespace {

// Appends `byte` unless the output is at `limit`; false (with the limit's error) when full.
bool put(DecodeOutput& out, char byte, std::uint64_t limit) {
  if (out.bytes.size() >= limit) {
    out.error = limit_error_text(limit);
    return false;
  }
  out.bytes.push_back(byte);
  return true;
}

}  // namespace

DecodeOutput ascii_hex_decode(BytesView input, std::uint64_t limit) {
  DecodeOutput out;
  out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, input.size() / 2)));
  int high = -1;
  std::size_t i = 0;
  for (; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    if (lexer::is_white(c)) continue;
    if (c == '>') break;
    if (!lexer::is_hex_digit(c)) {
      out.error =
          fmt::format("ASCIIHexDecode: byte 0x{:02X} at {} is not a hexadecimal digit", c, i);
      return out;
    }
    if (high < 0) {
      high = lexer::hex_value(c);
    } else {
      if (!put(out, static_cast<char>(high << 4 | lexer::hex_value(c)), limit)) return out;
      high = -1;
    }
  }
  // An odd digit count ends in a half byte whose low digit is 0.
  if (high >= 0) put(out, static_cast<char>(high << 4), limit);
  if (i == input.size() && !out.error) out.error = "ASCIIHexDecode: data ends without '>'";
  return out;
}

DecodeOutput ascii85_decode(BytesView input, std::uint64_t limit) {
  DecodeOutput out;
  out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, input.size())));
  std::uint32_t group[5];
  int n = 0;
  auto flush = [&](int count) {
    // A final group of `count` digits (2 to 5) pads with 'u' and yields count - 1 bytes.
    std::uint64_t value = 0;
    for (int k = 0; k < 5; ++k) value = value * 85 + (k < count ? group[k] : 84);
    if (value > 0xFFFFFFFFu) {
      out.error = "ASCII85Decode: a group exceeds 2^32";
      return false;
    }
    for (int k = 0; k < count - 1; ++k) {
      if (!put(out, static_cast<char>(value >> (24 - 8 * k)), limit)) return false;
    }
    return true;
  };
  std::size_t i = 0;
  // An optional "<~" prefix, which some writers add.
  if (input.starts_with("<~")) i = 2;
  for (; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    if (lexer::is_white(c)) continue;
    if (c == '~') break;
    if (c == 'z' && n == 0) {
      for (int k = 0; k < 4; ++k)
        if (!put(out, 0, limit)) return out;
      continue;
    }
    if (c < '!' || c > 'u') {
      out.error = fmt::format("ASCII85Decode: byte 0x{:02X} at {} is not a base-85 digit", c, i);
      return out;
    }
    group[n++] = c - '!';
    if (n == 5) {
      if (!flush(5)) return out;
      n = 0;
    }
  }
  if (n == 1) {
    out.error = "ASCII85Decode: a final group of one digit";
  } else if (n > 1) {
    if (!flush(n)) return out;
  }
  if (i == input.size() && !out.error) out.error = "ASCII85Decode: data ends without '~>'";
  return out;
}

DecodeOutput run_length_decode(BytesView input, std::uint64_t limit) {
  DecodeOutput out;
  std::size_t i = 0;
  while (i < input.size()) {
    auto length = static_cast<unsigned char>(input[i++]);
    if (length == 128) return out;  // end of data
    if (length < 128) {
      std::size_t count = std::size_t{length} + 1;
      if (input.size() - i < count) {
        out.error = "RunLengthDecode: a literal run ends early";
        count = input.size() - i;
      }
      for (std::size_t k = 0; k < count; ++k)
        if (!put(out, input[i + k], limit)) return out;
      i += count;
      if (out.error) return out;
    } else {
      if (i == input.size()) {
        out.error = "RunLengthDecode: a repeated run ends early";
        return out;
      }
      char byte = input[i++];
      for (int k = 0; k < 257 - length; ++k)
        if (!put(out, byte, limit)) return out;
    }
  }
  out.error = "RunLengthDecode: data ends without its end marker";
  return out;
}

}  // namespace pdfweave::filters
