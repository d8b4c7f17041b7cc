// Opening a dataset's indexes by uuid through the session's index cache: B-tree indexes here,
// vector indexes through the vector opener (open_vector.cpp).

#include "vrell/index/open.hpp"

#include "vrell/index/cache.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell_index/scalar/btree.hpp"

namespace vrell::index {

using vrell_core::Error;
using vrell_core::Result;
using vrell_index::scalar::vrell_format::VrellIndexStore;

Result<vrell_io::client::Path> index_dir(const dataset::Dataset& dataset, std::string_view uuid) {
  VRELL_ASSIGN_OR_RETURN(auto indices, dataset.base.child(kIndicesDir));
  return indices.child(uuid);
}

Result<std::shared_ptr<VrellIndexStore>> index_store(const dataset::Dataset& dataset,
                                                     std::string_view uuid) {
  VRELL_ASSIGN_OR_RETURN(auto dir, index_dir(dataset, uuid));
  return std::make_shared<VrellIndexStore>(*dataset.object_store, std::move(dir));
}

}  // namespace vrell::index

namespace vrell::dataset {

using vrell_core::Error;

// The uuid alone identifies the index, so the column is ignored. The cache is filled only after a
// successful load; a failed load leaves nothing behind and the next call tries again.
Result<std::shared_ptr<vrell_index::scalar::ScalarIndex>> Dataset::open_scalar_index(
    std::string_view, std::string_view uuid) const {
  const vrell::index::cache::IndexCache cache(*session);
  if (auto cached = cache.get_scalar(uuid)) return cached;
  VRELL_ASSIGN_OR_RETURN(auto store, vrell::index::index_store(*this, uuid));
  VRELL_ASSIGN_OR_RETURN(std::shared_ptr<vrell_index::scalar::ScalarIndex> loaded,
                         vrell_index::scalar::btree::BTreeIndex::load(std::move(store)));
  cache.insert_scalar(uuid, loaded);
  return loaded;
}

// Finds out the kind of an index from its uuid. Both caches are asked first, which avoids touching
// the object store; otherwise the presence of the vector index file in the index directory
// decides.
Result<std::shared_ptr<const vrell_index::Index>> Dataset::open_generic_index(
    std::string_view column, std::string_view uuid) const {
  const vrell::index::cache::IndexCache cache(*session);
  if (auto cached = cache.get_scalar(uuid)) return cached->as_index();
  if (auto cached = cache.get_vector(uuid)) return cached->as_index();
  VRELL_ASSIGN_OR_RETURN(auto dir, vrell::index::index_dir(*this, uuid));
  auto probed = object_store->exists(dir.known_child(vrell::index::kVectorIndexFile));
  // A failed probe is returned as an error instead of being taken for an absent file, which would
  // send a vector index to the B-tree loader. Only the message of the original error is carried
  // over.
  if (!probed) return std::unexpected(Error::io(probed.error().message()));
  if (*probed) {
    VRELL_ASSIGN_OR_RETURN(auto vector, vrell::index::open_vector_index(*this, column, uuid));
    return vector->as_index();
  }
  // Goes through the scalar opener so that the loaded index also ends up in the cache.
  VRELL_ASSIGN_OR_RETURN(auto scalar, open_scalar_index(column, uuid));
  return scalar->as_index();
}

}  // namespace vrell::dataset
