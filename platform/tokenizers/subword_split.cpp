#include "platform/tokenizers/tokenizer_internal.hpp"
#include "platform/tokenizers/unicode_internal.hpp"

namespace platform::tokenizers {

bool wordpiece_word(const WordPieceModel& model, const std::vector<NormChar>& word,
                    std::string& scratch, const std::function<bool(const Token&)>& visit) {
  if (word.empty()) return true;
  const Token unknown{model.unk_id, word.front().start, word.back().end};
  if (word.size() > model.max_input_chars_per_word) return visit(unknown);

  // The word as UTF-8 with the byte position of every character boundary.
  thread_local std::string text;
  thread_local std::vector<std::size_t> at;
  text.clear();
  at.clear();
  for (const NormChar& n : word) {
    at.push_back(text.size());
    internal::append_utf8(text, n.c);
  }
  at.push_back(text.size());

  // Greedy longest match first; a word with an unmatchable rest is one unknown token.
  thread_local std::vector<Token> pieces;
  pieces.clear();
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    while (end > start && at[end] - at[start] > model.longest_token) --end;
    std::optional<std::uint32_t> found;
    for (; end > start; --end) {
      std::string_view candidate(text.data() + at[start], at[end] - at[start]);
      if (start > 0) {
        scratch.assign(model.prefix);
        scratch.append(candidate);
        candidate = scratch;
      }
      if (auto it = model.vocab.find(candidate); it != model.vocab.end()) {
        found = it->second;
        break;
      }
    }
    if (!found) return visit(unknown);
    pieces.push_back({*found, word[start].start, word[end - 1].end});
    start = end;
  }
  for (const Token& t : pieces) {
    if (!visit(t)) return false;
  }
  return true;
}

}  // namespace platform::tokenizers
