#include "nollo/text_process/common.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "textcleave/semantic.hpp"

namespace nollo::text_process {

ContentSink catalogue_sink() {
  return [](const models::content::ContentDB& db) { return models::content::insert_content_db(db); };
}

std::string file_name_of(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (!is_valid_utf8(name)) return "";
  return name;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t need;
    char32_t c;
    char32_t min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3, c = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + need >= s.size()) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  return textcleave::SemanticSplitRanges::trim_chunk(0, text).text;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

models::content::ContentDB make_content_db(std::int64_t file_id,
                                           std::vector<models::content::Content> contents) {
  models::content::ContentDB db;
  db.source_type = std::string(models::content::kSourceTypeFiles);
  db.source_id = file_id;
  db.contents = std::move(contents);
  return db;
}

}  // namespace nollo::text_process
