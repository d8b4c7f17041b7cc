/*
 * Reads the small tokens of PDF syntax from the front of a byte view. Each public reader takes the
 * view by reference and moves it past what it read. One that fails leaves the view where it was,
 * so a caller can try one reader after another at the same place. Readers that may fail halfway
 * therefore work on a copy or a count and move the view at the end.
 */
#include "pdfweave/lexer.hpp"

#include <charconv>
#include <limits>

namespace pdfweave::lexer {
namespace {

// Bounds the recursion of string_body: up to 100 levels of parentheses inside the outer pair are
// read, and one more fails the string.
constexpr int kStringNesting = 100;

bool is_octal(unsigned char c) { return c >= '0' && c <= '7'; }

// The escape after a backslash; false when the input ends there.
bool escape(BytesView& in, Bytes& out) {
  if (in.empty()) return false;
  unsigned char c = peek(in);
  if (is_octal(c)) {
    unsigned value = 0;
    std::size_t n = 0;
    // Takes one to three octal digits, and the mask below keeps the low byte: \501 is 321, which
    // gives 65, 'A'.
    while (n < 3 && n < in.size() && is_octal(static_cast<unsigned char>(in[n]))) {
      value = value * 8 + (in[n] - '0');
      ++n;
    }
    in.remove_prefix(n);
    out.push_back(static_cast<char>(value & 0xFF));
    return true;
  }
  // Tested before the byte is dropped, so that CR LF goes as one line break.
  if (eol(in)) return true;  // line continuation
  in.remove_prefix(1);
  switch (c) {
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    // An unknown escape loses just its backslash, which also covers \(, \) and \\.
    default: out.push_back(static_cast<char>(c));
  }
  return true;
}

// The body of a literal string up to (not including) its closing parenthesis.
bool string_body(BytesView& in, Bytes& out, int budget) {
  while (!in.empty()) {
    unsigned char c = peek(in);
    if (c == '\\') {
      BytesView rest = in.substr(1);
      if (!escape(rest, out)) return false;  // the input ends after the backslash
      in = rest;
    } else if (c == '\r' || c == '\n') {
      BytesView before = in;
      eol(in);
      // The break is kept byte for byte; the difference in size tells whether eol took one byte or
      // two.
      out.append(before.substr(0, before.size() - in.size()));
    } else if (c == '(') {
      if (budget <= 0) return false;
      BytesView rest = in.substr(1);
      Bytes inner;
      if (!string_body(rest, inner, budget - 1)) return false;
      if (rest.empty() || peek(rest) != ')') return false;
      out.push_back('(');
      out += inner;
      out.push_back(')');
      in = rest.substr(1);
    } else if (c == ')') {
      return true;
    } else {
      // Copies a run of plain bytes at once. The first byte has already failed all the tests
      // above, so n is at least 1 and the loop moves on.
      std::size_t n = 0;
      while (n < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[n]);
        if (b == '\\' || b == '\r' || b == '\n' || b == '(' || b == ')') break;
        ++n;
      }
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return true;
}

}  // namespace

// What follows the word is not looked at: "true" also matches the start of "trueish".
bool keyword(BytesView& in, std::string_view word) {
  if (!in.starts_with(word)) return false;
  in.remove_prefix(word.size());
  return true;
}

bool eol(BytesView& in) {
  // CR LF is tested first, or it would count as two line breaks.
  if (in.starts_with("\r\n")) {
    in.remove_prefix(2);
    return true;
  }
  if (!in.empty() && (in.front() == '\n' || in.front() == '\r')) {
    in.remove_prefix(1);
    return true;
  }
  return false;
}

bool comment(BytesView& in) {
  if (in.empty() || in.front() != '%') return false;
  std::size_t n = in.find_first_of("\r\n");
  // A comment with no line end is not consumed, so space stops in front of its '%'.
  if (n == BytesView::npos) return false;
  BytesView rest = in.substr(n);
  eol(rest);
  in = rest;
  return true;
}

void white(BytesView& in) {
  std::size_t n = 0;
  while (n < in.size() && is_white(static_cast<unsigned char>(in[n]))) ++n;
  in.remove_prefix(n);
}

void space(BytesView& in) {
  while (!in.empty()) {
    if (is_white(peek(in))) {
      white(in);
    } else if (!comment(in)) {
      return;
    }
  }
}

std::optional<std::uint64_t> digits_u64(BytesView& in) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (n < in.size() && is_digit(static_cast<unsigned char>(in[n]))) {
    unsigned d = static_cast<unsigned char>(in[n]) - '0';
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // gives exactly the maximum and passes, while 6 is refused.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
    ++n;
  }
  if (n == 0) return std::nullopt;
  in.remove_prefix(n);
  return value;
}

std::optional<std::uint32_t> digits_u32(BytesView& in) {
  // Reads from a copy, so a number too large for the type leaves the view unmoved.
  BytesView rest = in;
  auto v = digits_u64(rest);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  in = rest;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint16_t> digits_u16(BytesView& in) {
  BytesView rest = in;
  auto v = digits_u64(rest);
  if (!v || *v > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  in = rest;
  return static_cast<std::uint16_t>(*v);
}

// A point after the digits is not checked: from "12.5" this reads 12 and leaves ".5", so real has
// to be tried first where both may occur. A value outside 64 bits fails and can then be read by
// integer_out_of_range.
std::optional<std::int64_t> integer(BytesView& in) {
  std::size_t n = 0;
  bool plus = false;
  if (n < in.size() && (in[n] == '+' || in[n] == '-')) {
    plus = in[n] == '+';
    ++n;
  }
  std::size_t digits_start = n;
  while (n < in.size() && is_digit(static_cast<unsigned char>(in[n]))) ++n;
  if (n == digits_start) return std::nullopt;
  std::int64_t value = 0;
  // from_chars accepts a leading '-' but no '+', so a plus is cut off: "+17" is parsed as "17"
  // while all three bytes are consumed.
  BytesView text = in.substr(plus ? 1 : 0, plus ? n - 1 : n);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  in.remove_prefix(n);
  return value;
}

std::optional<float> real(BytesView& in) {
  std::size_t n = 0;
  bool negative = false, plus = false;
  if (n < in.size() && (in[n] == '+' || in[n] == '-')) {
    negative = in[n] == '-';
    plus = in[n] == '+';
    ++n;
  }
  std::size_t int_start = n;
  while (n < in.size() && is_digit(static_cast<unsigned char>(in[n]))) ++n;
  std::size_t int_digits = n - int_start;
  // The point is required, and so is a digit on at least one side: "5." and ".5" are read, "5" and
  // "." are not.
  if (n >= in.size() || in[n] != '.') return std::nullopt;
  ++n;
  std::size_t frac_start = n;
  while (n < in.size() && is_digit(static_cast<unsigned char>(in[n]))) ++n;
  if (int_digits == 0 && n == frac_start) return std::nullopt;
  BytesView text = in.substr(plus ? 1 : 0, plus ? n - 1 : n);
  float value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a float: huge when the integer part is not zero, else tiny.
    BytesView int_part = in.substr(int_start, int_digits);
    bool huge = int_part.find_first_not_of('0') != BytesView::npos;
    value = huge ? std::numeric_limits<float>::infinity() : 0.0f;
    // from_chars sets no value when out of range, so the sign is put back here; otherwise it comes
    // with the parsed text.
    if (negative) value = -value;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  in.remove_prefix(n);
  return value;
}

// Takes the integers that integer refuses for their size and gives the nearest float:
// 9223372036854775808, one above the 64-bit maximum, becomes about 9.22e18.
std::optional<float> integer_out_of_range(BytesView& in) {
  BytesView rest = in;
  if (integer(rest)) return std::nullopt;
  std::size_t n = 0;
  bool negative = false;
  if (n < in.size() && (in[n] == '+' || in[n] == '-')) {
    negative = in[n] == '-';
    ++n;
  }
  std::size_t digits_start = n;
  while (n < in.size() && is_digit(static_cast<unsigned char>(in[n]))) ++n;
  // Digits followed by a point are left for real.
  if (n == digits_start || (n < in.size() && in[n] == '.')) return std::nullopt;
  BytesView digits = in.substr(digits_start, n - digits_start);
  float value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The text is digits alone, so out of range can just mean too large, as with a 1 and forty
    // zeros.
    value = std::numeric_limits<float>::infinity();
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  in.remove_prefix(n);
  return negative ? -value : value;
}

// A lone '/' is a valid, empty name. "/A#42C" gives "ABC"; a '#' without two hexadecimal digits
// after it ends the name.
std::optional<Bytes> name(BytesView& in) {
  if (in.empty() || in.front() != '/') return std::nullopt;
  Bytes out;
  std::size_t n = 1;
  while (n < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[n]);
    if (is_name_regular(c)) {
      out.push_back(static_cast<char>(c));
      ++n;
    } else if (c == '#' && n + 2 < in.size() &&
               is_hex_digit(static_cast<unsigned char>(in[n + 1])) &&
               is_hex_digit(static_cast<unsigned char>(in[n + 2]))) {
      // Reached when is_name_regular refuses '#', so that test and this branch belong together.
      out.push_back(static_cast<char>(hex_value(in[n + 1]) * 16 + hex_value(in[n + 2])));
      n += 3;
    } else {
      break;
    }
  }
  in.remove_prefix(n);
  return out;
}

std::optional<Bytes> literal_string(BytesView& in) {
  if (in.empty() || in.front() != '(') return std::nullopt;
  BytesView rest = in.substr(1);
  Bytes out;
  if (!string_body(rest, out, kStringNesting)) return std::nullopt;
  // string_body also succeeds at the end of the input, so the closing parenthesis is checked here.
  if (rest.empty() || rest.front() != ')') return std::nullopt;
  in = rest.substr(1);
  return out;
}

// Unlike the stream filter, any fault fails the whole string and nothing decoded is kept.
std::optional<Bytes> hex_string(BytesView& in) {
  if (in.empty() || in.front() != '<') return std::nullopt;
  std::size_t n = 1;
  Bytes out;
  int high = -1;
  while (true) {
    while (n < in.size() && is_white(static_cast<unsigned char>(in[n]))) ++n;
    if (n >= in.size()) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(in[n]);
    if (c == '>') break;
    if (!is_hex_digit(c)) return std::nullopt;
    if (high < 0) {
      high = hex_value(c);
    } else {
      out.push_back(static_cast<char>(high * 16 + hex_value(c)));
      high = -1;
    }
    ++n;
  }
  // An odd last digit is the high half of a byte: "<41 5>" gives 0x41 and 0x50.
  if (high >= 0) out.push_back(static_cast<char>(high * 16));
  in.remove_prefix(n + 1);
  return out;
}

}  // namespace pdfweave::lexer
