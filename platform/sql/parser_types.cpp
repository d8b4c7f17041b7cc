// Data types of CAST targets, "::" casts and typed strings.

#include <charconv>

#include "platform/sql/parser_internal.hpp"

namespace platform::sql::internal {

namespace {

using Kind = DataType::Kind;

// Two kinds per name, because UNSIGNED comes after the name and its optional length: INT(11)
// UNSIGNED gives kUnsignedInt with length 11.
struct IntegerName {
  const char* name;
  Kind kind;
  Kind unsigned_kind;
};

constexpr IntegerName kIntegers[] = {
    {"TINYINT", Kind::kTinyInt, Kind::kUnsignedTinyInt},
    {"SMALLINT", Kind::kSmallInt, Kind::kUnsignedSmallInt},
    {"MEDIUMINT", Kind::kMediumInt, Kind::kUnsignedMediumInt},
    {"INT", Kind::kInt, Kind::kUnsignedInt},
    {"INTEGER", Kind::kInteger, Kind::kUnsignedInteger},
    {"BIGINT", Kind::kBigInt, Kind::kUnsignedBigInt},
};

struct PlainName {
  const char* name;
  Kind kind;
  // Where this is false, data_type leaves a following parenthesis unread, so for TEXT(5) it stops
  // after TEXT.
  bool has_length;
};

constexpr PlainName kPlain[] = {
    {"INT2", Kind::kInt2, true},          {"INT4", Kind::kInt4, true},
    {"INT8", Kind::kInt8, true},          {"FLOAT", Kind::kFloat, true},
    {"FLOAT4", Kind::kFloat4, false},     {"FLOAT8", Kind::kFloat8, false},
    {"REAL", Kind::kReal, false},         {"BOOLEAN", Kind::kBoolean, false},
    {"BOOL", Kind::kBool, false},         {"STRING", Kind::kString, true},
    {"VARCHAR", Kind::kVarchar, true},    {"TEXT", Kind::kText, false},
    {"BINARY", Kind::kBinary, true},      {"VARBINARY", Kind::kVarbinary, true},
    {"BLOB", Kind::kBlob, true},          {"BYTEA", Kind::kBytea, false},
    {"DATE", Kind::kDate, false},         {"DATETIME", Kind::kDatetime, true},
    {"INTERVAL", Kind::kInterval, false}, {"JSON", Kind::kJson, false},
    {"UUID", Kind::kUuid, false},
};

}  // namespace

// On failure the token stays unread, and the error names it.
Result<std::uint64_t> Parser::unsigned_number() {
  const Token& t = peek();
  std::uint64_t value = 0;
  if (t.kind == TokenKind::kNumber) {
    const char* end = t.text.data() + t.text.size();
    const auto [ptr, ec] = std::from_chars(t.text.data(), end, value);
    // from_chars stops at the first character it cannot use, so the test ptr == end refuses 2.5
    // and 1e10, which would otherwise pass as 2 and 1. A value above 2^64 - 1 sets ec and ends in
    // the same error.
    if (ec == std::errc() && ptr == end) {
      next();
      return value;
    }
  }
  return expected("a non-negative integer", t);
}

// Keeps a missing length apart from a bad one: VARCHAR gives an empty optional and reads nothing,
// VARCHAR(20) gives 20, and VARCHAR() is an error because a number must follow the parenthesis.
Result<std::optional<std::uint64_t>> Parser::optional_length() {
  if (!take(TokenKind::kLParen)) return std::optional<std::uint64_t>();
  auto n = unsigned_number();
  if (!n) return std::unexpected(std::move(n).error());
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return std::optional<std::uint64_t>(*n);
}

namespace {

// (p) or (p, s); a scale may be negative.
Result<ExactNumberInfo> exact_number(Parser& p) {
  ExactNumberInfo info;
  if (!p.take(TokenKind::kLParen)) return info;
  auto precision = p.unsigned_number();
  if (!precision) return std::unexpected(std::move(precision).error());
  info.kind = ExactNumberInfo::Kind::kPrecision;
  info.precision = *precision;
  if (p.take(TokenKind::kComma)) {
    const bool negative = p.take(TokenKind::kMinus);
    auto scale = p.unsigned_number();
    if (!scale) return std::unexpected(std::move(scale).error());
    // The minus sign is a token of its own, so only the magnitude is checked. Up to INT64_MAX,
    // both the cast and the negation below fit into int64_t.
    if (*scale > static_cast<std::uint64_t>(INT64_MAX)) {
      return p.error_here("decimal scale out of range");
    }
    info.kind = ExactNumberInfo::Kind::kPrecisionAndScale;
    info.scale = negative ? -static_cast<std::int64_t>(*scale) : static_cast<std::int64_t>(*scale);
  }
  if (auto r = p.expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return info;
}

TimezoneInfo time_zone(Parser& p) {
  // All three words are checked before any is consumed, so a WITH that begins something else stays
  // for the caller. rewind is used here to move forward, past the three words.
  if (p.peek_keyword("WITH") && p.peek_keyword("TIME", 1) && p.peek_keyword("ZONE", 2)) {
    p.rewind(p.index() + 3);
    return TimezoneInfo::kWithTimeZone;
  }
  if (p.peek_keyword("WITHOUT") && p.peek_keyword("TIME", 1) && p.peek_keyword("ZONE", 2)) {
    p.rewind(p.index() + 3);
    return TimezoneInfo::kWithoutTimeZone;
  }
  return TimezoneInfo::kNone;
}

}  // namespace

// Reads the name first and then tries the type families in turn. Once known is set, later branches
// cannot claim the name, and a name that matches no family becomes a custom type. After an error
// the tokens read so far stay consumed.
Result<DataType> Parser::data_type() {
  const Token& t = peek();
  if (t.kind != TokenKind::kWord) return expected("a data type name", t);
  next();
  DataType type;
  bool known = false;
  for (const auto& i : kIntegers) {
    if (!t.is_keyword(i.name)) continue;
    auto len = optional_length();
    if (!len) return std::unexpected(std::move(len).error());
    type.length = *len;
    type.kind = take_keyword("UNSIGNED") ? i.unsigned_kind : i.kind;
    known = true;
  }
  for (const auto& p : kPlain) {
    if (known || !t.is_keyword(p.name)) continue;
    type.kind = p.kind;
    if (p.has_length) {
      auto len = optional_length();
      if (!len) return std::unexpected(std::move(len).error());
      type.length = *len;
    }
    known = true;
  }
  if (!known && t.is_keyword("DOUBLE")) {
    type.kind = take_keyword("PRECISION") ? Kind::kDoublePrecision : Kind::kDouble;
    known = true;
  }
  if (!known && (t.is_keyword("CHAR") || t.is_keyword("CHARACTER"))) {
    // VARYING stands between the name and the parenthesis, so it must be taken before the length.
    // CHARACTER VARYING(20) gives the same kind and length as VARCHAR(20).
    type.kind = take_keyword("VARYING") ? Kind::kVarchar : Kind::kChar;
    auto len = optional_length();
    if (!len) return std::unexpected(std::move(len).error());
    type.length = *len;
    known = true;
  }
  if (!known && (t.is_keyword("TIME") || t.is_keyword("TIMESTAMP"))) {
    type.kind = t.is_keyword("TIME") ? Kind::kTime : Kind::kTimestamp;
    auto len = optional_length();
    if (!len) return std::unexpected(std::move(len).error());
    type.length = *len;
    type.timezone = time_zone(*this);
    known = true;
  }
  if (!known && t.is_keyword("TIMESTAMPTZ")) {
    type.kind = Kind::kTimestamp;
    // The zone is part of the name, so time_zone is not called; kTz keeps this spelling distinct
    // from TIMESTAMP WITH TIME ZONE.
    type.timezone = TimezoneInfo::kTz;
    auto len = optional_length();
    if (!len) return std::unexpected(std::move(len).error());
    type.length = *len;
    known = true;
  }
  if (!known && (t.is_keyword("DECIMAL") || t.is_keyword("DEC") || t.is_keyword("NUMERIC"))) {
    type.kind = t.is_keyword("NUMERIC") ? Kind::kNumeric : Kind::kDecimal;
    auto info = exact_number(*this);
    if (!info) return std::unexpected(std::move(info).error());
    type.number = *info;
    known = true;
  }
  if (!known && t.is_keyword("ARRAY")) {
    type.kind = Kind::kArray;
    // A bare ARRAY is accepted and leaves element null. The element goes through this same method,
    // so it may have a suffix of its own, as in ARRAY<INT[]>.
    if (take(TokenKind::kLt)) {
      auto element = data_type();
      if (!element) return element;
      type.element = std::make_shared<DataType>(std::move(*element));
      if (auto r = expect(TokenKind::kGt, ">"); !r) return std::unexpected(std::move(r).error());
    }
    known = true;
  }
  if (!known) {
    type.kind = Kind::kCustom;
    type.custom_name.push_back(t.text);
    // A period is consumed only when a word follows it, so a period before anything else is left
    // for the caller.
    while (peek().kind == TokenKind::kPeriod && peek(1).kind == TokenKind::kWord) {
      next();
      type.custom_name.push_back(next().text);
    }
    if (take(TokenKind::kLParen)) {
      while (!take(TokenKind::kRParen)) {
        // The loop condition is met only by a closing parenthesis, so an unclosed list has to be
        // ended here.
        if (at_end()) return expected(")", peek());
        const Token& m = next();
        if (m.kind != TokenKind::kComma) type.modifiers.push_back(render(m));
      }
    }
  }
  // Each [] wraps the type read so far, so INT[][] is an array of arrays of INT. The closing
  // bracket must follow at once: in x::int[1] the opening bracket stays unread.
  while (peek().kind == TokenKind::kLBracket && peek(1).kind == TokenKind::kRBracket) {
    index_ += 2;
    DataType array;
    array.kind = Kind::kArray;
    array.element = std::make_shared<DataType>(std::move(type));
    type = std::move(array);
  }
  return type;
}

}  // namespace platform::sql::internal
