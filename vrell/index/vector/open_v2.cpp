// Version-2 (self-describing) vector index files: an IVF index over HNSW partition graphs.

#include "platform/log/log.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/vector/hnsw/hnsw_index.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_table/format/self_describing.hpp"

namespace vrell::index::vector {

using traits::DistanceType;
using traits::VectorIndexPtr;
using vrell_core::Error;
using vrell_core::Result;
using SelfDescribing = vrell_table::format::manifest::SelfDescribingFileReader;

namespace {

// The template graph sub-index: the partitions' graph metadata of "index.idx" and the PQ
// storage of "auxiliary.idx". Residuals follow the distance type (none for Dot), as the
// partition build encoded them.
Result<VectorIndexPtr> hnsw_template(const vrell_file::reader::FileReader& index_file,
                                     traits::ReaderPtr aux_reader, DistanceType distance_type) {
  hnsw::PartitionMetadata partitions;
  const auto& metadata = index_file.schema().metadata;
  if (const auto found = metadata.find(vrell_index::vector::hnsw::kPartitionMetadataKey);
      found != metadata.end()) {
    auto parsed = vrell_index::vector::hnsw::partition_metadata_from_json(found->second);
    if (!parsed) return std::unexpected(Error::arrow_from(parsed.error()));
    partitions = std::make_shared<const std::vector<hnsw::HnswMetadata>>(std::move(*parsed));
  }
  VRELL_ASSIGN_OR_RETURN(auto aux_file,
                         SelfDescribing::try_new_self_described_from_reader(aux_reader, nullptr));
  VRELL_ASSIGN_OR_RETURN(auto storage, hnsw::PartitionStorage::open(std::move(aux_file)));
  return std::make_shared<hnsw::HNSWIndex>(
      hnsw::HNSW({}, 0, distance_type),
      std::make_shared<const hnsw::PartitionStorage>(std::move(storage)), std::move(partitions),
      distance_type != DistanceType::Dot);
}

}  // namespace

Result<VectorIndexPtr> open_vector_index_v2(std::shared_ptr<const dataset::Dataset> dataset,
                                            std::string_view column, std::string_view uuid,
                                            traits::ReaderPtr reader) {
  const platform::log::Span span(
      platform::log::Level::kDebug, "vrell::index::vector", "open_vector_index_v2", [&] {
        return std::vector<platform::log::Field>{{"column", std::string(column)},
                                                 {"uuid", std::string(uuid)}};
      });
  VRELL_ASSIGN_OR_RETURN(const auto file, SelfDescribing::try_new_self_described_from_reader(
                                              reader, &dataset->session->file_metadata_cache));
  VRELL_ASSIGN_OR_RETURN(const auto index_metadata,
                         vrell_index::read_index_metadata(file.schema().metadata));
  const auto distance_type = vrell_linalg::distance::try_from(index_metadata.distance_type);
  if (!distance_type) return std::unexpected(Error::arrow_from(distance_type.error()));
  VRELL_ASSIGN_OR_RETURN(auto dir, dataset->base.child(vrell_index::index_file::kIndicesDir));
  VRELL_ASSIGN_OR_RETURN(dir, dir.child(uuid));
  VRELL_ASSIGN_OR_RETURN(const auto aux_path, dir.child("auxiliary.idx"));
  VRELL_ASSIGN_OR_RETURN(std::unique_ptr<vrell_io::traits::Reader> aux_reader,
                         dataset->object_store->open(aux_path));
  if (index_metadata.index_type != "IVF_HNSW") {
    return std::unexpected(Error::index("Unsupported index type: " + index_metadata.index_type));
  }
  VRELL_ASSIGN_OR_RETURN(const auto layout, vrell_index::vector::ivf::storage::IvfData::load(file));
  VRELL_ASSIGN_OR_RETURN(
      auto sub_index,
      hnsw_template(file, traits::ReaderPtr(std::move(aux_reader)), *distance_type));
  VRELL_ASSIGN_OR_RETURN(const auto message, layout.to_proto());
  VRELL_ASSIGN_OR_RETURN(auto model, ivf::Ivf::from_proto(message));
  VRELL_ASSIGN_OR_RETURN(
      VectorIndexPtr index,
      ivf::IVFIndex::try_new(dataset->session, std::string(uuid), std::move(model),
                             std::move(reader), std::move(sub_index), *distance_type));
  cache::IndexCache(*dataset->session).insert_vector(uuid, index);
  return index;
}

}  // namespace vrell::index::vector
