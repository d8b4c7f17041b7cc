#pragma once
// What a batch becomes in a data file, worked out before any byte of it is written, so that the
// file gives back what it was given or the batch is refused:
// - a null is refused where the pages cannot hold one: fixed-width and fixed-size-list pages,
//   list offsets, struct columns and dictionary keys store no validity, and a binary or string
//   column that is not nullable reads a zero-length value back as empty;
// - a nullable binary or string column keeps the format's rule: a null is stored as a
//   zero-length value and every zero-length value reads back as null (so "" comes back null).
//   Its arrays are given that form here, null slots spanning no bytes and empty values marked
//   null, so that the page statistics count what the file gives back;
// - the keys of a dictionary column are re-pointed, by value, at the column's dictionary (the one
//   the file stores once for all its batches); a value that dictionary lacks is refused.
//
// Thread-safety: pure functions over borrowed arrays.

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"

namespace vrell_file::writer::stored_form {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// The batches in the form their pages store, column for column by the schema's top-level field
/// names (other columns pass unchanged); a batch that needs no change is returned as given.
/// `first_row` is the number of rows the file already holds: refusals name rows by their
/// position in the file. Requires: batches with the schema's names and types. Errors:
/// InvalidInput "column <path>: row <n> is null, and this column's encoding stores no nulls",
/// "column <path>: row <n> is null, and this column is not nullable", "column <path>: row <n>
/// holds the dictionary value <value>, which the column's dictionary does not hold"; Arrow when
/// an array cannot be rebuilt. Nested columns are named by their dotted path ("s.a", "l.item").
[[nodiscard]] Result<std::vector<BatchPtr>> to_stored_form(const Schema& schema,
                                                           std::span<const BatchPtr> batches,
                                                           std::uint64_t first_row);

}  // namespace vrell_file::writer::stored_form
