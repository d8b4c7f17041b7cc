#include "pdfweave/testing/text_agreement.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace pdfweave::testing {
namespace {

// The code points of UTF-8 text (invalid bytes as themselves).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A Latin ligature (U+FB00..FB06) is its letters: the same word however it is written.
    static constexpr std::u32string_view kLetters[] = {U"ff",  U"fi", U"fl", U"ffi",
                                                       U"ffl", U"st", U"st"};
    if (cp >= 0xFB00 && cp <= 0xFB06) {
      out.insert(out.end(), kLetters[cp - 0xFB00].begin(), kLetters[cp - 0xFB00].end());
    } else {
      out.push_back(cp);
    }
    i += n;
  }
  return out;
}

// Composed (NFC): a letter followed by its combining accent and the precomposed letter are
// one word however a program writes it.
std::string composed(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  nfc->normalizeUTF8(0, s, sink, nullptr, status);
  return U_SUCCESS(status) ? out : std::string(s);
}

bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 ||
         c == 0x3000;
}

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  return c;
}

using Bag = std::map<std::u32string, std::size_t>;

Bag bag(const std::vector<char32_t>& text, bool by_characters) {
  Bag out;
  std::u32string word;
  for (char32_t c : text) {
    if (is_space(c)) {
      if (!word.empty()) ++out[word];
      word.clear();
    } else if (by_characters) {
      ++out[std::u32string(1, lower(c))];
    } else {
      word += lower(c);
    }
  }
  if (!word.empty()) ++out[word];
  return out;
}

std::size_t total(const Bag& b) {
  std::size_t n = 0;
  for (const auto& [k, v] : b) n += v;
  return n;
}

}  // namespace

Agreement text_agreement(std::string_view ours, std::string_view theirs) {
  auto reference = code_points(composed(theirs));
  std::size_t visible = 0, cjk = 0;
  for (char32_t c : reference) {
    if (is_space(c)) continue;
    ++visible;
    cjk += is_cjk(c) ? 1 : 0;
  }
  Agreement a;
  a.by_characters = cjk * 5 > visible;
  Bag mine = bag(code_points(composed(ours)), a.by_characters);
  Bag other = bag(reference, a.by_characters);
  std::size_t common = 0;
  for (const auto& [k, v] : mine) {
    if (auto it = other.find(k); it != other.end()) common += std::min(v, it->second);
  }
  std::size_t m = total(mine), o = total(other);
  a.their_units = o;
  a.f1 = m + o == 0 ? 1.0 : 2.0 * static_cast<double>(common) / static_cast<double>(m + o);
  return a;
}

std::optional<std::filesystem::path> pdf_corpus_folder() {
  std::filesystem::path dir;
  if (const char* set = std::getenv("ZORV_PDF_CORPUS"); set != nullptr && *set != '\0') {
    dir = set;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache) {
    dir = std::filesystem::path(cache) / "zorv" / "pdf-corpus";
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    dir = std::filesystem::path(home) / ".cache" / "zorv" / "pdf-corpus";
  }
  std::error_code ec;
  if (dir.empty() || !std::filesystem::exists(dir / ".corpus.sha256", ec)) return std::nullopt;
  return dir;
}

std::optional<std::string> pdftotext(const std::filesystem::path& pdf) {
  std::string cmd = "pdftotext -q -enc UTF-8 '" + pdf.string() + "' - 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace pdfweave::testing
