#include "nollo/text_process/common.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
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

bool is_valid_utf8(std::string_view s) { return platform::text::is_valid_utf8(s); }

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
