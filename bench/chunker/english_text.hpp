/*
 * Builds filler text word by word from a small generator whose state is local to the call, so
 * equal arguments give equal text.
 */
#pragma once
// Deterministic plain English text for the benchmarks: sentences of common words, paragraphs of
// a few sentences separated by blank lines.

#include <cstdint>
#include <string>

namespace zorv::bench {

inline std::string english_text(std::size_t bytes, std::uint32_t seed = 7) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "people",
      "river", "mountain", "library", "document", "question", "answer", "journey", "history",
      "science", "measurement", "government", "interesting", "particularly", "understanding",
      "development", "information", "environment", "relationship", "approximately", "village"};
  constexpr std::size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  std::uint32_t state = seed;
  const auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32. Multiplier and increment are both odd, so the lowest
    // bit merely alternates; the shift drops such weak low bits before callers take remainders.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::string text;
  text.reserve(bytes + 256);
  // Size is tested only between paragraphs, so the result can overshoot `bytes` and is never cut;
  // 0 gives an empty string.
  while (text.size() < bytes) {
    const std::uint32_t sentences = 3 + next() % 5;
    for (std::uint32_t s = 0; s < sentences; ++s) {
      const std::uint32_t words = 6 + next() % 14;
      for (std::uint32_t w = 0; w < words; ++w) {
        std::string word = kWords[next() % kCount];
        // Works only while every table word starts with a lowercase ASCII letter.
        if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        text += word;
        if (w + 1 < words) text += (next() % 11 == 0) ? ", " : " ";
      }
      text += (next() % 9 == 0) ? "? " : ". ";
    }
    // Overwrites the space after the last sentence; the second newline makes the blank line.
    text.back() = '\n';
    text += '\n';
  }
  return text;
}

}  // namespace zorv::bench
