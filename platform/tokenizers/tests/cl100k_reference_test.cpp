// The encoder against a straightforward one on generated text: the encoding's pattern run by
// ICU's regular-expression engine, pieces cut where the encoder cuts them, and each piece's
// bytes merged one pair at a time, lowest rank first (the leftmost of equal ranks).
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/utf8.hpp"
#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tests/generated_text.hpp"

namespace {

using platform::tokenizers::Cl100k;
using namespace platform::tokenizers::testing;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kPieceLimit = 4096;

const Cl100k& encoder() {
  static const Cl100k instance = *Cl100k::load();
  return instance;
}

// Token bytes to rank, from the encoder's own decoder.
const std::unordered_map<std::string, std::uint32_t>& ranks() {
  static const auto table = [] {
    std::unordered_map<std::string, std::uint32_t> t;
    for (std::uint32_t r = 0; r < encoder().rank_count(); ++r)
      t.emplace(std::string(*encoder().decode_token(r)), r);
    return t;
  }();
  return table;
}

std::uint32_t rank_of(std::string_view bytes) {
  auto it = ranks().find(std::string(bytes));
  return it == ranks().end() ? kNone : it->second;
}

// The published pattern, with \s spelled as White_Space (ICU's \s is narrower).
const char16_t* const kPattern =
    u"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}"
    u"| ?[^\\p{White_Space}\\p{L}\\p{N}]+[\\r\\n]*|\\p{White_Space}*[\\r\\n]+"
    u"|\\p{White_Space}+(?!\\P{White_Space})|\\p{White_Space}+";

// UTF-16 of a text, each invalid byte a U+FFFD of its own (as the encoder reads it), with the
// unit index of every character's first byte and the byte offset of every unit.
struct Utf16 {
  icu::UnicodeString units;
  std::vector<std::int32_t> unit_at;  // by byte offset (characters' first bytes and the end)
  std::vector<std::size_t> byte_at;   // by unit index, and the end
};

Utf16 to_utf16(std::string_view text) {
  Utf16 u;
  u.unit_at.assign(text.size() + 1, -1);
  for (std::size_t at = 0; at < text.size();) {
    const auto d = platform::text::decode_utf8(text, at);
    const std::size_t len = d.valid ? d.length : 1;
    u.unit_at[at] = u.units.length();
    u.units.append(static_cast<UChar32>(d.valid ? d.value : 0xFFFD));
    while (u.byte_at.size() < static_cast<std::size_t>(u.units.length())) u.byte_at.push_back(at);
    at += len;
  }
  u.unit_at[text.size()] = u.units.length();
  u.byte_at.push_back(text.size());
  return u;
}

std::vector<std::string_view> reference_pieces(std::string_view text) {
  const Utf16 u = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(icu::UnicodeString(kPattern), u.units, 0, status);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size() && U_SUCCESS(status);) {
    // Where the encoder ends a piece at the latest: 4096 bytes on, moved back to a character.
    std::size_t limit = std::min(text.size(), at + kPieceLimit);
    while (limit < text.size() && limit > at + 1 &&
           (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
      --limit;
    }
    matcher.region(u.unit_at[at], u.unit_at[limit], status);
    if (!matcher.lookingAt(status)) break;
    const std::size_t end = u.byte_at[static_cast<std::size_t>(matcher.end(status))];
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return pieces;
}

// The lowest-ranked adjacent pair merges first, one merge at a time.
void reference_merge(std::string_view piece, std::vector<std::uint32_t>& out) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i <= piece.size(); ++i) starts.push_back(i);
  const auto pair_rank = [&](std::size_t i) {
    return i + 2 < starts.size() ? rank_of(piece.substr(starts[i], starts[i + 2] - starts[i]))
                                 : kNone;
  };
  std::vector<std::uint32_t> pairs;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) pairs.push_back(pair_rank(i));
  while (true) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (pairs[i] < pairs[best]) best = i;
    }
    if (pairs.empty() || pairs[best] == kNone) break;
    starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    pairs[best] = pair_rank(best);
    if (best > 0) pairs[best - 1] = pair_rank(best - 1);
  }
  for (std::size_t i = 0; i + 1 < starts.size(); ++i)
    out.push_back(rank_of(piece.substr(starts[i], starts[i + 1] - starts[i])));
}

std::vector<std::uint32_t> reference_encode(std::string_view text) {
  std::vector<std::uint32_t> ids;
  for (const std::string_view piece : reference_pieces(text)) {
    if (const std::uint32_t whole = rank_of(piece); whole != kNone) {
      ids.push_back(whole);
    } else {
      reference_merge(piece, ids);
    }
  }
  return ids;
}

class Cl100kReference : public ::testing::TestWithParam<TextCase> {};

TEST_P(Cl100kReference, EncodesAsTheStraightforwardMerge) {
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const std::string text = generate(GetParam(), seed);
    EXPECT_EQ(first_difference(encoder(), encoder().encode_ordinary(text), reference_encode(text)),
              "")
        << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedText, Cl100kReference,
    ::testing::Values(
        TextCase{"LongLetterRuns", {kAscii, kAscii, kSpace, kSymbol}, 200, 24'000},
        TextCase{"RepeatedLetters", {kRepeats, kSpace}, 300, 16'000},
        TextCase{"RunsPastThePieceLimit", {kAscii, kLetters, kSpace}, 9'000, 40'000},
        TextCase{"MixedScripts", {kLetters, kNumber, kSymbol, kSpace}, 40, 24'000},
        TextCase{"DigitsSymbolsAndSpaces", {kNumber, kSymbol, kSpace, kSpace}, 1, 16'000},
        TextCase{"Contractions", {kAscii, kContraction, kSpace, kSymbol}, 12, 16'000},
        TextCase{"InvalidBytes", {kLetters, kInvalidBytes, kSpace, kNumber}, 30, 16'000},
        TextCase{
            "Everything",
            {kAscii, kLetters, kRepeats, kNumber, kSymbol, kSpace, kContraction, kInvalidBytes},
            60,
            32'000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
