#include "platform/tokenizers/tokenizer_internal.hpp"
#include "platform/tokenizers/unicode_internal.hpp"

namespace platform::tokenizers {

bool wordpiece_word(const WordPieceModel& model, const std::vector<NormChar>& word,
                    const std::function<bool(const Token&)>& visit) {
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

  // Most words of prose are in the vocabulary whole: the longest match at once.
  if (auto it = model.vocab.find(text); it != model.vocab.end()) {
    return visit({it->second, word.front().start, word.back().end});
  }

  // Greedy longest match first; a word with an unmatchable rest is one unknown token. Each
  // match is one walk down the vocabulary's tree from its start, not a look-up of every
  // shorter candidate.
  const std::uint32_t continuation = model.trie.walk(VocabTrie::kRoot, model.prefix);
  thread_local std::vector<Token> pieces;
  pieces.clear();
  std::size_t start = 0;
  while (start < word.size()) {
    std::uint32_t node = start == 0 ? VocabTrie::kRoot : continuation;
    std::uint32_t found = VocabTrie::kNone;
    std::size_t end = start;
    for (std::size_t k = start; k < word.size() && node != VocabTrie::kNone; ++k) {
      node = model.trie.walk(node, std::string_view(text).substr(at[k], at[k + 1] - at[k]));
      if (node != VocabTrie::kNone && model.trie.id(node) != VocabTrie::kNone) {
        found = model.trie.id(node);
        end = k + 1;
      }
    }
    if (found == VocabTrie::kNone) return visit(unknown);
    pieces.push_back({found, word[start].start, word[end - 1].end});
    start = end;
  }
  for (const Token& t : pieces) {
    if (!visit(t)) return false;
  }
  return true;
}

}  // namespace platform::tokenizers
