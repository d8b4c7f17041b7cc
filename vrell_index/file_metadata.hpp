#pragma once
// The JSON records that data-file based index files keep in their schema metadata, with the keys
// they are stored under. Each record is written compactly, keys in declared order, no white
// space, and read back by the strict reader of vrell_index/json_reader.hpp (object with each key
// once and other keys skipped, or the positional array of the fields).
//
//   "vrell:index"          IndexMetadata               {"type":"IVF_HNSW","distance_type":"l2"}
//   "vrell:ivf"            IvfMetadata                 {"pb_position":96}
//   "vrell:pq"             ProductQuantizationMetadata {"codebook_position":0,"num_bits":8,
//                                                       "num_sub_vectors":16,"dimension":128}
//   "vrell:hnsw"           HnswMetadata                {"entry_point":0,"level_offsets":[0,3]}
//   "vrell:ivf:partition"  one HnswMetadata per partition, as a JSON array
//
// Read errors are json::JsonError values; callers convert them into the kind their caller
// expects (Arrow through vrell_core::Error::arrow_from, or an Index error quoting the text).
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/json_reader.hpp"

namespace vrell_index {

inline constexpr std::string_view kIndexMetadataKey = "vrell:index";

/// What kind of index a file belongs to ("IVF_HNSW", "PQ", "HNSW") and its distance in printed
/// form ("l2", "cosine", "dot"; read back with vrell_linalg::distance::try_from).
struct IndexMetadata {
  std::string index_type;  ///< the key "type"
  std::string distance_type;

  /// Errors: the reader's, naming "struct IndexMetadata" and the keys "type", "distance_type".
  [[nodiscard]] static json::JsonResult<IndexMetadata> from_json(std::string_view text);
  /// Errors: a text that is not UTF-8 cannot be written.
  [[nodiscard]] json::JsonResult<std::string> to_json() const;
  bool operator==(const IndexMetadata&) const = default;
};

/// A file's schema-level metadata: key to text.
using SchemaMetadata = std::map<std::string, std::string, std::less<>>;

/// The "vrell:index" record of an index file, as the opener of its main file reads it. Errors:
/// Index "Index Metadata not found"; Arrow with the reader's text (JSON errors convert so).
[[nodiscard]] vrell_core::Result<IndexMetadata> read_index_metadata(
    const SchemaMetadata& metadata, vrell_core::Here loc = vrell_core::Here::current());
/// The same record of an auxiliary (PQ storage) file, whose reader reports every refusal as its
/// own. Errors: Index "Reading PQ storage: index key vrell:index not found"; Index "Failed to
/// parse index metadata: <the reader's text>".
[[nodiscard]] vrell_core::Result<IndexMetadata> read_auxiliary_index_metadata(
    const SchemaMetadata& metadata, vrell_core::Here loc = vrell_core::Here::current());

}  // namespace vrell_index

namespace vrell_index::vector::ivf::storage {

inline constexpr std::string_view kIvfMetadataKey = "vrell:ivf";

/// Where the framed pb::Ivf message of a file's IVF model starts (its length field).
struct IvfMetadata {
  std::uint64_t pb_position = 0;

  [[nodiscard]] static json::JsonResult<IvfMetadata> from_json(std::string_view text);
  std::string to_json() const;
  bool operator==(const IvfMetadata&) const = default;
};

}  // namespace vrell_index::vector::ivf::storage

namespace vrell_index::vector::pq::storage {

inline constexpr std::string_view kPqMetadataKey = "vrell:pq";

/// The quantiser's sizes and where the framed pb::Tensor of its codebook starts.
struct ProductQuantizationMetadata {
  std::uint64_t codebook_position = 0;
  std::uint32_t num_bits = 0;
  std::uint64_t num_sub_vectors = 0;
  std::uint64_t dimension = 0;

  [[nodiscard]] static json::JsonResult<ProductQuantizationMetadata> from_json(
      std::string_view text);
  std::string to_json() const;
  bool operator==(const ProductQuantizationMetadata&) const = default;
};

}  // namespace vrell_index::vector::pq::storage

namespace vrell_index::vector::hnsw {

inline constexpr std::string_view kHnswMetadataKey = "vrell:hnsw";
inline constexpr std::string_view kPartitionMetadataKey = "vrell:ivf:partition";

/// Where the levels of one graph lie among its rows: the entry vertex, and the first row of each
/// level followed by the total row count (one entry more than there are levels).
struct HnswMetadata {
  std::uint32_t entry_point = 0;
  std::vector<std::uint64_t> level_offsets;

  [[nodiscard]] static json::JsonResult<HnswMetadata> from_json(std::string_view text);
  std::string to_json() const;
  bool operator==(const HnswMetadata&) const = default;
};

/// The "vrell:ivf:partition" array, one record per partition in partition order. Errors: "invalid
/// type: <what>, expected a sequence"; the records' errors.
[[nodiscard]] json::JsonResult<std::vector<HnswMetadata>> partition_metadata_from_json(
    std::string_view text);
std::string partition_metadata_to_json(std::span<const HnswMetadata> partitions);

}  // namespace vrell_index::vector::hnsw
