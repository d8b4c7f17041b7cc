// The graph sub-index: searching one partition's graph and loading partitions.
#include "vrell/index/vector/hnsw/hnsw_index.hpp"

#include <arrow/builder.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "vrell/index/prefilter.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_file/reader.hpp"

namespace vrell::index::vector::hnsw {

using vrell_core::Error;

namespace {

constexpr const char* kTarget = "vrell::index::vector::hnsw";

// The allowed node ids: the positions of the partition's row ids that the prefilter passes.
Result<std::optional<vrell_core::utils::roaring::Bitmap>> allowed_nodes(
    const PreFilterPtr& prefilter, std::span<const std::uint64_t> row_ids) {
  // No value means "do not restrict the search", which differs from an empty bitmap, where no node
  // may be returned.
  if (!prefilter || prefilter->is_empty()) return std::nullopt;
  // `filter_row_ids` fails until a wait has succeeded, so this call has to come first.
  VRELL_TRY(prefilter->wait_for_ready());
  VRELL_ASSIGN_OR_RETURN(const auto positions, prefilter->filter_row_ids(row_ids));
  vrell_core::utils::roaring::Bitmap bitmap;
  // Positions must rise strictly and fit 32 bits: 2, 5, 5 is refused at the second 5. The whole
  // list is checked before the bitmap is filled, which makes the cast below lossless.
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if ((i > 0 && positions[i] <= positions[i - 1]) || positions[i] > UINT32_MAX) {
      return std::unexpected(Error::index(
          fmt::format("Error creating RoaringBitmap: position {} is out of order", positions[i])));
    }
  }
  for (const auto p : positions) bitmap.add(static_cast<std::uint32_t>(p));
  return bitmap;
}

Result<std::span<const float>> query_values(const Query& query) {
  if (!query.key || query.key->type_id() != arrow::Type::FLOAT) {
    return std::unexpected(
        Error::index(fmt::format("HNSW query key must be float32, got {}",
                                 query.key ? query.key->type()->ToString() : "none")));
  }
  const auto& values = static_cast<const arrow::FloatArray&>(*query.key);
  // The span borrows the key's buffer, so it is valid only while `query.key` lives. `raw_values`
  // already accounts for the offset of a sliced array.
  return std::span<const float>(values.raw_values(), static_cast<std::size_t>(values.length()));
}

}  // namespace

Result<nlohmann::ordered_json> HNSWIndex::statistics() const {
  nlohmann::ordered_json out;
  out["index_type"] = "HNSW";
  out["distance_type"] = std::string(vrell_linalg::distance::to_string(hnsw_.distance_type()));
  return out;
}

Result<vrell_core::utils::roaring::Bitmap> HNSWIndex::calculate_included_frags() const {
  return std::unexpected(Error::not_supported("not implemented"));
}

// Node ids are positions in the storage's `row_ids`. The prefilter's positions and the graph's
// hits share that numbering, which is what lets one array serve both filtering and translating
// results back.
Result<BatchPtr> HNSWIndex::search(const Query& query, const PreFilterPtr& prefilter) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "HNSWIndex::search");
  // An empty partition has a graph without levels, just like a template. The flag tells them
  // apart: the partition answers with no rows here, while a template goes on and gets an error.
  if (empty_partition_) return traits::empty_search_result();
  VRELL_ASSIGN_OR_RETURN(const auto storage, hnsw_.storage());
  const auto row_ids = storage->row_ids();
  VRELL_ASSIGN_OR_RETURN(const auto allow, allowed_nodes(prefilter, row_ids));
  VRELL_ASSIGN_OR_RETURN(const auto values, query_values(query));
  const std::size_t k = traits::search_limit(query);
  // The beam is derived from the refined limit: for k 10 and refine factor 3, `k` is 30 and `ef`
  // is 45. A limit of 1 gives a beam of 1, as the halving rounds down.
  const std::size_t ef = ef_for(k);
  // The graph gets a plain pointer to the local bitmap, or null when every node is allowed.
  VRELL_ASSIGN_OR_RETURN(const auto found, hnsw_.search(values, k, ef, allow ? &*allow : nullptr));
  arrow::FloatBuilder distances;
  arrow::UInt64Builder ids;
  // `UnsafeAppend` does not check capacity, so both builders must have room for all hits before
  // the loop.
  VRELL_ARROW_TRY(distances.Reserve(static_cast<std::int64_t>(found.size())));
  VRELL_ARROW_TRY(ids.Reserve(static_cast<std::int64_t>(found.size())));
  for (const auto& hit : found) {
    // Guards the lookup below against a graph that names more nodes than the storage has rows.
    if (hit.id >= row_ids.size()) {
      return std::unexpected(Error::index(
          fmt::format("HNSW result node {} is beyond the {} row ids", hit.id, row_ids.size())));
    }
    distances.UnsafeAppend(hit.dist);
    ids.UnsafeAppend(row_ids[hit.id]);
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> distance_array, distances.Finish());
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> id_array, ids.Finish());
  return traits::make_search_result(std::move(distance_array), std::move(id_array));
}

// Offset and length are ignored, as the file is read as a single graph.
Result<std::unique_ptr<traits::VectorIndex>> HNSWIndex::load(ReaderPtr reader, std::uint64_t,
                                                             std::uint64_t) const {
  VRELL_ASSIGN_OR_RETURN(const auto file,
                         vrell_file::reader::FileReader::try_new_self_described_from_reader(
                             std::move(reader), nullptr));
  VRELL_ASSIGN_OR_RETURN(auto storage, partition_storage_->load_partition(0));
  VRELL_ASSIGN_OR_RETURN(auto graph, HNSW::load(file, std::move(storage)));
  return std::make_unique<HNSWIndex>(std::move(graph), partition_storage_, partition_metadata_,
                                     use_residual_);
}

// Called on the template, whose distance type, storage and metadata the new partition takes over.
// The file is opened first, so a reader error is reported ahead of a missing or short metadata
// list.
Result<std::unique_ptr<traits::VectorIndex>> HNSWIndex::load_partition(
    ReaderPtr reader, std::uint64_t offset, std::uint64_t length,
    std::uint32_t partition_id) const {
  VRELL_ASSIGN_OR_RETURN(const auto file,
                         vrell_file::reader::FileReader::try_new_self_described_from_reader(
                             std::move(reader), nullptr));
  if (!partition_metadata_) return std::unexpected(Error::index("No partition metadata found"));
  if (partition_id >= partition_metadata_->size()) {
    return std::unexpected(
        Error::index(fmt::format("partition {} has no graph metadata: the index has {} partitions",
                                 partition_id, partition_metadata_->size())));
  }
  // The reference points into the shared metadata list, which this index keeps alive through the
  // call.
  const HnswMetadata& metadata = (*partition_metadata_)[partition_id];
  // Offsets mark where levels begin and end, so fewer than two of them bound no level. Returning
  // here also avoids reading graph rows or PQ storage for the partition.
  if (metadata.level_offsets.size() <= 1) {
    // No vector went to this partition when it was built.
    return std::make_unique<HNSWIndex>(HNSW({}, metadata.entry_point, hnsw_.distance_type()),
                                       partition_storage_, partition_metadata_, use_residual_,
                                       /*empty_partition=*/true);
  }
  // Graph and storage must belong to the same partition, since node ids index its rows. The
  // graph's rows are a half-open range: offset 1200 and length 300 read rows 1200 through 1499.
  VRELL_ASSIGN_OR_RETURN(auto storage, partition_storage_->load_partition(partition_id));
  VRELL_ASSIGN_OR_RETURN(
      auto graph, HNSW::load_partition(file, {offset, offset + length}, hnsw_.distance_type(),
                                       std::move(storage), metadata));
  // `empty_partition` stays at its default of false, so searches on this partition reach the
  // graph.
  return std::make_unique<HNSWIndex>(std::move(graph), partition_storage_, partition_metadata_,
                                     use_residual_);
}

Result<void> HNSWIndex::remap(const traits::RowIdMap&) {
  return std::unexpected(Error::index("Remapping HNSW in this way not supported"));
}

}  // namespace vrell::index::vector::hnsw
