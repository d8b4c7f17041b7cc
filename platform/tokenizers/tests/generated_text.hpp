#pragma once
// Generated text for the cl100k tests: runs of letters (ASCII and other scripts), numbers,
// symbols, white space, contractions and invalid bytes, drawn by a fixed-seed generator.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tokenizers/cl100k.hpp"

namespace platform::tokenizers::testing {

// A fixed-seed generator (the same sequence on every platform).
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }
  template <std::size_t N>
  const char* pick(const char* const (&from)[N]) {
    return from[next(N)];
  }

 private:
  std::uint32_t state_;
};

// clang-format off
inline const char* const kAsciiLetters[] = {"a", "e", "i", "o", "u", "t", "n", "s", "r", "h", "l",
                                            "d", "c", "m", "q", "x", "z", "k", "A", "T", "Q", "Z"};
inline const char* const kOtherLetters[] = {"\xC3\xA9", "\xC3\x9F", "\xD0\xB6", "\xD0\x94",
                                            "\xCE\xBB", "\xE4\xB8\xAD", "\xE3\x81\x82",
                                            "\xD8\xB3", "\xF0\x9D\x90\x80"};
inline const char* const kDigits[] = {"0", "1", "7", "9", "\xD9\xA3", "\xE2\x85\xA2"};
inline const char* const kSymbols[] = {"!", "?", ".", ",", ";", "-", "+", "&", "*", "(", ")",
                                       "\"", "'", "/", "<", ">", "\xE2\x80\x94",
                                       "\xF0\x9F\x98\x80"};
inline const char* const kSpaces[] = {" ", " ", "  ", "\t", "\n", "\r\n", "\r", "\n\n", "\x0B",
                                      "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80"};
inline const char* const kContractions[] = {"'s", "'T", "'re", "'VE", "'ll", "'d", "'M", "'x"};
inline const char* const kInvalid[] = {"\xFF", "\xC3", "\xE2\x82", "\x80\x80", "\xED\xA0\x80",
                                       "\xC0\xAF", "\xF4\x90\x80\x80", "\xF0\x9F\x98"};
// clang-format on

// kRepeats: one letter, or two in turn, over and over (pairs of equal rank side by side).
enum Kind { kAscii, kLetters, kRepeats, kNumber, kSymbol, kSpace, kContraction, kInvalidBytes };

struct TextCase {
  const char* name;
  std::vector<Kind> kinds;  // drawn from evenly
  std::uint32_t longest;    // the longest run of letters
  std::size_t bytes;
};

inline void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

inline std::string generate(const TextCase& c, std::uint32_t seed) {
  Generator g(seed);
  std::string text;
  while (text.size() < c.bytes) {
    const Kind kind = c.kinds[g.next(static_cast<std::uint32_t>(c.kinds.size()))];
    const std::uint32_t run = 1 + g.next(c.longest);
    for (std::uint32_t i = 0; i < run && (kind == kAscii || kind == kLetters); ++i)
      text += kind == kAscii || g.next(3) == 0 ? g.pick(kAsciiLetters) : g.pick(kOtherLetters);
    if (kind == kRepeats) {
      const char* first = g.pick(kAsciiLetters);
      const char* second = g.next(2) == 0 ? first : g.pick(kAsciiLetters);
      for (std::uint32_t i = 0; i < run; ++i) text += i % 2 == 0 ? first : second;
    }
    if (kind == kNumber) {
      for (std::uint32_t i = 1 + g.next(5); i > 0; --i) text += g.pick(kDigits);
    }
    if (kind == kSymbol) text += g.pick(kSymbols);
    if (kind == kSpace) text += g.pick(kSpaces);
    if (kind == kContraction) text += g.pick(kContractions);
    if (kind == kInvalidBytes) text += g.pick(kInvalid);
  }
  return text;
}

// Where two encodings first differ: the token's index and byte offset and both ids there;
// empty when they are the same.
inline std::string first_difference(const Cl100k& encoder, const std::vector<std::uint32_t>& got,
                                    const std::vector<std::uint32_t>& want) {
  std::size_t i = 0;
  std::size_t offset = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i])
    offset += encoder.decode_token(got[i++])->size();
  if (i == got.size() && i == want.size()) return "";
  return "token " + std::to_string(i) + " at byte " + std::to_string(offset) + ": got " +
         (i < got.size() ? std::to_string(got[i]) : "end") + ", want " +
         (i < want.size() ? std::to_string(want[i]) : "end");
}

}  // namespace platform::tokenizers::testing
