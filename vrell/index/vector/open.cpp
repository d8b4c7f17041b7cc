/*
 * Turns an index id into a searchable index, from the session's cache or from the file. The first
 * open_vector_index checks the manifest entry, asks the cache, then reads the file's tail, whose
 * version decides between the self-describing format and a descriptor of stages. For the latter,
 * the second open_vector_index supplies constructors to the stage walk, which builds the quantiser
 * template and the IVF index around it, and caches the result. The session is the state shared
 * between opens.
 */
#include "vrell/index/vector/open.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/log/log.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell_index/stage_walk.hpp"
#include "vrell_index/vector/pq/builder.hpp"

namespace vrell::index {

using vector::traits::VectorIndexPtr;
using vrell_core::Error;
using vrell_core::Result;
namespace index_file = vrell_index::index_file;

namespace {

// The fragments the manifest entry of `uuid` lists must be fragments the dataset has had: the
// fragments of an entry are taken as searched by the index, the others by brute force, so rows of
// a fragment the entry does not list (because it lists other ids) would be found twice. A listed
// fragment the manifest no longer has is one whose rows were all deleted since: its id is at most
// the largest fragment id the dataset has used.
Result<void> check_fragment_list(const dataset::Dataset& dataset, std::string_view uuid) {
  VRELL_ASSIGN_OR_RETURN(const auto indices, dataset.load_indices());
  const auto entry = std::ranges::find_if(
      *indices, [&](const dataset::Index& index) { return index.uuid.to_string() == uuid; });
  // With no entry, no recorded fragments or an empty set there is nothing to contradict, so the
  // open goes on.
  if (entry == indices->end() || !entry->fragment_bitmap || entry->fragment_bitmap->isEmpty()) {
    return {};
  }
  const auto largest = dataset.manifest->effective_max_fragment_id();
  // Comparing the maximum settles the usual case without visiting the ids. With a largest id of 7,
  // the set {2, 9} fails because 9 > 7. A dataset that has no largest id fails for a non-empty
  // set.
  if (largest && entry->fragment_bitmap->maximum() <= *largest) return {};
  // The scan serves the error message only. It is reached when at least one id is out of range, so
  // `unknown` is set by the time it is dereferenced.
  std::optional<std::uint32_t> unknown;
  vrell_core::utils::roaring::for_each(*entry->fragment_bitmap, [&](std::uint32_t id) {
    if (!unknown && (!largest || id > *largest)) unknown = id;
  });
  return std::unexpected(Error::index(fmt::format(
      "Index {} lists fragment {}, which this dataset has never had", uuid, *unknown)));
}

}  // namespace

Result<index_file::IndexProto> open_index_proto(const vrell_io::traits::Reader& reader) {
  return index_file::open_index_proto(reader);
}

Result<VectorIndexPtr> open_vector_index(const dataset::Dataset& dataset, std::string_view column,
                                         std::string_view uuid) {
  // This stays ahead of the cache lookup: the cache is keyed by the id alone, while the outcome
  // depends on the manifest of the dataset passed in.
  VRELL_TRY(check_fragment_list(dataset, uuid));
  const cache::IndexCache cache(*dataset.session);
  if (auto hit = cache.get_vector(uuid)) {
    ZORV_DEBUG("vrell::index", "Found vector index in cache uuid: {}", uuid);
    return hit;
  }
  VRELL_ASSIGN_OR_RETURN(auto dir, dataset.base.child(index_file::kIndicesDir));
  VRELL_ASSIGN_OR_RETURN(dir, dir.child(uuid));
  VRELL_ASSIGN_OR_RETURN(const auto path, dir.child(index_file::kIndexFile));
  VRELL_ASSIGN_OR_RETURN(std::unique_ptr<vrell_io::traits::Reader> opened,
                         dataset.object_store->open(path));
  vector::traits::ReaderPtr reader(std::move(opened));
  // The tail is read once and serves twice, for the version and then for locating the descriptor.
  VRELL_ASSIGN_OR_RETURN(const auto tail, index_file::read_tail(*reader));
  VRELL_ASSIGN_OR_RETURN(const auto version, index_file::version_of(tail));
  // The openers take shared ownership, whereas the caller lends only a reference, so the dataset
  // object is copied.
  auto shared = std::make_shared<const dataset::Dataset>(dataset);
  if (version == index_file::Version::kDataFile) {
    return vector::open_vector_index_v2(std::move(shared), column, uuid, std::move(reader));
  }
  VRELL_ASSIGN_OR_RETURN(const auto proto, index_file::open_index_proto(*reader, tail));
  return vector::open_vector_index(std::move(shared), column, uuid, proto, std::move(reader));
}

}  // namespace vrell::index

namespace vrell::index::vector {

using traits::DistanceType;
using traits::VectorIndexPtr;
using vrell_core::Error;
using vrell_core::Result;
namespace pb = vrell_index::pb;

namespace {

constexpr const char* kTarget = "vrell::index::vector";

// The width of the model's centroids must be the descriptor's and the sub-index's dimension.
Result<void> check_dimensions(const ivf::Ivf& model, std::uint32_t dimension,
                              const traits::VectorIndex& sub_index) {
  // Starting from the descriptor's dimension means that a sub-index other than a PQIndex adds no
  // constraint, leaving just the centroid width to be compared. With centroids and descriptor at
  // 128 but a quantiser of 96, the open fails.
  std::size_t sub_dimension = dimension;
  if (const auto* pq = sub_index.as_any().downcast<pq::PQIndex>()) {
    sub_dimension = pq->pq()->dimension();
  }
  if (model.dimension() != dimension || sub_dimension != dimension) {
    return std::unexpected(Error::index(fmt::format(
        "Ivf stage has centroids of {} values, the index has dimension {} and its sub-index {}",
        model.dimension(), dimension, sub_dimension)));
  }
  return {};
}

}  // namespace

Result<VectorIndexPtr> open_vector_index(std::shared_ptr<const dataset::Dataset> dataset,
                                         std::string_view column, std::string_view uuid,
                                         const vrell_index::index_file::IndexProto& proto,
                                         traits::ReaderPtr reader) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "open_vector_index", [&] {
    return std::vector<platform::log::Field>{{"column", std::string(column)},
                                             {"uuid", std::string(uuid)}};
  });
  const pb::VectorIndex* described = proto.index.vector_index();
  // Captured by the IVF constructor below, where the centroids and the quantiser are held against
  // it.
  const std::uint32_t dimension = described ? described->dimension : 0;
  vrell_index::stage_walk::Constructors<VectorIndexPtr> make;
  // Builds a template that has a quantiser but no codes or row ids; PQIndex::load later makes a
  // filled index per partition from it.
  make.pq = [](const pb::Pq& stage, DistanceType distance) -> Result<VectorIndexPtr> {
    VRELL_ASSIGN_OR_RETURN(auto quantizer,
                           vrell_index::vector::pq::builder::from_proto(stage, distance));
    return std::make_shared<pq::PQIndex>(std::move(quantizer), distance);
  };
  // Needs a finished sub-index, so the Pq stage has to be constructed before this runs. The lambda
  // captures locals by reference and must not outlive this call. The dimensions are checked before
  // the model and the sub-index are moved away.
  make.ivf = [&](const pb::Ivf& stage, VectorIndexPtr sub_index,
                 DistanceType distance) -> Result<VectorIndexPtr> {
    VRELL_ASSIGN_OR_RETURN(auto model, ivf::Ivf::from_proto(stage));
    VRELL_TRY(check_dimensions(model, dimension, *sub_index));
    VRELL_ASSIGN_OR_RETURN(
        auto index, ivf::IVFIndex::try_new(dataset->session, std::string(uuid), std::move(model),
                                           reader, std::move(sub_index), distance));
    return index;
  };
  VRELL_ASSIGN_OR_RETURN(VectorIndexPtr index, vrell_index::stage_walk::open(proto, make));
  // Inserted only once the whole walk has succeeded, so a half-built index cannot be found under
  // the id.
  cache::IndexCache(*dataset->session).insert_vector(uuid, index);
  return index;
}

}  // namespace vrell::index::vector
