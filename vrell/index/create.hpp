#pragma once
// Index creation, Dataset::create_index (declared with the dataset, vrell/dataset.hpp). In
// order, inside the info span "create_index":
//   1. exactly one column, else Index "Only support building index on 1 column at the moment";
//   2. the column (dotted names reach nested fields) must be in the schema, else Index
//      "CreateIndex: column '<column>' does not exist";
//   3. the index list is loaded and the name chosen (the given one, else "<column>_idx"); the
//      first entry of that name decides: on exactly this field, Index "Index name '<name>
//      already exists, please specify a different name or use replace=True" unless `replace`;
//      on other fields, Index "Index name '<name> already exists with different fields, please
//      specify a different name" even with `replace`;
//   4. a new random uuid; the build: Vector needs vector parameters (else Index "Vector index
//      type must take a VectorIndexParams") and runs the vector build; Scalar ignores the
//      parameters and runs build_scalar_index (debug span "build_scalar_index", fields column
//      and uuid);
//   5. one CreateIndex commit of the new entry (fields: the column's id; dataset_version: the
//      version built on; fragment_bitmap: every fragment of that version), 5 attempts.
// Nothing is written before step 4. On failure the dataset keeps its version; files already
// written stay unreferenced. A replacing commit drops the old entry of that name.
//
// Thread-safety: requires exclusive access to the dataset for the whole operation; writers on
// other handles are reconciled by the commit protocol (their fragments stay unindexed).

#include <string>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/index.hpp"

namespace vrell::index::internal {

/// The vector half of step 4 (create_vector.cpp): Index "Vector index type must take a
/// VectorIndexParams" for other parameters; the vector build's errors.
[[nodiscard]] vrell_core::Result<void> build_vector(const dataset::Dataset& dataset,
                                                    std::string_view column, std::string_view name,
                                                    std::string_view uuid,
                                                    const vrell_index::IndexParams& params);

}  // namespace vrell::index::internal
