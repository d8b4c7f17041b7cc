/*
 * Stores chunk vectors in a database table and finds the ones nearest a question. Setting up a
 * Semantic opens or creates the table first and then loads the model. Writes go through
 * add_embeddings(), which builds one Arrow array per column in the order of vector_schema() and
 * merges the batch by id; reads go through search(), which repeats search_once() when a cleanup
 * took away the version being read. Deleting a file's vectors and pruning old versions are free
 * functions on the table, so they need no loaded model.
 */
#include "nollo/semantic/semantic.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table.hpp"

namespace nollo::semantic::semantic {
namespace {

constexpr std::string_view kTarget = "nollo::semantic::semantic";

// For a status already known to have failed; each caller tests ok() first.
Error arrow_error(const arrow::Status& status) { return Error(status.ToString()); }

// The column "vector": one present list of 384 present values per embedding.
Result<std::shared_ptr<arrow::Array>> vector_column(
    std::span<const llamacpp::Embedding> embeddings) {
  arrow::FloatBuilder values;
  // The count is widened to 64 bits before the multiplication. Three embeddings reserve 1152
  // floats.
  if (auto reserved = values.Reserve(static_cast<std::int64_t>(embeddings.size()) * kDimensions);
      !reserved.ok()) {
    return std::unexpected(arrow_error(reserved));
  }
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    // The flat array keeps no boundaries between embeddings; it is simply cut every 384 values.
    // Embeddings of 383 and 385 values would add up to two full lists, with one value moved into
    // the wrong vector, so each width is checked by itself.
    if (embeddings[i].size() != static_cast<std::size_t>(kDimensions)) {
      return std::unexpected(
          Error(fmt::format("embedding {} has {} values, the vector table takes {}", i,
                            embeddings[i].size(), kDimensions)));
    }
    if (auto appended = values.AppendValues(embeddings[i].data(),
                                            static_cast<std::int64_t>(embeddings[i].size()));
        !appended.ok()) {
      return std::unexpected(arrow_error(appended));
    }
  }
  std::shared_ptr<arrow::Array> flat;
  if (auto finished = values.Finish(&flat); !finished.ok()) {
    return std::unexpected(arrow_error(finished));
  }
  // Index 2 is "vector" in vector_schema(), so the two must change together. Taking the list type
  // from the schema keeps the item field's name and nullability the same as the column's
  // declaration.
  auto lists = arrow::FixedSizeListArray::FromArrays(flat, vector_schema()->field(2)->type());
  if (!lists.ok()) return std::unexpected(arrow_error(lists.status()));
  return *lists;
}

// Serves both "id" and "source_id". No validity mask is passed, so every value is present, as
// those non-nullable fields require.
Result<std::shared_ptr<arrow::Array>> id_column(std::span<const std::int64_t> ids) {
  arrow::Int64Builder builder;
  std::shared_ptr<arrow::Array> array;
  if (auto appended = builder.AppendValues(ids.data(), static_cast<std::int64_t>(ids.size()));
      !appended.ok()) {
    return std::unexpected(arrow_error(appended));
  }
  if (auto finished = builder.Finish(&array); !finished.ok()) {
    return std::unexpected(arrow_error(finished));
  }
  return array;
}

// Opens the table, or creates it empty with the schema when it cannot be opened, whatever the
// cause of that failure.
Result<vrelldb::table::Table> open_or_create(const vrelldb::connection::Connection& db,
                                             std::string_view name,
                                             const std::shared_ptr<arrow::Schema>& schema) {
  // The schema matters only for creation; a table that opens is returned as it is.
  if (auto opened = db.open_table(std::string(name)).execute()) {
    ZORV_DEBUG(kTarget, "table already exists");
    return std::move(*opened);
  }
  auto created = db.create_empty_table(std::string(name), schema).execute();
  // When both attempts fail, the caller sees the creation's error; the reason the opening failed
  // is not reported.
  if (!created) return std::unexpected(Error(created.error()));
  ZORV_DEBUG(kTarget, "table created");
  return std::move(*created);
}

}  // namespace

std::shared_ptr<arrow::Schema> vector_schema() {
  // The field order is relied on elsewhere: add_embeddings() passes its arrays in this order, and
  // vector_column() looks up the third field by index.
  return arrow::schema({
      arrow::field("id", arrow::int64(), /*nullable=*/false),
      arrow::field("source_id", arrow::int64(), /*nullable=*/false),
      arrow::field(
          "vector",
          arrow::fixed_size_list(arrow::field("item", arrow::float32(), true), kDimensions),
          /*nullable=*/true),
  });
}

Result<std::shared_ptr<vrelldb::table::Table>> open_vector_table(std::string_view collection,
                                                                 std::string_view table_name) {
  ZORV_INFO(kTarget, "initializing client 1");
  auto db = vrelldb::connection::connect(std::string(collection)).execute();
  if (!db) return std::unexpected(Error(db.error()));
  ZORV_DEBUG(kTarget, "initialized client");
  ZORV_ASSIGN_OR_RETURN(vrelldb::table::Table table,
                        open_or_create(*db, table_name, vector_schema()));
  return std::make_shared<vrelldb::table::Table>(std::move(table));
}

Result<void> remove_vectors_of_files(const vrelldb::table::Table& table,
                                     std::span<const std::int64_t> source_ids) {
  constexpr std::size_t kIdsPerDelete = 1000;
  // 2500 ids make three deletes, of 1000, 1000 and 500. With no ids the loop body never runs, so
  // an empty "IN ()" is never sent.
  for (std::size_t first = 0; first < source_ids.size(); first += kIdsPerDelete) {
    // The count is capped because a subspan reaching past the end is undefined behaviour.
    const auto ids = source_ids.subspan(first, std::min(kIdsPerDelete, source_ids.size() - first));
    // The ids are integers formatted here, never outside text.
    if (auto deleted = table.delete_rows(fmt::format("source_id IN ({})", fmt::join(ids, ",")));
        !deleted) {
      return std::unexpected(Error(deleted.error()));
    }
  }
  return {};
}

Result<RemovedVersions> remove_old_versions(const vrelldb::table::Table& table,
                                            std::chrono::seconds age) {
  using vrelldb::table::OptimizeAction;
  // Files no manifest names stay to the engine's week-long rule: a write in flight owns them.
  auto pruned =
      table.optimize(OptimizeAction{OptimizeAction::Prune{age, /*remove_unverified=*/false}});
  if (!pruned) return std::unexpected(Error(pruned.error()));
  RemovedVersions removed;
  // The pruning figures are optional in the result; without them both counts stay zero.
  if (pruned->pruning) {
    removed.versions = pruned->pruning->old_versions;
    removed.bytes = pruned->pruning->bytes_removed;
  }
  return removed;
}

Result<Semantic> Semantic::initialize(std::string_view collection, std::string_view table_name,
                                      const std::filesystem::path& resource_dir) {
  // The table comes before the model, so a failure to connect or create costs no model load. A
  // table created here stays even if the model then fails to load.
  ZORV_ASSIGN_OR_RETURN(auto table, open_vector_table(collection, table_name));
  return with_table(std::move(table), resource_dir);
}

Result<Semantic> Semantic::with_table(std::shared_ptr<vrelldb::table::Table> table,
                                      const std::filesystem::path& resource_dir) {
  ZORV_ASSIGN_OR_RETURN(auto llm, llamacpp::LocalAI::create(resource_dir));
  ZORV_DEBUG(kTarget, "Using local LLm");
  return Semantic(std::move(table), vector_schema(), std::move(llm));
}

vrelldb::Result<RecordBatches> Semantic::search_once(std::span<const float> query,
                                                    std::size_t limit) const {
  // The limit is set on the plain query; nearest_to() can fail, and the distance type is then
  // chosen on the vector query it yields.
  auto nearest = table_->query().limit(limit).nearest_to(query);
  if (!nearest) return std::unexpected(std::move(nearest).error());
  // Chunks are stored as the model pooled them and questions at unit length: cosine distance
  // ranks by direction alone, whatever the stored vectors' lengths.
  auto by_angle = std::move(*nearest).distance_type(vrell_linalg::distance::DistanceType::Cosine);
  vrelldb::query::QueryRunOptions options;
  // Caps the rows in a batch, not the rows found; the latter is the limit's work.
  options.max_batch_rows = 1024;
  auto stream = by_angle.execute_with_options(options);
  if (!stream) return std::unexpected(std::move(stream).error());
  // Drains the whole stream here, so an error in the middle of reading becomes this function's
  // result, where search() can examine it and retry.
  return vrelldb::arrow::collect(**stream);
}

Result<RecordBatches> Semantic::search(std::span<const float> query, std::size_t limit) const {
  // One retry at most: a second failure is returned whatever its cause, and any other error is
  // returned at once without a retry.
  auto found = search_once(query, limit);
  // The cleanup after an indexing run removes versions older than kOldVersionAge, and the
  // version a search began on may be one of them once a run has committed past it: the newest
  // version holds every vector that version did.
  if (!found && vrelldb::error::version_removed_while_read(found.error())) {
    ZORV_INFO(kTarget, "The search's version was cleaned up while it read it; searching again");
    // Moves the table handle to the newest version before the query is repeated, so that the
    // second search does not go back to the version that was removed.
    if (auto latest = table_->checkout_latest(); !latest) {
      return std::unexpected(Error(latest.error()));
    }
    found = search_once(query, limit);
  }
  if (!found) return std::unexpected(Error(found.error()));
  return std::move(*found);
}

Result<void> Semantic::add_embeddings(std::span<const std::int64_t> ids,
                                      std::span<const std::int64_t> source_ids,
                                      std::span<const llamacpp::Embedding> embeddings) const {
  // Positions tie the three lists together: ids[i], source_ids[i] and embeddings[i] form one row.
  // The row count below is taken from ids alone, so the other two must match it.
  if (ids.size() != source_ids.size() || ids.size() != embeddings.size()) {
    return std::unexpected(
        Error(fmt::format("the columns differ in length: {} ids, {} source ids, {} embeddings",
                          ids.size(), source_ids.size(), embeddings.size())));
  }
  // All columns are built and validated before the table is touched, so bad input stores nothing.
  // If id 7 is already stored, adding ids 7 and 8 replaces the row of 7 and inserts 8.
  ZORV_ASSIGN_OR_RETURN(auto id_array, id_column(ids));
  ZORV_ASSIGN_OR_RETURN(auto source_array, id_column(source_ids));
  ZORV_ASSIGN_OR_RETURN(auto vectors, vector_column(embeddings));
  auto batch = arrow::RecordBatch::Make(schema_, static_cast<std::int64_t>(ids.size()),
                                        {id_array, source_array, vectors});
  // RecordBatch::Make does not check its arrays against the schema or the row count; this call
  // does, before anything is written.
  if (auto valid = batch->ValidateFull(); !valid.ok()) return std::unexpected(arrow_error(valid));
  // Merged on "id": a slice stored again (its status update failed, or the process died before
  // it) replaces its rows instead of adding duplicates that would take search slots.
  auto merged = table_->merge_insert({"id"})
                    .when_matched_update_all(std::nullopt)
                    .when_not_matched_insert_all()
                    .execute(vrelldb::arrow::reader_of(schema_, {batch}));
  if (!merged) return std::unexpected(Error(merged.error()));
  return {};
}

}  // namespace nollo::semantic::semantic
