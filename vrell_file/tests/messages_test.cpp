/*
 * Checks how file metadata moves between bytes, wire messages and the in-memory model. The
 * byte-level tests compare encoded messages with exact bytes and decode them again, including
 * input that must be rejected. The descriptor tests turn fields and schemas into messages and
 * back, and pin down where that changes or loses information. The tests share no state; a small
 * builder supplies the struct fields for those on flat field lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell_file/datatypes.hpp"
#include "vrell_file/format/metadata.hpp"
#include "vrell_file/format/pb.hpp"

namespace vrell_file {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace proto = vrell_core::proto;
using format::pb::Field;
using format::pb::Metadata;

TEST(DataFileMessages, EmptyMetadataIsZeroBytes) {
  // Fields at their default value are not written, so zero bytes and a default message stand for
  // each other.
  EXPECT_TRUE(proto::encode(Metadata{}).empty());
  auto back = proto::decode<Metadata>(Bytes{});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Metadata{});
}

TEST(DataFileMessages, BatchOffsetsArePacked) {
  Metadata m;
  m.batch_offsets = {0, 1024, 2048};
  // One tag and one length cover all three offsets. As a varint, 1024 takes two bytes with the low
  // seven bits first: 0x80 carries 0 and 0x08 carries 8, and 8 * 128 = 1024.
  EXPECT_EQ(proto::encode(m), (Bytes{0x12, 0x05, 0x00, 0x80, 0x08, 0x80, 0x10}));
  // The unpacked form and an unknown field number 4 read the same.
  auto back = proto::decode<Metadata>(Bytes{0x10, 0x00, 0x10, 0x80, 0x08, 0x20, 0x07, 0x10, 0x80, 0x10});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->batch_offsets, m.batch_offsets);
}

TEST(DataFileMessages, TopLevelFieldWritesNameParentAndType) {
  Field f;
  f.name = "a";
  f.id = 0;
  f.parent_id = -1;
  f.logical_type = "int64";
  // id is 0, the default, so it has no bytes here. A parent_id of -1 is sign-extended to 64 bits,
  // which makes it a ten-byte varint.
  const Bytes expected = {0x12, 0x01, 'a', 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0x01, 0x2A, 0x05, 'i',  'n',  't',  '6',  '4'};
  EXPECT_EQ(proto::encode(f), expected);
  auto back = proto::decode<Field>(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, f);
}

TEST(DataFileMessages, DecodeErrorsNameTheMessageChain) {
  // Metadata.statistics -> StatisticsMetadata.schema -> Field.dictionary with wire type Varint.
  const Bytes bytes = {0x2A, 0x04, 0x0A, 0x02, 0x40, 0x00};
  auto back = proto::decode<Metadata>(bytes);
  ASSERT_FALSE(back.has_value());
  // The chain is listed from the innermost field outwards.
  EXPECT_EQ(back.error().to_string(),
            "failed to decode Protobuf message: Field.dictionary: StatisticsMetadata.schema: "
            "Metadata.statistics: invalid wire type: Varint (expected LengthDelimited)");
  // 0xC3 opens a two-byte UTF-8 sequence, but the string ends there.
  const Bytes bad_name = {0x12, 0x01, 0xC3};
  auto field = proto::decode<Field>(bad_name);
  ASSERT_FALSE(field.has_value());
  EXPECT_EQ(field.error().detail(), "Field.name: invalid string value: data is not UTF-8 encoded");
}

TEST(FieldDescriptors, EncodingNumbersOutsideTheTableMeanNone) {
  for (std::int32_t n : {0, 5, 7, 9, -1}) {
    EXPECT_FALSE(datatypes::encoding_from_number(n).has_value()) << n;
  }
  Field m;
  m.encoding = 9;
  m.type = 2;  // ignored
  const auto f = datatypes::from_pb(m);
  EXPECT_FALSE(f.encoding.has_value());
  // An unknown encoding does not survive the round trip: 9 was read and 0 is written.
  EXPECT_EQ(datatypes::to_pb(f).encoding, 0);
}

TEST(FieldDescriptors, ExtensionNameIsWrittenTwiceAndWinsOnReading) {
  vrell_core::datatypes::Field f;
  f.name = "v";
  f.logical_type = vrell_core::datatypes::LogicalType("binary");
  f.metadata["ARROW:extension:name"] = "ext.a";
  const auto m = datatypes::to_pb(f);
  EXPECT_EQ(m.extension_name, "ext.a");
  EXPECT_EQ(m.metadata.at("ARROW:extension:name"), (Bytes{'e', 'x', 't', '.', 'a'}));

  Field other = m;
  other.extension_name = "ext.b";
  other.metadata["bad"] = Bytes{'x', 0xFF};
  const auto back = datatypes::from_pb(other);
  // The two places now disagree, and the dedicated field wins over the metadata entry.
  EXPECT_EQ(back.metadata.at("ARROW:extension:name"), "ext.b");
  // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(back.metadata.at("bad"), "x\xEF\xBF\xBD");
}

Field message(const char* name, std::int32_t id, std::int32_t parent) {
  Field f;
  f.name = name;
  f.id = id;
  f.parent_id = parent;
  f.logical_type = "struct";
  return f;
}

TEST(FieldDescriptors, FlatListRebuildsTheTreeAndFlattensBack) {
  // Parents come before their children: c is in b, b is in a, and d is a second top-level field,
  // marked by parent -1. Flattening depth first gives back an equal list.
  const datatypes::Fields list = {message("a", 0, -1), message("b", 1, 0), message("c", 2, 1),
                                  message("d", 3, -1)};
  ASSERT_OK_AND_ASSIGN(auto schema, datatypes::schema_from_fields(list));
  ASSERT_EQ(schema.fields.size(), 2u);
  EXPECT_EQ(schema.fields[0].name, "a");
  ASSERT_EQ(schema.fields[0].children.size(), 1u);
  EXPECT_EQ(schema.fields[0].children[0].children[0].name, "c");
  EXPECT_EQ(schema.fields[1].name, "d");
  EXPECT_EQ(datatypes::flatten(schema), list);
}

TEST(FieldDescriptors, ParentNotListedBeforeIsCorrupt) {
  // b names parent 0 before a, which has that id, is listed.
  const datatypes::Fields list = {message("b", 1, 0), message("a", 0, -1)};
  auto schema = datatypes::schema_from_fields(list);
  EXPECT_ERROR_CODE(schema, vrell_core::error::ErrorKind::IO);
}

TEST(FieldDescriptors, SchemaMetadataTravelsAsBytes) {
  vrell_core::datatypes::schema::Schema schema;
  schema.metadata["k"] = "v";
  auto flat = datatypes::flatten_with_meta(schema);
  EXPECT_EQ(flat.metadata.at("k"), Bytes{'v'});
  ASSERT_OK_AND_ASSIGN(auto back, datatypes::schema_from_fields(std::move(flat)));
  EXPECT_EQ(back.metadata.at("k"), "v");
}

TEST(MetadataModel, ManifestPositionZeroIsPresentAndAbsentIsWrittenAsZero) {
  ASSERT_OK_AND_ASSIGN(auto m, format::metadata::Metadata::from_pb(Metadata{}));
  ASSERT_TRUE(m.manifest_position.has_value());
  EXPECT_EQ(*m.manifest_position, 0u);
  // An unset position is written as 0, and 0 reads back as present, so the difference is lost in a
  // round trip.
  format::metadata::Metadata none;
  EXPECT_EQ(none.to_pb().manifest_position, 0u);
}

}  // namespace
}  // namespace vrell_file
