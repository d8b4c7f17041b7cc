#pragma once
// Byte-level recognisers of the PDF syntax (the tokenizer layer under the parser). Each takes
// the remaining input by reference: on success it consumes what it matched, on failure it leaves
// the input untouched. Nothing reads outside the given view.

#include <cstdint>
#include <optional>
#include <string_view>

#include "pdfweave/fwd.hpp"

namespace pdfweave::lexer {

/// NUL, HT, LF, FF, CR, SP.
constexpr bool is_white(unsigned char c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
/// ( ) < > [ ] { } / %
constexpr bool is_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}
/// Neither white space, nor a delimiter, nor '#'.
constexpr bool is_name_regular(unsigned char c) {
  return !is_white(c) && !is_delimiter(c) && c != '#';
}
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(unsigned char c) {
  return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

inline unsigned char peek(BytesView in) { return static_cast<unsigned char>(in.front()); }

/// Matches `word` exactly (no boundary check).
bool keyword(BytesView& in, std::string_view word);
/// CR LF, LF or CR (CR LF tried first).
bool eol(BytesView& in);
/// "%", bytes other than CR and LF, then an end of line (which must be present).
bool comment(BytesView& in);
/// Zero or more runs of white space and comments.
void space(BytesView& in);
/// Zero or more PDF white-space bytes (no comments).
void white(BytesView& in);

/// One or more digits as an unsigned value; fails past the type's range.
std::optional<std::uint64_t> digits_u64(BytesView& in);
std::optional<std::uint32_t> digits_u32(BytesView& in);
std::optional<std::uint16_t> digits_u16(BytesView& in);

/// An optional sign and one or more digits, as a 64-bit signed value (out of range fails).
std::optional<std::int64_t> integer(BytesView& in);
/// An optional sign, then digits "." digits* or "." digits+ (no exponent), as a 32-bit float.
std::optional<float> real(BytesView& in);
/// An optional sign and digits (not followed by ".") whose value does not fit a 64-bit signed
/// integer, as a 32-bit float (infinite past its range); fails for any other text.
std::optional<float> integer_out_of_range(BytesView& in);
/// "/" and the name's bytes with "#xx" escapes resolved.
std::optional<Bytes> name(BytesView& in);
/// "(" body ")" with escapes resolved; at most 100 levels of nested parentheses.
std::optional<Bytes> literal_string(BytesView& in);
/// "<" hexadecimal digits (white space between) ">"; an odd count pads with 0.
std::optional<Bytes> hex_string(BytesView& in);

}  // namespace pdfweave::lexer
