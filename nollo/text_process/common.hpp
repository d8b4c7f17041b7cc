#pragma once
// Helpers shared by the Markdown, DOCX and EPUB extractors. (UTF-8 checks and quoting are
// platform/text's.)
//
// Thread-safety: pure functions.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nollo/models/content.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::text_process {

/// Where an extractor hands a document's chunks: insert_content_db in production, a recorder in
/// tests. Returns the number of chunks offered, or the catalogue's error.
using ContentSink =
    std::function<platform::sqlite::Result<std::size_t>(const models::content::ContentDB&)>;

/// The production sink: nollo::models::content::insert_content_db over `pool`.
ContentSink catalogue_sink(platform::sqlite::Pool pool);

/// Where a document's chunks go slice by slice (from an extraction worker):
/// insert_content_slice in production. Returns the number of the slice's chunks kept, or the
/// catalogue's error.
using SliceSink = std::function<platform::sqlite::Result<std::size_t>(
    const models::content::ContentDB&, models::content::SlicePlace)>;

/// The production slice sink: nollo::models::content::insert_content_slice over `pool`.
SliceSink catalogue_slice_sink(platform::sqlite::Pool pool);

/// Where an extractor records a file's new status ("ContentWriteFailed" for a file whose text
/// could not be decoded); the extraction task applies it before the file's outcome is counted.
using StatusSink = std::function<void(std::int64_t file_id, std::string_view status)>;

/// The path's last component, or the empty text when it has none or it is not valid UTF-8.
std::string file_name_of(std::string_view path);

/// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

/// A ContentDB of the extractors: source_type "files".
models::content::ContentDB make_content_db(std::int64_t file_id,
                                           std::vector<models::content::Content> contents);

}  // namespace nollo::text_process
