// The encoding pipeline: added tokens, normaliser, pre-tokeniser and model, streamed character by
// character so that a visitor that stops early does not pay for the rest of the text.
#include <algorithm>
#include <array>
#include <string>

#include "platform/tokenizers/tokenizer.hpp"
#include "platform/tokenizers/tokenizer_internal.hpp"
#include "platform/tokenizers/unicode_internal.hpp"

namespace platform::tokenizers {
namespace {

using namespace internal;
using Visit = std::function<bool(const Token&)>;

bool is_word_char(char32_t c) { return is_letter(c) || is_number(c) || c == '_'; }

// Pre-tokeniser and model over a stream of normalised characters.
class WordSink {
 public:
  WordSink(const Tokenizer::Impl& impl, const Visit& visit) : impl_(impl), visit_(visit) {}

  // Returns false once the visitor has asked to stop.
  bool feed(const NormChar& n) {
    if (!impl_.bert_pre_tokenizer) {
      push(n);
      return true;
    }
    if (is_white_space(n.c)) return flush();
    if (is_bert_punctuation(n.c)) {
      if (!flush()) return false;
      word_.push_back(n);
      return flush();
    }
    push(n);
    return true;
  }

  // A word longer than the model's limit is one unknown token spanning it: only its ends are
  // kept, so a hostile text without spaces costs no memory per character.
  void push(const NormChar& n) {
    if (word_.size() > impl_.model.max_input_chars_per_word) {
      word_.back().end = n.end;
      return;
    }
    word_.push_back(n);
  }

  bool flush() {
    if (word_.empty()) return true;
    const bool go_on = wordpiece_word(impl_.model, word_, visit_);
    word_.clear();
    return go_on;
  }

 private:
  const Tokenizer::Impl& impl_;
  const Visit& visit_;
  std::vector<NormChar> word_;
};

struct Match {
  std::size_t start;  // token span, stripped white space included
  std::size_t end;
  std::uint32_t id;
};

// The leftmost occurrence of an added token in text[from, ...), longest at a position.
// Only positions before `limit` are tried.
std::optional<Match> find_added(const std::vector<AddedToken>& added, std::string_view text,
                                std::size_t from, std::size_t limit) {
  // Most positions cannot start any token: test the first byte before comparing.
  std::array<bool, 256> first{};
  for (const AddedToken& a : added) first[static_cast<unsigned char>(a.content[0])] = true;
  for (std::size_t at = from; at < limit; ++at) {
    if (!first[static_cast<unsigned char>(text[at])]) continue;
    for (const AddedToken& a : added) {
      if (text.compare(at, a.content.size(), a.content) != 0) continue;
      std::size_t start = at;
      std::size_t end = at + a.content.size();
      if (a.single_word) {
        std::size_t len = 0;
        const bool before = at > from && [&] {
          std::size_t p = at - 1;
          while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
          return is_word_char(decode_utf8(text, p, len));
        }();
        const bool after = end < text.size() && is_word_char(decode_utf8(text, end, len));
        if (before || after) continue;
      }
      if (a.lstrip) {
        while (start > from && is_white_space(static_cast<unsigned char>(text[start - 1]))) --start;
      }
      if (a.rstrip) {
        while (end < text.size() && is_white_space(static_cast<unsigned char>(text[end]))) ++end;
      }
      return Match{start, end, a.id};
    }
  }
  return std::nullopt;
}

// Normalises text[begin, end) into `out`.
void normalize_range(const Tokenizer::Impl& impl, std::string_view text, std::size_t begin,
                     std::size_t end, std::vector<NormChar>& out) {
  std::size_t len = 0;
  for (std::size_t at = begin; at < end; at += len) {
    const char32_t c = decode_utf8(text, at, len);
    if (impl.normalizer) {
      normalize_char(*impl.normalizer, c, at, at + len, out);
    } else {
      out.push_back({c, at, at + len});
    }
  }
}

// Feeds text[begin, end) to the sink; false once the visitor has asked to stop.
bool feed_range(const Tokenizer::Impl& impl, WordSink& sink, std::string_view text,
                std::size_t begin, std::size_t end) {
  std::vector<NormChar> normalized;
  std::size_t len = 0;
  for (std::size_t at = begin; at < end; at += len) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80 && impl.normalizer) {
      // ASCII needs no decomposition or table look-up.
      len = 1;
      const BertNormalizerConfig& config = *impl.normalizer;
      char32_t c = byte;
      if (config.clean_text) {
        if (c == '\t' || c == '\n' || c == '\r') {
          c = ' ';
        } else if (c < 0x20 || c == 0x7F) {
          continue;
        }
      }
      if (config.lowercase && c >= 'A' && c <= 'Z') c += 32;
      if (!sink.feed({c, at, at + 1})) return false;
      continue;
    }
    const char32_t c = decode_utf8(text, at, len);
    normalized.clear();
    if (impl.normalizer) {
      normalize_char(*impl.normalizer, c, at, at + len, normalized);
    } else {
      normalized.push_back({c, at, at + len});
    }
    for (const NormChar& n : normalized) {
      if (!sink.feed(n)) return false;
    }
  }
  return true;
}

// A segment where added tokens are matched on the normalised text.
bool normalized_segment(const Tokenizer::Impl& impl, std::string_view text, std::size_t begin,
                        std::size_t end, const Visit& visit) {
  std::vector<NormChar> chars;
  normalize_range(impl, text, begin, end, chars);
  std::u32string flat;
  flat.reserve(chars.size());
  for (const NormChar& n : chars) flat.push_back(n.c);
  WordSink sink(impl, visit);
  std::size_t at = 0;
  while (at < chars.size()) {
    const AddedToken* hit = nullptr;
    std::u32string content;
    for (const AddedToken& a : impl.added_normalized) {
      content.clear();
      for (std::size_t i = 0, len = 0; i < a.content.size(); i += len) {
        content.push_back(decode_utf8(a.content, i, len));
      }
      if (flat.compare(at, content.size(), content) == 0) {
        hit = &a;
        break;
      }
    }
    if (hit == nullptr) {
      if (!sink.feed(chars[at++])) return false;
      continue;
    }
    if (!sink.flush()) return false;
    if (!visit(Token{hit->id, chars[at].start, chars[at + content.size() - 1].end})) return false;
    at += content.size();
  }
  return sink.flush();
}

}  // namespace

Result<void> Tokenizer::visit_tokens(std::string_view text, const Visit& visit) const {
  const Impl& impl = *impl_;
  if (!impl.added_normalized.empty()) {
    // Rare: tokens matched on normalised text need each raw segment normalised whole.
    std::size_t at = 0;
    while (at < text.size()) {
      const auto match = find_added(impl.added, text, at, text.size());
      const std::size_t end = match ? match->start : text.size();
      if (at < end && !normalized_segment(impl, text, at, end, visit)) return {};
      if (!match) break;
      if (!visit(Token{match->id, match->start, match->end})) return {};
      at = match->end;
    }
    return {};
  }
  // Added tokens are searched window by window, so that stopping early stays cheap on long text.
  constexpr std::size_t kWindow = 1024;
  WordSink sink(impl, visit);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t limit = std::min(text.size(), at + kWindow);
    const auto match = impl.added.empty() ? std::nullopt : find_added(impl.added, text, at, limit);
    std::size_t stream_to = match ? match->start : limit;
    while (stream_to < text.size() &&
           (static_cast<unsigned char>(text[stream_to]) & 0xC0) == 0x80) {
      ++stream_to;
    }
    if (!feed_range(impl, sink, text, at, stream_to)) return {};
    if (!match) {
      at = stream_to;
      continue;
    }
    if (!sink.flush()) return {};
    if (!visit(Token{match->id, match->start, match->end})) return {};
    at = match->end;
  }
  sink.flush();
  return {};
}

}  // namespace platform::tokenizers
