/*
 * Writes a document's chunks to the content table and reads them back by status or id. A write
 * drops repeated hashes, splits the rest into multi-row inserts and runs them in one transaction.
 * A document may also come as a series of slices: rows of the earlier slices carry a partial
 * status until the last slice changes it, and only then is the file's own status updated. The
 * slices therefore have to arrive in order. Headers and metadata are kept as JSON text, and rows
 * are read leniently, with defaults for whatever does not decode.
 */
#include "nollo/models/content.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_set>

#include "nollo/models/columns.hpp"
#include "nollo/models/files.hpp"
#include "platform/log/log.hpp"
#include "platform/log/print_line.hpp"
#include "platform/result/try.hpp"
#include "platform/sqlite/transaction.hpp"
#include "platform/sqlite/values_builder.hpp"

namespace nollo::models::content {
namespace {

using platform::sqlite::Pool;
using platform::sqlite::Result;
using platform::sqlite::Row;

constexpr std::string_view kTarget = "nollo::models::content";
// Must equal the number of columns in the insert below and the number of values bind_chunk binds,
// as the parameter positions are computed from it.
constexpr std::size_t kColumns = 10;

// Built once, on first use, and then shared. The conflict clause needs a unique constraint on
// exactly these three columns; with it, a chunk already stored for the same source is skipped
// instead of failing the statement.
const platform::sqlite::ValuesBuilder& insert_builder() {
  static const platform::sqlite::ValuesBuilder builder(
      "INSERT INTO content (hash, title, header, source_id, source_type, text, status, "
      "chunk_number, metadata, created_at) ",
      kColumns, " ON CONFLICT (hash, source_id, source_type) DO NOTHING");
  return builder;
}

// Parses `text` as exactly one JSON value (surrounding JSON white space allowed). The parser
// would skip a leading byte-order mark, which is not JSON white space, so refuse it here.
nlohmann::json parse_quietly(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return nlohmann::json::value_t::discarded;
  // Malformed text also ends as a discarded value, which is neither array nor object, so the
  // deserializers need no separate error path.
  return nlohmann::json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
}

// Columns are read by name; anything missing or mistyped takes its field's default.
ContentRow content_from_row(const Row& row) {
  // The path field is not read from the row and keeps the value a new ContentRow starts with.
  ContentRow content;
  content.id = row.get_or_default<std::int64_t>("id");
  content.source_id = row.get_or_default<std::int64_t>("source_id");
  content.source_type = row.get_or_default<std::string>("source_type");
  content.title = row.get_or_default<std::string>("title");
  content.header = deserialize_header(row.get_or_default<std::string>("header"));
  content.text = row.get_or_default<std::string>("text");
  content.chunk_number = row.get_or_default<std::int64_t>("chunk_number");
  content.metadata = deserialize_metadata(row.get_or_default<std::string>("metadata"));
  content.created_at = columns::datetime_column_or_absent(row, "created_at");
  content.updated_at = columns::datetime_column_or_absent(row, "updated_at");
  content.hash = row.get_or_default<std::string>("hash");
  return content;
}

// The chunks of `contents` whose hash no earlier chunk had, in order.
std::vector<const Content*> unique_by_hash(const std::vector<Content>& contents) {
  // The set views the hashes and the result points at the chunks, so `contents` must outlive the
  // returned vector and stay unchanged. Hashes a, b, a give the first two chunks.
  std::unordered_set<std::string_view> seen;
  seen.reserve(contents.size());
  std::vector<const Content*> kept;
  kept.reserve(contents.size());
  for (const Content& chunk : contents) {
    if (seen.insert(chunk.hash).second) kept.push_back(&chunk);
  }
  return kept;
}

// Both statements match on the partial status as well as on the source, so finished rows of the
// same document are left alone. In the update the new status is bound first and the old one last.
constexpr std::string_view kDropPartial =
    "DELETE FROM content WHERE source_id = ? AND source_type = ? AND status = ?";
constexpr std::string_view kCompletePartial =
    "UPDATE content SET status = ? WHERE source_id = ? AND source_type = ? AND status = ?";

// Binds one chunk's ten values starting at parameter `first`. The texts are borrowed: `header`,
// `metadata` and `created_at` must live until the statement has run.
Result<void> bind_chunk(platform::sqlite::Statement& statement, int first, const Content& chunk,
                        const ContentDB& document, std::string_view status,
                        const std::string& header, const std::string& metadata,
                        const std::string& created_at) {
  ZORV_TRY(statement.bind_borrowed(first, chunk.hash));
  ZORV_TRY(statement.bind_borrowed(first + 1, chunk.title));
  ZORV_TRY(statement.bind_borrowed(first + 2, header));
  ZORV_TRY(statement.bind(first + 3, document.source_id));
  ZORV_TRY(statement.bind_borrowed(first + 4, document.source_type));
  ZORV_TRY(statement.bind_borrowed(first + 5, chunk.text));
  ZORV_TRY(statement.bind_borrowed(first + 6, status));
  ZORV_TRY(statement.bind(first + 7, chunk.chunk_number));
  ZORV_TRY(statement.bind_borrowed(first + 8, metadata));
  return statement.bind_borrowed(first + 9, created_at);
}

// Runs the multi-row insert of `kept`, split into statements of at most the connection's
// parameter limit. Statements of the full size share one prepared statement.
Result<void> insert_rows(platform::sqlite::Connection& connection,
                         const std::vector<const Content*>& kept, const ContentDB& document,
                         std::string_view status) {
  const auto& builder = insert_builder();
  const std::size_t per_statement = builder.max_rows(connection.variable_limit());
  // Taken once, so all rows of the call share one creation time. The string is also borrowed by
  // each statement and has to stay alive through the loop.
  const std::string created_at = datetime::to_sql_text(datetime::DateTime::now_seconds());
  // Declared outside the loop so that later batches of full size can bind it again instead of
  // preparing the same SQL anew.
  std::optional<platform::sqlite::Statement> full;
  // Sized once for the largest batch and never resized, because the bound parameters point into
  // these strings. Their slots are overwritten only after the previous batch has run.
  std::vector<std::string> headers(std::min(per_statement, kept.size()));
  std::vector<std::string> metadata(headers.size());
  // With 100 rows per statement and 250 chunks, the batches hold 100, 100 and 50 rows. The first
  // prepares the full statement, the second reuses it, and the third prepares a shorter one. With
  // 30 chunks only the shorter one is prepared.
  for (std::size_t start = 0; start < kept.size(); start += per_statement) {
    const std::size_t rows = std::min(per_statement, kept.size() - start);
    std::optional<platform::sqlite::Statement> partial;
    if (rows == per_statement && !full) {
      ZORV_ASSIGN_OR_RETURN(full, connection.prepare(builder.sql(rows)));
    } else if (rows != per_statement) {
      ZORV_ASSIGN_OR_RETURN(partial, connection.prepare(builder.sql(rows)));
    }
    platform::sqlite::Statement& statement = rows == per_statement ? *full : *partial;
    for (std::size_t i = 0; i < rows; ++i) {
      const Content& chunk = *kept[start + i];
      headers[i] = serialize_header(chunk.header);
      metadata[i] = serialize_metadata(chunk.metadata);
      // SQL parameters count from 1 and each row takes ten, so the row with i = 2 binds parameters
      // 21 to 30.
      ZORV_TRY(bind_chunk(statement, static_cast<int>(i * kColumns) + 1, chunk, document, status,
                          headers[i], metadata[i], created_at));
    }
    ZORV_TRY(statement.execute());
  }
  return {};
}

}  // namespace

// Keys appear in the order of the assignments, and an absent date-time is written as null.
void to_json(nlohmann::ordered_json& json, const ContentRow& row) {
  auto datetime_json = [](const std::optional<datetime::DateTime>& value) {
    return value ? nlohmann::ordered_json(datetime::to_json_text(*value))
                 : nlohmann::ordered_json(nullptr);
  };
  json = nlohmann::ordered_json::object();
  json["id"] = row.id;
  json["title"] = row.title;
  json["header"] = row.header;
  json["text"] = row.text;
  json["path"] = row.path;
  json["chunk_number"] = row.chunk_number;
  json["metadata"] = row.metadata;
  json["hash"] = row.hash;
  json["source_id"] = row.source_id;
  json["source_type"] = row.source_type;
  json["created_at"] = datetime_json(row.created_at);
  json["updated_at"] = datetime_json(row.updated_at);
}

// Dumping throws when a string is not valid UTF-8. The text is then left empty, which
// deserialize_header reads back as an empty list, so one bad heading costs the whole header but
// does not stop the write.
std::string serialize_header(const std::vector<std::string>& header) {
  try {
    return nlohmann::json(header).dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// All or nothing: ["A", 3] gives an empty list, not a list with only "A".
std::vector<std::string> deserialize_header(std::string_view text) {
  nlohmann::json value = parse_quietly(text);
  if (!value.is_array()) return {};
  std::vector<std::string> header;
  header.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    header.push_back(item.get<std::string>());
  }
  return header;
}

// Falls back to empty text on invalid UTF-8, in the same way as serialize_header.
std::string serialize_metadata(const Metadata& metadata) {
  try {
    return nlohmann::json(metadata).dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// Accepts only an object whose values are all strings; a single number or nested object empties
// the whole result.
Metadata deserialize_metadata(std::string_view text) {
  nlohmann::json value = parse_quietly(text);
  if (!value.is_object()) return {};
  Metadata metadata;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return {};
    metadata.emplace(key, item.get<std::string>());
  }
  return metadata;
}

Result<std::size_t> insert_content_db(const Pool& pool, const ContentDB& content) {
  return insert_content_slice(pool, content, SlicePlace{});
}

Result<std::size_t> insert_content_slice(const Pool& pool, const ContentDB& slice,
                                         SlicePlace place) {
  // Removes repeats within this slice only. A hash that came with another slice of the same
  // document is caught by the insert's conflict clause.
  const std::vector<const Content*> kept = unique_by_hash(slice.contents);
  platform::log::print_line(fmt::format("length {}", kept.size()));
  {
    ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
    // Destroyed before the connection, so an early return ends the transaction while the
    // connection is still held. The clean-up, the inserts and the status change take effect
    // together or not at all.
    ZORV_ASSIGN_OR_RETURN(auto transaction, platform::sqlite::Transaction::begin(*connection));
    // A document in a single slice never has partial rows of its own, so it skips both the
    // clean-up and the completing update.
    const bool whole = place.first && place.last;
    if (place.first && !whole) {
      // What a series cut short left: the document is stored again whole.
      ZORV_TRY(connection->execute(kDropPartial, slice.source_id, slice.source_type,
                                   kPartialWrite));
    }
    // An insert needs at least one row. The steps around it run regardless, so an empty last slice
    // still completes the series.
    if (!kept.empty()) {
      // Rows of the last slice get the final status directly; the update below is for those of the
      // earlier slices.
      const std::string_view status = place.last ? kInitialWrite : kPartialWrite;
      if (auto inserted = insert_rows(*connection, kept, slice, status); !inserted) {
        ZORV_ERROR(kTarget, "Failed to execute query: {}. Record details",
                   inserted.error().to_string());
        return std::unexpected(std::move(inserted).error());  // rolls back
      }
      ZORV_INFO(kTarget, "Query executed successfully.");
    }
    if (place.last && !whole) {
      ZORV_TRY(connection->execute(kCompletePartial, kInitialWrite, slice.source_id,
                                   slice.source_type, kPartialWrite));
    }
    ZORV_TRY(transaction.commit());
  }
  // Earlier slices stop here, so the file is not marked as written while chunks are outstanding.
  // For the last slice the rows are already committed at this point, and an error from the status
  // update does not undo them.
  if (!place.last) return kept.size();
  // The connection is back in the pool before the status update takes one of its own.
  ZORV_TRY(
      files::FileRepository(pool).file_update_status(slice.source_id, files::kContentWritten));
  // Counts the distinct chunks of this slice, including those the conflict clause skipped, so it
  // can exceed the number of new rows.
  return kept.size();
}

// Ordered by id, so repeated calls give the same sequence, and capped at two million rows.
Result<std::vector<ContentRow>> get_content_by_status(const Pool& pool, std::string_view status) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  ZORV_ASSIGN_OR_RETURN(auto statement,
                        connection->prepare("SELECT * FROM content WHERE status = ? "
                                            "ORDER BY id LIMIT 2000000"));
  ZORV_TRY(statement.bind(1, status));
  return statement.fetch_all(content_from_row);
}

Result<std::int64_t> count_content_by_status(const Pool& pool, std::string_view status) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  ZORV_ASSIGN_OR_RETURN(auto statement,
                        connection->prepare("SELECT count(*) AS n FROM content WHERE status = ?"));
  ZORV_TRY(statement.bind(1, status));
  // An aggregate without grouping yields one row even when nothing matches, so a status without
  // rows gives 0. Unlike the content reads, this one is strict about the column's type.
  return statement.fetch_one(
      [](const platform::sqlite::Row& row) { return row.get<std::int64_t>("n"); });
}

Result<ContentRow> get_content_by_id(const Pool& pool, std::int64_t id) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  ZORV_ASSIGN_OR_RETURN(auto statement, connection->prepare("SELECT * FROM content WHERE id = ?"));
  ZORV_TRY(statement.bind(1, id));
  // Decoding is lenient, so a row that is found comes back even if some of its columns are
  // unreadable; those hold defaults.
  return statement.fetch_one(content_from_row);
}

Result<std::uint64_t> bulk_update_content_status(const Pool& pool,
                                                 std::span<const std::int64_t> ids,
                                                 std::string_view status) {
  // The ids are integers formatted here, never outside text; the status is bound.
  std::string sql =
      fmt::format("UPDATE content SET status = ? WHERE id IN ({})", fmt::join(ids, ","));
  // Ids 3 and 7 give IN (3,7). An empty span gives IN (), which SQLite accepts and matches to no
  // row. Having the ids in the text leaves the status as the only bound parameter, so the
  // parameter limit does not restrict the number of ids.
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  return connection->execute(sql, status);
}

}  // namespace nollo::models::content
