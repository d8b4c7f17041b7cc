// A stored HNSW graph: its search, its metadata and loading it from a data file.
#include "vrell_index/vector/hnsw/hnsw.hpp"

#include <fmt/format.h>

#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/graph/search.hpp"

namespace vrell_index::vector::hnsw {

using vrell_core::Error;
using vrell_core::Result;
namespace runtime = vrell_core::utils::runtime;

namespace {

// Shared by the two methods that need level 0, so both refuse an empty graph in the same words.
Error no_levels() { return Error::index("HNSW graph has no levels"); }

// Refuses offsets that would read outside the graph's rows or levels of negative size.
Result<void> check_metadata(const HnswMetadata& metadata, std::uint64_t rows,
                            std::size_t storage_len) {
  const auto& offsets = metadata.level_offsets;
  // One level needs two offsets, its start and its end. The single offset 0 that metadata() gives
  // for a graph without levels is refused here.
  if (offsets.size() < 2) return std::unexpected(Error::index("HNSW metadata has no levels"));
  if (offsets[0] != 0) return std::unexpected(Error::index("HNSW level offsets must start at 0"));
  for (std::size_t l = 1; l < offsets.size(); ++l) {
    // Equal neighbours pass and describe an empty level. Offsets 0, 100, 110, 110 mean levels of
    // 100, 10 and 0 rows.
    if (offsets[l] < offsets[l - 1]) {
      return std::unexpected(
          Error::index(fmt::format("HNSW level offsets decrease at level {}", l - 1)));
    }
  }
  // As the offsets never decrease, testing the last one bounds them all.
  if (offsets.back() > rows) {
    return std::unexpected(Error::index(fmt::format(
        "HNSW level offsets end at row {}, beyond the graph's {} rows", offsets.back(), rows)));
  }
  if (metadata.entry_point >= storage_len) {
    return std::unexpected(
        Error::index(fmt::format("HNSW entry point {} is out of range: the storage has {} vectors",
                                 metadata.entry_point, storage_len)));
  }
  return {};
}

// Looks up one text entry of the file's schema metadata. `missing` becomes the whole error
// message, so each caller names the entry it wanted.
Result<std::string> schema_entry(const vrell_file::reader::FileReader& reader, std::string_view key,
                                 std::string_view missing) {
  const auto& metadata = reader.schema().metadata;
  const auto found = metadata.find(key);
  if (found == metadata.end()) return std::unexpected(Error::index(std::string(missing)));
  return found->second;
}

}  // namespace

Result<std::vector<graph::OrderedNode>> HNSW::search(
    std::span<const float> query, std::size_t k, std::size_t ef,
    const vrell_core::utils::roaring::Bitmap* allow) const {
  // Must come first: levels_[0] is read next, and levels_.size() - 1 would wrap around on an empty
  // stack.
  if (levels_.empty()) return std::unexpected(no_levels());
  // One calculator for every level: a quantised storage builds its tables once per query.
  VRELL_ASSIGN_OR_RETURN(const auto calculator, levels_[0].storage()->dist_calculator(query));
  std::uint32_t ep = entry_point_;
  // Each level's result is the start for the level below. With a single level the loop is skipped
  // and the beam search starts at the entry point.
  for (std::size_t l = levels_.size() - 1; l > 0; --l) {
    VRELL_ASSIGN_OR_RETURN(const auto found,
                           graph::greedy_search(levels_[l], ep, query, calculator.get()));
    ep = found.id;
  }
  // `allow` is passed only here, so the descent above may go through nodes that the filter
  // excludes.
  VRELL_ASSIGN_OR_RETURN(const auto found, graph::beam_search(levels_[0], std::span(&ep, 1), query,
                                                              ef, calculator.get(), allow));
  std::vector<graph::OrderedNode> out;
  out.reserve(std::min(k, found.size()));
  // Takes the front of the beam's result. If k is 10 and the beam found 6 nodes, 6 are returned.
  for (std::size_t i = 0; i < found.size() && i < k; ++i) {
    out.push_back({found[i].id, found[i].dist.value});
  }
  return out;
}

HnswMetadata HNSW::metadata() const {
  // Starts with offset 0 and appends one running end per level: levels of 5, 2 and 1 rows give 0,
  // 5, 7, 8, the form load_partition reads back.
  HnswMetadata metadata{entry_point_, {0}};
  for (const auto& level : levels_) {
    metadata.level_offsets.push_back(metadata.level_offsets.back() + level.len());
  }
  return metadata;
}

Result<std::shared_ptr<const VectorStorage>> HNSW::storage() const {
  if (levels_.empty()) return std::unexpected(no_levels());
  return levels_[0].storage();
}

Result<HNSW> HNSW::load_partition(const vrell_file::reader::FileReader& reader,
                                  ivf::storage::RowRange range, DistanceType distance_type,
                                  std::shared_ptr<const VectorStorage> storage,
                                  const HnswMetadata& metadata) {
  // A reversed range counts as zero rows instead of wrapping to a huge unsigned number, so any
  // offset above 0 is then refused.
  const std::uint64_t rows = range.second >= range.first ? range.second - range.first : 0;
  // Runs before any read because the row ranges below are computed straight from these offsets.
  // `storage` must not be null.
  VRELL_TRY(check_metadata(metadata, rows, storage->len()));
  const auto& offsets = metadata.level_offsets;
  auto levels = vrell_core::utils::fan_out::in_order(
      runtime::blocking_pool(), offsets.size() - 1, runtime::processor_count(), [&](std::size_t l) {
        // Offsets are relative to the partition. With range.first = 500 and offsets 0, 100, 110,
        // level 1 is read from rows 600 to 610. Result l has to be level l, since search() takes
        // index 0 as the bottom.
        return HnswLevel::load(reader, {range.first + offsets[l], range.first + offsets[l + 1]},
                               storage);
      });
  // One failed level fails the whole load; no partial graph is returned.
  if (!levels) return std::unexpected(std::move(levels).error());
  return HNSW(std::move(*levels), metadata.entry_point, distance_type);
}

// Reads the general index entry first and the graph's own entry second, so a file of another index
// type is refused before its HNSW metadata is looked up.
Result<HNSW> HNSW::load(const vrell_file::reader::FileReader& reader,
                        std::shared_ptr<const VectorStorage> storage) {
  VRELL_ASSIGN_OR_RETURN(
      const auto index_text,
      schema_entry(reader, kIndexMetadataKey, "index metadata not found in the schema"));
  const auto index = IndexMetadata::from_json(index_text);
  // Parse failures are rewrapped as Arrow errors, while a missing entry or a wrong type is an
  // Index error.
  if (!index) return std::unexpected(Error::arrow_from(index.error()));
  if (index->index_type != "HNSW") return std::unexpected(Error::index("index type is not HNSW"));
  const auto distance_type = vrell_linalg::distance::try_from(index->distance_type);
  if (!distance_type) return std::unexpected(Error::arrow_from(distance_type.error()));
  VRELL_ASSIGN_OR_RETURN(
      const auto hnsw_text,
      schema_entry(reader, kHnswMetadataKey, "hnsw metadata not found in the schema"));
  const auto metadata = HnswMetadata::from_json(hnsw_text);
  if (!metadata) return std::unexpected(Error::arrow_from(metadata.error()));
  // The graph fills the whole file, so its level offsets are also file row numbers.
  return load_partition(reader, {0, reader.len()}, *distance_type, std::move(storage), *metadata);
}

// Prints the number of levels actually held, which for a loaded graph comes from the file's
// offsets.
std::string HNSW::debug_text() const {
  return fmt::format("HNSW(max_layers: {}, metric={})", levels_.size(),
                     vrell_linalg::distance::to_string(distance_type_));
}

}  // namespace vrell_index::vector::hnsw
