/*
 * Implements the table handle that RemoteDatabase returns after a successful create. Only the two
 * text methods use the stored state, the client and the name; the operations on data, indices,
 * columns and versions all go through one helper that returns the same NotSupported error, without
 * touching the client.
 */
#include "vrelldb/remote/table.hpp"

#include "vrell_core/utils/debug_text.hpp"
#include "vrelldb/index.hpp"

namespace vrelldb::remote::table {

namespace {

// Gives the plain unexpected value instead of a Result, so that one helper fits methods returning
// Result<void>, a row count, a schema or a stream alike.
std::unexpected<Error> not_yet() {
  return std::unexpected(Error::not_supported("not yet implemented"));
}

}  // namespace

// Shows the name as it stands, while debug() below puts it through quote().
std::string RemoteTable::display() const { return "RemoteTable(" + name_ + ")"; }

std::string RemoteTable::debug() const {
  // The client's own debug text is embedded, so the masking of the key and of a password in the
  // host is done there and not repeated here.
  return "RemoteTable { client: " + client_.debug() +
         ", name: " + vrell_core::utils::debug_text::quote(name_) + " }";
}

Result<std::shared_ptr<::arrow::Schema>> RemoteTable::schema() const { return not_yet(); }

Result<std::uint64_t> RemoteTable::count_rows(std::optional<std::string>) const {
  return not_yet();
}

Result<arrow::BoxedRecordBatchStream> RemoteTable::plain_query(
    const query::Query&, const query::QueryRunOptions&) const {
  return not_yet();
}

Result<arrow::BoxedRecordBatchStream> RemoteTable::vector_query(
    const query::VectorQuery&, const query::QueryRunOptions&) const {
  return not_yet();
}

// The reader is taken by value and goes away with the call, without a batch having been read from
// it here.
Result<void> RemoteTable::add(const vrelldb::table::AddDataBuilder&,
                              vrelldb::table::RecordBatchReader) const {
  return not_yet();
}

Result<void> RemoteTable::delete_rows(std::string_view) const { return not_yet(); }

Result<void> RemoteTable::update(const vrelldb::table::UpdateBuilder&) const { return not_yet(); }

Result<void> RemoteTable::create_index(const index::IndexBuilder&) const { return not_yet(); }

Result<std::vector<index::IndexSummary>> RemoteTable::list_indices() const { return not_yet(); }

Result<void> RemoteTable::merge_insert(const vrelldb::table::MergeInsertBuilder&,
                                       vrelldb::table::RecordBatchReader) const {
  return not_yet();
}

Result<vrelldb::table::OptimizeOutcome> RemoteTable::optimize(
    vrelldb::table::OptimizeAction) const {
  return not_yet();
}

Result<void> RemoteTable::add_columns(vrell::dataset::NewColumnTransform,
                                      std::optional<std::vector<std::string>>) const {
  return not_yet();
}

Result<void> RemoteTable::alter_columns(std::vector<vrell::dataset::ColumnChange>) const {
  return not_yet();
}

Result<void> RemoteTable::drop_columns(std::vector<std::string>) const { return not_yet(); }

Result<std::uint64_t> RemoteTable::version() const { return not_yet(); }

Result<void> RemoteTable::checkout(std::uint64_t) const { return not_yet(); }

Result<void> RemoteTable::checkout_latest() const { return not_yet(); }

Result<void> RemoteTable::restore() const { return not_yet(); }

}  // namespace vrelldb::remote::table
