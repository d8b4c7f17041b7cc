/*
 * Builds named test texts from a seeded number generator and from fixed loops, so that each run
 * gives the same bytes. Prose draws its words and sentences from one state, and most texts append
 * sentences, with a separator after each, until a size is reached. The order of the draws is part
 * of the result: one draw added or removed changes the rest of that text, and with it the chunks
 * recorded for it. The golden chunk test looks the texts up by name.
 */
#pragma once
// Deterministic sample texts of the chunker's tests: prose shaped as paragraphs, one paragraph,
// single lines, mixed line-break runs, one long sentence, digits, non-Latin scripts and
// white-space-heavy text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace textcleave::testing {

class Prose {
 public:
  explicit Prose(std::uint32_t seed) : state_(seed) {}

  // A linear congruential step that wraps modulo 2^32, as unsigned arithmetic does. The low bits
  // of such a sequence repeat after short periods, so they are dropped before callers take a
  // remainder. Seed 1 gives the state 1015568748 and returns 3967065.
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

  std::string word() {
    static const char* const kWords[] = {"the",
                                         "of",
                                         "and",
                                         "to",
                                         "in",
                                         "a",
                                         "is",
                                         "that",
                                         "for",
                                         "it",
                                         "was",
                                         "with",
                                         "be",
                                         "river",
                                         "mountain",
                                         "library",
                                         "document",
                                         "question",
                                         "answer",
                                         "journey",
                                         "history",
                                         "measurement",
                                         "government",
                                         "particularly",
                                         "understanding",
                                         "approximately",
                                         "village",
                                         "caf\xC3\xA9",
                                         "na\xC3\xAFve",
                                         "don't",
                                         "e-mail",
                                         "3.14",
                                         "1,000",
                                         "U.S.A."};
    return kWords[next() % (sizeof(kWords) / sizeof(kWords[0]))];
  }

  // For one or more words this takes 2 * words draws: one per word, one per gap and one for the
  // end mark.
  std::string sentence(std::uint32_t words) {
    std::string s;
    for (std::uint32_t w = 0; w < words; ++w) {
      std::string next_word = word();
      // Words such as 3.14 and U.S.A. stay as they are; 32 is the distance from an ASCII small
      // letter to its capital.
      if (w == 0 && next_word[0] >= 'a' && next_word[0] <= 'z')
        next_word[0] = static_cast<char>(next_word[0] - 32);
      s += next_word;
      if (w + 1 < words) s += (next() % 11 == 0) ? ", " : " ";
    }
    return s + ((next() % 9 == 0) ? "?" : ".");
  }

 private:
  std::uint32_t state_;
};

/// (name, text) pairs, each a few kilobytes.
inline std::vector<std::pair<std::string, std::string>> sample_texts() {
  std::vector<std::pair<std::string, std::string>> out;
  // The size is a lower bound, since the last sentence and its separator are added whole. The
  // separator gets the same generator, so its draws shift the sentences after it. With seed 1 the
  // first draw, 3967065 % 16, is 9, and the text opens with a sentence of 13 words.
  const auto build = [](std::uint32_t seed, std::size_t bytes, auto&& separator) {
    Prose p(seed);
    std::string text;
    while (text.size() < bytes) {
      text += p.sentence(4 + p.next() % 16);
      text += separator(p);
    }
    return text;
  };
  out.emplace_back("Paragraphs", build(1, 12000, [](Prose& p) {
                     return p.next() % 4 == 0 ? std::string("\n\n") : std::string(" ");
                   }));
  out.emplace_back("OneParagraph", build(2, 12000, [](Prose&) { return std::string(" "); }));
  out.emplace_back("Lines", build(3, 12000, [](Prose&) { return std::string("\n"); }));
  out.emplace_back("MixedRuns", build(4, 12000, [](Prose& p) {
                     static const char* const kRuns[] = {" ",    " ",        "\n",     "\n\n",
                                                         "\r\n", "\r\n\r\n", "\n\n\n", "\n\r\n",
                                                         "\r\r", "\n\n\n\n"};
                     return std::string(kRuns[p.next() % 10]);
                   }));
  {
    // No end mark or line break is added, so the full stops here are those inside words such as
    // U.S.A. and 3.14.
    Prose p(5);
    std::string text;
    while (text.size() < 8000) text += p.word() + " ";
    out.emplace_back("OneLongSentence", text);
  }
  {
    std::string digits;
    // The remainder first matters at i = 13, where 102947 leaves 2947. Without spaces the digits
    // are one word under the Unicode word rules, which forces cuts inside a word.
    for (int i = 0; digits.size() < 6000; ++i) digits += std::to_string(i * 7919 % 100000);
    out.emplace_back("Digits", digits + " and words after the digits.");
  }
  {
    std::string text;
    for (int i = 0; i < 60; ++i) {
      text +=
          "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82";  // CJK and a full stop
      text += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80! ";
      // The accented e has two scalar values and the joined emoji three, yet each is one grapheme
      // cluster that a cut at grapheme level must keep whole.
      text += "e\xCC\x81t\xC3\xA9 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB ok. ";
      if (i % 7 == 6) text += "\n\n";
    }
    out.emplace_back("Scripts", text);
  }
  out.emplace_back("WhiteSpaceHeavy", build(8, 9000, [](Prose& p) {
                     std::string gap(1 + p.next() % 12, ' ');
                     if (p.next() % 3 == 0) gap += "\t\t";
                     // The space between the two line feeds keeps them from forming one run of
                     // two.
                     if (p.next() % 5 == 0) gap += "\n \n";
                     return gap;
                   }));
  return out;
}

}  // namespace textcleave::testing
