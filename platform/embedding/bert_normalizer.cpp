#include "platform/embedding/bert_normalizer.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

namespace platform::embedding::internal {

namespace {

bool is_whitespace(std::int32_t cp) {
  if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r') return true;
  return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

// Every "Other" category (Cc, Cf, Cs, Co, Cn), except the white space above.
bool is_control(std::int32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO:
      return true;
    default:
      return false;
  }
}

// ASCII symbols count as punctuation too ("$", "+", "^", ...), as BERT's vocabularies expect.
bool is_punctuation(std::int32_t cp) {
  if ((cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
      (cp >= 123 && cp <= 126)) {
    return true;
  }
  const utf8proc_category_t c = utf8proc_category(cp);
  return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO;
}

// The CJK Unified Ideographs blocks and their extensions and compatibility forms (not Hangul,
// Hiragana or Katakana, which are written with spaces or split by the vocabulary).
bool is_cjk(std::int32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B820 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

void append_utf8(std::string& out, std::int32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(cp, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

class WordSplitter {
 public:
  void add(std::int32_t cp) {
    if (cp == 0 || cp == 0xFFFD || is_control(cp)) return;
    if (is_whitespace(cp)) return end_word();
    if (is_cjk(cp)) return single(cp);
    // Lower-case, then decompose and keep all but the non-spacing marks.
    utf8proc_int32_t parts[16];
    int last_boundclass = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(utf8proc_tolower(cp), parts, 16,
                                                       UTF8PROC_DECOMPOSE, &last_boundclass);
    if (n <= 0 || n > 16) return letter(cp);  // no decomposition known: keep the character
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      if (utf8proc_category(parts[i]) == UTF8PROC_CATEGORY_MN) continue;
      letter(parts[i]);
    }
  }

  std::vector<std::string> finish() {
    end_word();
    return std::move(words_);
  }

 private:
  void letter(std::int32_t cp) {
    if (is_punctuation(cp)) return single(cp);
    append_utf8(word_, cp);
  }
  void single(std::int32_t cp) {
    end_word();
    append_utf8(word_, cp);
    end_word();
  }
  void end_word() {
    if (!word_.empty()) words_.push_back(std::move(word_));
    word_.clear();
  }

  std::string word_;
  std::vector<std::string> words_;
};

}  // namespace

Result<void> check_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (bytes[pos] < 0x80) {
      ++pos;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) {
      return std::unexpected(
          Error::tokenize(fmt::format("text is not valid UTF-8 at byte {}", pos)));
    }
    pos += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::vector<std::string>> split_bert_words(std::string_view text) {
  WordSplitter splitter;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) {
      return std::unexpected(
          Error::tokenize(fmt::format("text is not valid UTF-8 at byte {}", pos)));
    }
    splitter.add(cp);
    pos += static_cast<std::size_t>(n);
  }
  return splitter.finish();
}

}  // namespace platform::embedding::internal
