// The JSON records of index files: exact written texts, the object and array forms, skipped,
// repeated and missing keys, wrong value types and texts that are not JSON.
#include "vrell_index/file_metadata.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/testing/assert.hpp"
#include "vrell_core/error.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell_index {
namespace {

using vector::hnsw::HnswMetadata;
using vector::ivf::storage::IvfMetadata;
using vector::pq::storage::ProductQuantizationMetadata;

/// Reads a text and writes what it read again; a refusal comes back as the error's text.
using Rewrite = std::function<std::string(std::string_view)>;

// Reading and writing in one step lets a single expected string cover both directions. A
// successful text starts with a brace, so it cannot be mistaken for one that starts with "error:
// ".
template <typename R>
std::string rewrite_record(std::string_view text) {
  auto record = R::from_json(text);
  if (!record) return "error: " + record.error().message;
  // Writing an IndexMetadata can fail, as its strings may not be valid UTF-8, so to_json() returns
  // a result that has to be unwrapped. The other records return the text directly. The branch must
  // be `if constexpr`, because unwrapping would not compile for them.
  if constexpr (std::is_same_v<R, IndexMetadata>) {
    return record->to_json().value();
  } else {
    return record->to_json();
  }
}

// The partition list is a plain list with free functions instead of a record type with
// from_json(), so it cannot go through rewrite_record. The error prefix is the same, which lets
// both kinds share one test.
std::string rewrite_partitions(std::string_view text) {
  auto list = vector::hnsw::partition_metadata_from_json(text);
  if (!list) return "error: " + list.error().message;
  return vector::hnsw::partition_metadata_to_json(*list);
}

// Carrying the function inside the case lets one parameterized test cover several record types,
// each with its own reader and writer.
struct JsonCase {
  const char* name;
  Rewrite rewrite;
  std::string input;
  std::string expected;  ///< the text written back, or "error: " and the reader's text
};

class IndexFileJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(IndexFileJson, ReadsStrictlyAndWritesCompactly) {
  EXPECT_EQ(GetParam().rewrite(GetParam().input), GetParam().expected);
}

// Object keys may come in any order, but `type` is written first. The array form is positional and
// needs exactly two elements. Unknown keys are skipped even when repeated, as "x" is, while a
// repeated known key is an error. The distance text is not interpreted, so "L2" is written back as
// "L2".
const Rewrite kIndex = rewrite_record<IndexMetadata>;
// The position is an unsigned integer and 18446744073709551615, or 2^64 - 1, must survive exactly,
// which a detour through a double would not allow. 96.0 is refused as a wrong type although it is
// a whole number, and -1 as a wrong value.
const Rewrite kIvf = rewrite_record<IvfMetadata>;
// The array form follows the written key order: [4,8,2,16] means codebook_position 4, num_bits 8,
// num_sub_vectors 2 and dimension 16. num_bits is limited to 32 bits, so 4294967296, one above the
// largest value, is refused rather than wrapped to 0.
const Rewrite kPq = rewrite_record<ProductQuantizationMetadata>;
// Offsets are checked one by one, so a single -3 refuses the record. An empty offset list is not
// what fails in "[4294967296,[]]": the entry point, read first, is already past 32 bits.
const Rewrite kHnsw = rewrite_record<HnswMetadata>;
// Elements may mix the object and array forms within one list, and each is written back as an
// object. An empty list is valid. A lone record without the surrounding list is refused.
const Rewrite kPartitions = rewrite_partitions;

// The expected error texts are compared whole, including the line and column of a syntax error, so
// any change of wording in the readers shows up here.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexFileJson,
    ::testing::Values(
        // IndexMetadata
        JsonCase{"IndexCompact", kIndex, R"({ "type" : "IVF_HNSW", "distance_type" : "l2" })",
                 R"({"type":"IVF_HNSW","distance_type":"l2"})"},
        JsonCase{"IndexKeysSwappedAndExtraKeys", kIndex,
                 R"({"distance_type":"cosine","extra":[1,{"a":2}],"type":"PQ","x":1,"x":2})",
                 R"({"type":"PQ","distance_type":"cosine"})"},
        JsonCase{"IndexArray", kIndex, R"(["HNSW","dot"])",
                 R"({"type":"HNSW","distance_type":"dot"})"},
        JsonCase{"IndexArrayTooShort", kIndex, R"(["HNSW"])",
                 "error: invalid length 1, expected struct IndexMetadata with 2 elements"},
        JsonCase{"IndexArrayTooLong", kIndex, R"(["HNSW","l2","x"])",
                 "error: invalid length 3, expected struct IndexMetadata with 2 elements"},
        JsonCase{"IndexMissingDistance", kIndex, R"({"type":"IVF_HNSW"})",
                 "error: missing field `distance_type`"},
        JsonCase{"IndexRepeatedType", kIndex, R"({"type":"A","distance_type":"l2","type":"B"})",
                 "error: duplicate field `type`"},
        JsonCase{"IndexNumberForAString", kIndex, R"({"type":5,"distance_type":"l2"})",
                 "error: invalid type: integer `5`, expected a string"},
        JsonCase{"IndexNotAnObject", kIndex, "5",
                 "error: invalid type: integer `5`, expected struct IndexMetadata"},
        JsonCase{"IndexString", kIndex, R"("l2")",
                 "error: invalid type: string \"l2\", expected struct IndexMetadata"},
        JsonCase{"IndexNotJson", kIndex, "{\"type\":",
                 "error: parse error at line 1, column 9: syntax error while parsing value - "
                 "unexpected end of input; expected '[', '{', or a literal"},
        JsonCase{"IndexTrailingText", kIndex, R"({"type":"A","distance_type":"l2"} x)",
                 "error: parse error at line 1, column 35: syntax error while parsing value - "
                 "invalid literal; last read: '\"l2\"} x'; expected end of input"},
        JsonCase{"IndexCapitalDistanceKeptAsWritten", kIndex, R"(["IVF_HNSW","L2"])",
                 R"({"type":"IVF_HNSW","distance_type":"L2"})"},
        // IvfMetadata
        JsonCase{"IvfCompact", kIvf, R"({"pb_position": 96})", R"({"pb_position":96})"},
        JsonCase{"IvfArray", kIvf, "[18446744073709551615]",
                 R"({"pb_position":18446744073709551615})"},
        JsonCase{"IvfNegative", kIvf, R"({"pb_position":-1})",
                 "error: invalid value: integer `-1`, expected usize"},
        JsonCase{"IvfFloat", kIvf, R"({"pb_position":96.0})",
                 "error: invalid type: floating point `96`, expected usize"},
        JsonCase{"IvfMissing", kIvf, R"({"position":96})", "error: missing field `pb_position`"},
        JsonCase{"IvfRepeated", kIvf, R"({"pb_position":1,"pb_position":1})",
                 "error: duplicate field `pb_position`"},
        JsonCase{"IvfNull", kIvf, "null", "error: invalid type: null, expected struct IvfMetadata"},
        // ProductQuantizationMetadata
        JsonCase{"PqCompact", kPq,
                 R"({"dimension":128,"num_sub_vectors":16,"num_bits":8,"codebook_position":0})",
                 R"({"codebook_position":0,"num_bits":8,"num_sub_vectors":16,"dimension":128})"},
        JsonCase{"PqArray", kPq, "[4,8,2,16]",
                 R"({"codebook_position":4,"num_bits":8,"num_sub_vectors":2,"dimension":16})"},
        JsonCase{
            "PqBitsPast32Bits", kPq,
            R"({"codebook_position":0,"num_bits":4294967296,"num_sub_vectors":1,"dimension":1})",
            "error: invalid value: integer `4294967296`, expected u32"},
        JsonCase{"PqMissingDimension", kPq,
                 R"({"codebook_position":0,"num_bits":8,"num_sub_vectors":1})",
                 "error: missing field `dimension`"},
        JsonCase{"PqBoolean", kPq, "true",
                 "error: invalid type: boolean `true`, expected struct "
                 "ProductQuantizationMetadata"},
        // HnswMetadata and the partition list
        JsonCase{"HnswCompact", kHnsw, R"({"level_offsets":[0,3],"entry_point":0})",
                 R"({"entry_point":0,"level_offsets":[0,3]})"},
        JsonCase{"HnswArray", kHnsw, "[7,[0,120,131,132]]",
                 R"({"entry_point":7,"level_offsets":[0,120,131,132]})"},
        JsonCase{"HnswOffsetsNotAList", kHnsw, R"({"entry_point":0,"level_offsets":{}})",
                 "error: invalid type: map, expected a sequence"},
        JsonCase{"HnswNegativeOffset", kHnsw, R"({"entry_point":0,"level_offsets":[0,-3]})",
                 "error: invalid value: integer `-3`, expected usize"},
        JsonCase{"HnswEntryPast32Bits", kHnsw, "[4294967296,[]]",
                 "error: invalid value: integer `4294967296`, expected u32"},
        JsonCase{
            "PartitionsOfThree", kPartitions,
            R"([{"entry_point":0,"level_offsets":[0,2]},[1,[0,4,5]],{"level_offsets":[0],"entry_point":0}])",
            R"([{"entry_point":0,"level_offsets":[0,2]},{"entry_point":1,"level_offsets":[0,4,5]},{"entry_point":0,"level_offsets":[0]}])"},
        JsonCase{"PartitionsEmpty", kPartitions, "[]", "[]"},
        JsonCase{"PartitionsNotAList", kPartitions, R"({"entry_point":0,"level_offsets":[0]})",
                 "error: invalid type: map, expected a sequence"},
        JsonCase{"PartitionWithARepeatedKey", kPartitions,
                 R"([{"entry_point":0,"entry_point":1,"level_offsets":[0]}])",
                 "error: duplicate field `entry_point`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexFileJson, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A parser that recursed once per bracket without a limit could run out of stack on 100000
  // levels and end the whole test program. The depth has to be stopped by an ordinary error
  // instead.
  const auto read = IndexMetadata::from_json(deep);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "recursion limit exceeded");
  // Nesting up to the limit inside a skipped key is fine.
  const std::string nested =
      std::string(json::kDepthLimit - 1, '[') + std::string(json::kDepthLimit - 1, ']');
  // The outer object takes one level itself, so kDepthLimit - 1 brackets inside it reach the limit
  // exactly. The value belongs to an unknown key, which shows that skipped values count towards
  // the depth but are not refused below it.
  EXPECT_OK(IndexMetadata::from_json(R"({"type":"A","distance_type":"l2","x":)" + nested + "}"));
}

TEST(IndexFileJson, WrittenDistanceTypesReadBackThroughTheDistanceParser) {
  using vrell_linalg::distance::DistanceType;
  // The record keeps the distance as it was written, so differences in case and the longer name
  // are left for the distance parser to resolve. All four spellings must end up as the same type.
  for (const char* text : {"l2", "L2", "euclidean", "EUCLIDEAN"}) {
    ASSERT_OK_AND_ASSIGN(
        const auto metadata,
        IndexMetadata::from_json(std::string(R"({"type":"PQ","distance_type":")") + text + "\"}"));
    const auto parsed = vrell_linalg::distance::try_from(metadata.distance_type);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, DistanceType::L2);
  }
  // Going the other way, the type's own name is used, which gives the lower-case "l2" in the file
  // whatever spelling was read before.
  const IndexMetadata l2{"IVF_HNSW",
                         std::string(vrell_linalg::distance::to_string(DistanceType::L2))};
  EXPECT_EQ(l2.to_json().value(), R"({"type":"IVF_HNSW","distance_type":"l2"})");
  // A text that is not UTF-8 cannot be written as JSON.
  EXPECT_FALSE((IndexMetadata{"\xFF", "l2"}).to_json().has_value());
}

// One set of metadata goes through both readers. The kind is listed for the main reader alone
// because it varies there: Index when the record is absent, Arrow when it cannot be parsed.
struct MetadataCase {
  const char* name;
  SchemaMetadata metadata;
  vrell_core::error::ErrorKind main_kind;
  std::string main_message;
  std::string auxiliary_message;  ///< always an Index error
};

class IndexMetadataOfFiles : public ::testing::TestWithParam<MetadataCase> {};

// The main file's opener converts a parse failure as JSON errors convert (Arrow); the auxiliary
// file's reader reports it as its own (Index).
TEST_P(IndexMetadataOfFiles, RefuseMissingAndUnparsableRecordsByFile) {
  const auto& c = GetParam();
  const auto main = read_index_metadata(c.metadata);
  // Stops the test before error() is called on a result that holds a value, which is not allowed.
  ASSERT_FALSE(main.has_value());
  EXPECT_EQ(main.error().kind(), c.main_kind);
  EXPECT_EQ(main.error().message(), c.main_message);
  const auto auxiliary = read_auxiliary_index_metadata(c.metadata);
  ASSERT_FALSE(auxiliary.has_value());
  EXPECT_EQ(auxiliary.error().kind(), vrell_core::error::ErrorKind::Index);
  EXPECT_EQ(auxiliary.error().message(), c.auxiliary_message);
}

// The first case still contains a "vrell:ivf" entry, so the refusal comes from the absent
// "vrell:index" key and not from empty metadata. For parse failures the auxiliary message is the
// main reader's text behind "Failed to parse index metadata: ". A record that is valid JSON but
// lacks a field is treated like one that is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexMetadataOfFiles,
    ::testing::Values(
        MetadataCase{"Missing",
                     {{"vrell:ivf", R"({"pb_position":0})"}},
                     vrell_core::error::ErrorKind::Index,
                     "Index Metadata not found",
                     "Reading PQ storage: index key vrell:index not found"},
        MetadataCase{"NotJson",
                     {{"vrell:index", "{"}},
                     vrell_core::error::ErrorKind::Arrow,
                     "parse error at line 1, column 2: syntax error while parsing object key - "
                     "unexpected end of input; expected string literal",
                     "Failed to parse index metadata: parse error at line 1, column 2: syntax "
                     "error while parsing object key - unexpected end of input; expected string "
                     "literal"},
        MetadataCase{"NoDistance",
                     {{"vrell:index", R"({"type":"PQ"})"}},
                     vrell_core::error::ErrorKind::Arrow,
                     "missing field `distance_type`",
                     "Failed to parse index metadata: missing field `distance_type`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The readers differ only in how they report failure, so a good record must give equal values from
// both. The "vrell:index" key alone is enough for either of them.
TEST(IndexMetadataOfFiles, AWellFormedRecordReadsInBoth) {
  const SchemaMetadata metadata = {{"vrell:index", R"({"type":"IVF_HNSW","distance_type":"l2"})"}};
  ASSERT_OK_AND_ASSIGN(const auto main, read_index_metadata(metadata));
  ASSERT_OK_AND_ASSIGN(const auto auxiliary, read_auxiliary_index_metadata(metadata));
  EXPECT_EQ(main, (IndexMetadata{"IVF_HNSW", "l2"}));
  EXPECT_EQ(auxiliary, main);
}

}  // namespace
}  // namespace vrell_index
