// Opening a dataset's indexes by uuid through the session's index cache: B-tree indexes here,
// vector indexes through the vector opener (open_vector.cpp).

#include "vrell/index/open.hpp"

#include "vrell/index/open_internal.hpp"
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

Result<std::shared_ptr<vrell_index::scalar::ScalarIndex>> Dataset::open_scalar_index(
    std::string_view, std::string_view uuid) const {
  auto& cache = session->index_cache.scalar_cache();
  const std::string key(uuid);
  if (auto cached = cache.get(key)) return *cached;
  VRELL_ASSIGN_OR_RETURN(auto store, vrell::index::index_store(*this, uuid));
  VRELL_ASSIGN_OR_RETURN(std::shared_ptr<vrell_index::scalar::ScalarIndex> loaded,
                         vrell_index::scalar::btree::BTreeIndex::load(std::move(store)));
  cache.insert(key, loaded);
  return loaded;
}

Result<std::shared_ptr<const vrell_index::Index>> Dataset::open_generic_index(
    std::string_view column, std::string_view uuid) const {
  if (auto cached = session->index_cache.scalar_cache().get(std::string(uuid))) {
    return (*cached)->as_index();
  }
  if (auto cached = vrell::index::internal::cached_vector_index(*this, uuid)) return cached;
  VRELL_ASSIGN_OR_RETURN(auto dir, vrell::index::index_dir(*this, uuid));
  auto probed = object_store->exists(dir.known_child(vrell::index::kVectorIndexFile));
  if (!probed) return std::unexpected(Error::io(probed.error().message()));
  if (*probed) return vrell::index::internal::open_vector_as_index(*this, column, uuid);
  VRELL_ASSIGN_OR_RETURN(auto scalar, open_scalar_index(column, uuid));
  return scalar->as_index();
}

}  // namespace vrell::dataset
