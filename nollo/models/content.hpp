#pragma once
// The catalogue table `content`: one row per stored chunk of extracted text.
//
// Extractors hand each document's chunks to insert_content_db, which stores them with the status
// "InitialWrite" and marks the document's files row "ContentWritten"; the embedding stage reads
// the rows still "InitialWrite" and marks them "ContentEmbedded"; the answering code reads single
// rows by id. A document that arrives in slices (from an extraction worker) is stored slice by
// slice through insert_content_slice: the rows of its earlier slices wait as "PartialWrite",
// which nothing embeds or searches, until its last slice turns them all "InitialWrite" at once.
//
// Every operation works on the pool it is given (the process's catalogue, read at the top by
// the caller's command or action, or a test's own). They return the database error and log
// only the lines noted below.
// Thread-safety: every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/models/datetime.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::models::content {

// Values of `status`.
inline constexpr std::string_view kInitialWrite = "InitialWrite";
inline constexpr std::string_view kContentEmbedded = "ContentEmbedded";
/// The model could not embed the chunk's slice; kept in the catalogue, not searched.
inline constexpr std::string_view kEmbeddingFailed = "EmbeddingFailed";
/// A chunk of a document whose last slice has not been stored: neither embedded nor searched.
/// The next first slice of its document drops it (the document is stored again whole).
inline constexpr std::string_view kPartialWrite = "PartialWrite";

/// The source_type the extractors set.
inline constexpr std::string_view kSourceTypeFiles = "files";

using Metadata = std::map<std::string, std::string>;

/// One chunk waiting to be stored, built by an extractor.
struct Content {
  std::string title;
  std::vector<std::string> header;  // the headings above the chunk
  std::string text;
  std::string file_name;  // not stored
  std::string hash;
  Metadata metadata;
  std::int64_t chunk_number = 0;

  bool operator==(const Content&) const = default;
};

/// One document's chunks on their way into the table.
struct ContentDB {
  std::string source_type;        // stored in every row; the extractors set "files"
  std::vector<Content> contents;  // in document order
  std::int64_t source_id = 0;     // the document's files row id
};

/// One stored chunk read back. Field order is the key order of the JSON form.
struct ContentRow {
  std::int64_t id = 0;
  std::string title;
  std::vector<std::string> header;
  std::string text;
  std::string path;  // always empty when read from the table
  std::int64_t chunk_number = 0;
  Metadata metadata;
  std::string hash;
  std::int64_t source_id = 0;
  std::string source_type;
  std::optional<datetime::DateTime> created_at;
  std::optional<datetime::DateTime> updated_at;

  bool operator==(const ContentRow&) const = default;
};

/// The JSON form: keys in field order, date-times in the JSON text form or null.
void to_json(nlohmann::ordered_json& json, const ContentRow& row);

/// Compact JSON array of strings; the empty text when it cannot be written (invalid UTF-8).
std::string serialize_header(const std::vector<std::string>& header);
/// The list stored by serialize_header; the empty list for anything that is not exactly one
/// JSON array of strings (surrounding blanks, tabs and line breaks allowed).
std::vector<std::string> deserialize_header(std::string_view text);
/// Compact JSON object with string values; the empty text when it cannot be written.
std::string serialize_metadata(const Metadata& metadata);
/// The map stored by serialize_metadata; the empty map for anything else.
Metadata deserialize_metadata(std::string_view text);

/// Stores a document's chunks and marks its files row "ContentWritten".
/// Chunks whose hash repeats an earlier chunk of the call are dropped; chunks whose hash this
/// document already stored are skipped by the database. A text that another document holds is
/// stored again for this one, so each document cites its own row and keeps it when the other
/// goes. All kept chunks go in within one transaction, in
/// as many multi-row statements as the parameter limit requires. Prints "length <kept>" to
/// standard output and logs (target "nollo::models::content") the outcome of the insert.
/// Returns the number of kept chunks.
/// Errors: a failed insert rolls back everything of the call and is returned, and the file is
/// not marked; a failed commit likewise; a failed status update is returned with the chunks
/// stored.
[[nodiscard]] platform::sqlite::Result<std::size_t> insert_content_db(
    const platform::sqlite::Pool& pool, const ContentDB& content);

/// Where a slice lies in its document: the first opens the document's series of slices, the
/// last closes it. A whole document is its own first and last slice.
struct SlicePlace {
  bool first = true;
  bool last = true;
};

/// Stores one slice of a document's chunks, each slice in one transaction, with the dedup of
/// insert_content_db: a hash repeated within the slice is dropped, one the document already
/// stored (in an earlier slice, too) is skipped by the database. A first slice also drops the
/// rows "PartialWrite" that an earlier series of the document left when it was cut short.
/// The rows of a slice that is not the last wait as "PartialWrite"; the last slice stores its
/// own rows "InitialWrite" and turns the document's rows "PartialWrite" into "InitialWrite" in
/// the same transaction, then marks the files row "ContentWritten". Prints "length <kept>"
/// for the slice. Returns the slice's kept chunks. Errors: as insert_content_db's; a failed
/// slice rolls back only itself.
[[nodiscard]] platform::sqlite::Result<std::size_t> insert_content_slice(
    const platform::sqlite::Pool& pool, const ContentDB& slice, SlicePlace place);

/// Rows with `status`, by ascending id, at most 2,000,000. Reading is lenient: a missing, null
/// or mistyped column takes its field's default.
[[nodiscard]] platform::sqlite::Result<std::vector<ContentRow>> get_content_by_status(
    const platform::sqlite::Pool& pool, std::string_view status);

/// The number of rows with `status`.
[[nodiscard]] platform::sqlite::Result<std::int64_t> count_content_by_status(
    const platform::sqlite::Pool& pool, std::string_view status);

/// The row with `id`. Errors: kRowNotFound when there is none.
[[nodiscard]] platform::sqlite::Result<ContentRow> get_content_by_id(
    const platform::sqlite::Pool& pool, std::int64_t id);

/// Sets the status of the rows in `ids` (no explicit transaction); returns the rows changed.
/// An empty list changes nothing and succeeds.
[[nodiscard]] platform::sqlite::Result<std::uint64_t> bulk_update_content_status(
    const platform::sqlite::Pool& pool, std::span<const std::int64_t> ids, std::string_view status);

}  // namespace nollo::models::content
