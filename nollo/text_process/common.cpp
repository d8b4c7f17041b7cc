/*
 * Binds the content store's insert calls to a pool as sinks, and holds the path, text and record
 * helpers used around them.
 */
#include "nollo/text_process/common.hpp"

#include <filesystem>

#include "platform/text/utf8.hpp"
#include "textcleave/semantic.hpp"

namespace nollo::text_process {

// The closure owns the pool handle moved into it, so the sink can outlive the call that made it.
ContentSink catalogue_sink(platform::sqlite::Pool pool) {
  return [pool = std::move(pool)](const models::content::ContentDB& db) {
    return models::content::insert_content_db(pool, db);
  };
}

SliceSink catalogue_slice_sink(platform::sqlite::Pool pool) {
  return [pool = std::move(pool)](const models::content::ContentDB& slice,
                                  models::content::SlicePlace place) {
    return models::content::insert_content_slice(pool, slice, place);
  };
}

// Only the last component has to be valid UTF-8: "books/a.docx" gives "a.docx" whatever bytes name
// the folders, and "books/" gives the empty text.
std::string file_name_of(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (!platform::text::is_valid_utf8(name)) return "";
  return name;
}

std::string_view trim_white_space(std::string_view text) {
  return textcleave::SemanticSplitRanges::trim_chunk(0, text).text;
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
