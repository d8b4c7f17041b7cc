/*
 * Converts small index records between structs and JSON text, and looks up the index record in a
 * file's schema metadata. Reading parses the text, has record_fields pick the values in the order
 * of a key array, and then fills the struct by position through VRELL_JSON_FIELD, which returns at
 * the first bad field. Writing builds an ordered object and dumps it. The HNSW helpers are shared
 * by the single record and the per-partition array, so both keep the same form.
 */
#include "vrell_index/file_metadata.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "vrell_core/error.hpp"

namespace vrell_index {

namespace {

using json::JsonError;
using json::JsonResult;
using json::Value;

// Limits for as_unsigned. VRELL_JSON_FIELD casts the result to the member's type, so the limit
// passed has to match that member's width.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kUsize = std::numeric_limits<std::uint64_t>::max();

/// Runs `read(fields)` over the record fields of `text`'s value.
template <typename T, std::size_t N, typename Read>
JsonResult<T> read_record(std::string_view text, std::string_view name,
                          const std::array<std::string_view, N>& keys, Read read) {
  // The fields are pointers into this local value, so `read` has to copy or convert what it needs
  // and must not keep them.
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  auto fields = json::record_fields(*value, name, keys);
  if (!fields) return std::unexpected(std::move(fields).error());
  return read(*fields);
}

/// Assigns a field's value, or returns the field's error.
#define VRELL_JSON_FIELD(lhs, expr)                                                    \
  do {                                                                                 \
    auto vrell_json_tmp = (expr);                                                      \
    if (!vrell_json_tmp) return std::unexpected(std::move(vrell_json_tmp).error());    \
    lhs = static_cast<std::remove_cvref_t<decltype(lhs)>>(std::move(*vrell_json_tmp)); \
  } while (false)

// hnsw_from takes the fields by position, f[0] being entry_point, so this order and those indexes
// change together. It is also the order of the positional array form.
constexpr std::array<std::string_view, 2> kHnswKeys = {"entry_point", "level_offsets"};

JsonResult<vector::hnsw::HnswMetadata> hnsw_from(const std::vector<const Value*>& f) {
  vector::hnsw::HnswMetadata out;
  VRELL_JSON_FIELD(out.entry_point, json::as_unsigned(*f[0], kU32, "u32"));
  VRELL_JSON_FIELD(out.level_offsets, json::as_unsigned_list(*f[1], kUsize, "usize"));
  return out;
}

// Gives an object rather than text, so that the partition list can nest it; dumped text would end
// up there as a quoted string.
nlohmann::ordered_json hnsw_object(const vector::hnsw::HnswMetadata& m) {
  nlohmann::ordered_json j;
  j["entry_point"] = m.entry_point;
  j["level_offsets"] = m.level_offsets;
  return j;
}

}  // namespace

JsonResult<IndexMetadata> IndexMetadata::from_json(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys = {"type", "distance_type"};
  return read_record<IndexMetadata>(text, "IndexMetadata", kKeys,
                                    [](const auto& f) -> JsonResult<IndexMetadata> {
                                      IndexMetadata out;
                                      VRELL_JSON_FIELD(out.index_type, json::as_string(*f[0]));
                                      VRELL_JSON_FIELD(out.distance_type, json::as_string(*f[1]));
                                      return out;
                                    });
}

JsonResult<std::string> IndexMetadata::to_json() const {
  // The ordered type keeps the keys as inserted. The plain json type sorts them, which would put
  // "distance_type" before "type".
  nlohmann::ordered_json j;
  j["type"] = index_type;
  j["distance_type"] = distance_type;
  // dump() throws on a string that is not valid UTF-8, and this turns the exception into an error
  // value. The other records hold only numbers, so their to_json has no such case.
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
}

vrell_core::Result<IndexMetadata> read_index_metadata(const SchemaMetadata& metadata,
                                                      vrell_core::Here loc) {
  // The map's transparent comparator lets the string_view key be looked up without building a
  // std::string.
  const auto found = metadata.find(kIndexMetadataKey);
  if (found == metadata.end()) {
    return std::unexpected(vrell_core::Error::index("Index Metadata not found", loc));
  }
  auto read = IndexMetadata::from_json(found->second);
  if (!read) return std::unexpected(vrell_core::Error::arrow_from(read.error(), loc));
  // The value moves from the JSON result into a result with another error type; returning *read
  // alone would copy the strings.
  return std::move(*read);
}

vrell_core::Result<IndexMetadata> read_auxiliary_index_metadata(const SchemaMetadata& metadata,
                                                                vrell_core::Here loc) {
  const auto found = metadata.find(kIndexMetadataKey);
  if (found == metadata.end()) {
    return std::unexpected(vrell_core::Error::index(
        "Reading PQ storage: index key " + std::string(kIndexMetadataKey) + " not found", loc));
  }
  auto read = IndexMetadata::from_json(found->second);
  if (!read) {
    // Only the reader's message goes on, inside an Index error, while read_index_metadata converts
    // the JSON error itself to the Arrow kind.
    return std::unexpected(
        vrell_core::Error::index("Failed to parse index metadata: " + read.error().message, loc));
  }
  return std::move(*read);
}

namespace vector::ivf::storage {

JsonResult<IvfMetadata> IvfMetadata::from_json(std::string_view text) {
  static constexpr std::array<std::string_view, 1> kKeys = {"pb_position"};
  return read_record<IvfMetadata>(
      text, "IvfMetadata", kKeys, [](const auto& f) -> JsonResult<IvfMetadata> {
        IvfMetadata out;
        VRELL_JSON_FIELD(out.pb_position, json::as_unsigned(*f[0], kUsize, "usize"));
        return out;
      });
}

std::string IvfMetadata::to_json() const {
  nlohmann::ordered_json j;
  j["pb_position"] = pb_position;
  return j.dump();
}

}  // namespace vector::ivf::storage

namespace vector::pq::storage {

JsonResult<ProductQuantizationMetadata> ProductQuantizationMetadata::from_json(
    std::string_view text) {
  // The lambda below indexes by this order, so the positional text [0,8,16,128] reads as codebook
  // position 0, 8 bits, 16 sub-vectors and dimension 128.
  static constexpr std::array<std::string_view, 4> kKeys = {"codebook_position", "num_bits",
                                                            "num_sub_vectors", "dimension"};
  return read_record<ProductQuantizationMetadata>(
      text, "ProductQuantizationMetadata", kKeys,
      [](const auto& f) -> JsonResult<ProductQuantizationMetadata> {
        ProductQuantizationMetadata out;
        VRELL_JSON_FIELD(out.codebook_position, json::as_unsigned(*f[0], kUsize, "usize"));
        // The member has 32 bits, hence the smaller limit: without it the cast would turn
        // 4294967296 into 0.
        VRELL_JSON_FIELD(out.num_bits, json::as_unsigned(*f[1], kU32, "u32"));
        VRELL_JSON_FIELD(out.num_sub_vectors, json::as_unsigned(*f[2], kUsize, "usize"));
        VRELL_JSON_FIELD(out.dimension, json::as_unsigned(*f[3], kUsize, "usize"));
        return out;
      });
}

std::string ProductQuantizationMetadata::to_json() const {
  nlohmann::ordered_json j;
  j["codebook_position"] = codebook_position;
  j["num_bits"] = num_bits;
  j["num_sub_vectors"] = num_sub_vectors;
  j["dimension"] = dimension;
  return j.dump();
}

}  // namespace vector::pq::storage

namespace vector::hnsw {

JsonResult<HnswMetadata> HnswMetadata::from_json(std::string_view text) {
  return read_record<HnswMetadata>(text, "HnswMetadata", kHnswKeys, hnsw_from);
}

std::string HnswMetadata::to_json() const { return hnsw_object(*this).dump(); }

// Parses the text once and then treats each item as a record, which is why it does not go through
// read_record. The first bad item fails the whole call and no partial list is returned; an empty
// array gives an empty vector.
JsonResult<std::vector<HnswMetadata>> partition_metadata_from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  if (value->kind != Value::Kind::Array) {
    return std::unexpected(
        JsonError{"invalid type: " + value->unexpected() + ", expected a sequence"});
  }
  std::vector<HnswMetadata> out;
  out.reserve(value->items.size());
  for (const Value& item : value->items) {
    auto fields = json::record_fields(item, "HnswMetadata", kHnswKeys);
    if (!fields) return std::unexpected(std::move(fields).error());
    auto record = hnsw_from(*fields);
    if (!record) return std::unexpected(std::move(record).error());
    // Appended in text order, so the item at index 2 describes partition 2.
    out.push_back(std::move(*record));
  }
  return out;
}

std::string partition_metadata_to_json(std::span<const HnswMetadata> partitions) {
  // Created explicitly as an array so that no partitions give "[]"; a default-constructed value
  // would dump as "null", which partition_metadata_from_json refuses.
  auto list = nlohmann::ordered_json::array();
  for (const HnswMetadata& m : partitions) list.push_back(hnsw_object(m));
  return list.dump();
}

}  // namespace vector::hnsw

}  // namespace vrell_index
