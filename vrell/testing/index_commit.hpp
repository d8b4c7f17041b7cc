#pragma once
// Commits an index built by hand (files already under `_indices/<uuid>/`) as one CreateIndex
// transaction: an entry on `column` covering every fragment of the dataset's current version.
// Tests and benchmarks use it to attach an index without going through index creation.

#include <cstdint>
#include <string>

#include "vrell/dataset.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::testing {

/// Commits the entry and leaves `ds` unchanged; the new version is ds's version + 1.
inline vrell_core::Result<void> commit_index_entry(vrell::dataset::Dataset& ds,
                                                   const vrell_table::format::uuid::Uuid& uuid,
                                                   const std::string& name,
                                                   const std::string& column) {
  vrell_table::format::index::Index entry;
  entry.uuid = uuid;
  entry.name = name;
  VRELL_ASSIGN_OR_RETURN(auto field, ds.manifest->schema.field_id(column));
  entry.fields = {field};
  entry.dataset_version = ds.manifest->version;
  vrell_core::utils::roaring::Bitmap covered;
  for (const auto& f : *ds.manifest->fragments) covered.add(static_cast<std::uint32_t>(f.id));
  entry.fragment_bitmap = covered;
  const auto transaction = vrell::dataset::transaction::Transaction::create(
      ds.manifest->version, vrell::dataset::transaction::operation::CreateIndex{{entry}, {}},
      std::nullopt);
  VRELL_TRY(vrell::io::commit::commit_transaction(ds, *ds.object_store, *ds.commit_handler,
                                                  transaction, {}));
  return {};
}

}  // namespace vrell::testing
