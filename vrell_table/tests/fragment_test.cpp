// Fragments, data files, deletion-file records and index metadata: derived values, conversions
// to and from their messages, and their diagnostic texts.
#include "vrell_table/format/fragment.hpp"

#include <gtest/gtest.h>

#include "vrell_table/format/index.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::format::fragment {
namespace {

using vrell_core::error::ErrorKind;

// An optional without a value stands for an unknown count, in the inputs and in the expected
// result alike.
struct RowsCase {
  const char* name;
  std::optional<std::uint64_t> physical;
  bool has_deletion_file;
  std::optional<std::uint64_t> deleted;
  std::optional<std::uint64_t> visible;
};

class FragmentRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(FragmentRowsTest, NumRows) {
  Fragment f(1);
  f.physical_rows = GetParam().physical;
  // A deletion file without a count is not the same as no deletion file: with 100 stored rows the
  // first gives an unknown result, the second gives 100.
  if (GetParam().has_deletion_file) {
    f.deletion_file = DeletionFile{0, 0, DeletionFileType::Array, GetParam().deleted};
  }
  EXPECT_EQ(f.num_rows(), GetParam().visible);
}

// A counted file is subtracted, 100 - 30 = 70, and 100 - 100 gives a known 0, not an unknown
// count. With 10 stored and 11 deleted an unsigned difference would wrap to a huge number, so the
// expected result is no value.
INSTANTIATE_TEST_SUITE_P(Counts, FragmentRowsTest,
                         ::testing::Values(RowsCase{"NoDeletions", 100, false, {}, 100},
                                           RowsCase{"CountedDeletions", 100, true, 30, 70},
                                           RowsCase{"UncountedDeletions", 100, true, {}, {}},
                                           RowsCase{"PhysicalRowsUnknown", {}, false, {}, {}},
                                           RowsCase{"AllDeleted", 100, true, 100, 0},
                                           RowsCase{"MoreDeletedThanStored", 10, true, 11, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

/// a (5), s (1) { x (7), y (2) }.
testing::Schema nested_schema() {
  auto s = testing::schema_of(
      *arrow::schema({arrow::field("a", arrow::int32()),
                      arrow::field("s", arrow::struct_({arrow::field("x", arrow::int32()),
                                                        arrow::field("y", arrow::utf8())}))}));
  // The ids are set by hand so that schema order and numeric order differ: parents before children
  // gives 5, 1, 7, 2. Code that sorted by id would fail the tests built on this schema.
  s.fields[0].id = 5;
  s.fields[1].id = 1;
  s.fields[1].children[0].id = 7;
  // The children have to name the id just given to s, or the parent links would not match the
  // tree.
  s.fields[1].children[0].parent_id = 1;
  s.fields[1].children[1].id = 2;
  s.fields[1].children[1].parent_id = 1;
  return s;
}

TEST(FragmentTest, AddFileRecordsTheIdsInPreOrder) {
  Fragment f(3);
  f.physical_rows = 4;
  f.add_file("one.vrell", nested_schema());
  // A schema without fields still adds a file entry, with an empty id list.
  f.add_file("two.vrell", testing::Schema());
  ASSERT_EQ(f.files.size(), 2u);
  EXPECT_EQ(f.files[0], (DataFile{"one.vrell", {5, 1, 7, 2}}));
  EXPECT_EQ(f.files[1], (DataFile{"two.vrell", {}}));
  EXPECT_EQ(f.physical_rows, 4u);
}

TEST(FragmentTest, DataFileSchemaIsTheProjectionInSchemaOrder) {
  const auto full = nested_schema();
  // Id 7 keeps its parent s in the result although id 1 is not listed, and leaves out the sibling
  // y.
  const auto only_x = DataFile("f", {7}).schema(full);
  ASSERT_EQ(only_x.fields.size(), 1u);
  EXPECT_EQ(only_x.fields[0].children.size(), 1u);
  EXPECT_EQ(only_x.fields[0].children[0].name, "x");
  // The id of a struct alone brings in both of its children.
  EXPECT_EQ(DataFile("f", {1}).schema(full).fields[0].children.size(), 2u);
  // The ids name y before a, but the result follows the schema: a first, then s holding y.
  const auto y_then_a = DataFile("f", {2, 5}).schema(full);
  ASSERT_EQ(y_then_a.fields.size(), 2u);
  EXPECT_EQ(y_then_a.fields[0].name, "a");
  EXPECT_EQ(y_then_a.fields[1].children[0].name, "y");
  // An id the schema does not have is passed over without an error.
  EXPECT_TRUE(DataFile("f", {99}).schema(full).fields.empty());
}

TEST(FragmentTest, ProtoRoundTripDropsRecordedZeros) {
  Fragment f(8);
  f.files.emplace_back("a.vrell", std::vector<std::int32_t>{0, 1});
  f.deletion_file = DeletionFile{4, 9, DeletionFileType::Bitmap, 0};
  f.physical_rows = 0;
  const pb::DataFragment message = f.to_proto();
  // The message holds a plain number, so a recorded 0 and an unknown count look the same in it.
  // Reading therefore turns 0 into no value, for the physical rows and for the deleted rows.
  EXPECT_EQ(message.physical_rows, 0u);
  // The message puts the file type first, 1 for Bitmap, followed by the read version 4, the id 9
  // and the count 0.
  EXPECT_EQ(message.deletion_file, (pb::DeletionFile{1, 4, 9, 0}));
  ASSERT_OK_AND_ASSIGN(const Fragment back, Fragment::from_proto(message));
  EXPECT_FALSE(back.physical_rows.has_value());
  EXPECT_FALSE(back.deletion_file->num_deleted_rows.has_value());
  EXPECT_EQ(back.deletion_file->file_type, DeletionFileType::Bitmap);
  // Zeros are dropped for the two counts but not for field ids: the list {0, 1} comes back whole.
  EXPECT_EQ(back.files, f.files);

  ASSERT_OK_AND_ASSIGN(const Fragment empty, Fragment::from_proto(pb::DataFragment{}));
  EXPECT_TRUE(empty.files.empty());
  EXPECT_FALSE(empty.deletion_file.has_value());
}

TEST(FragmentTest, UnknownDeletionFileTypeIsRefused) {
  pb::DataFragment message;
  // Bitmap is 1 in the message, and 2 matches no deletion file type.
  message.deletion_file = pb::DeletionFile{2, 0, 0, 0};
  auto r = Fragment::from_proto(message);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "Invalid deletion file type");
}

TEST(FragmentTest, DebugTexts) {
  Fragment f(1);
  f.files.emplace_back("a.vrell", std::vector<std::int32_t>{0});
  f.deletion_file = DeletionFile{2, 3, DeletionFileType::Array, 4};
  f.physical_rows = 10;
  EXPECT_EQ(f.debug(),
            "Fragment { id: 1, files: [DataFile { path: \"a.vrell\", fields: [0] }], "
            "deletion_file: Some(DeletionFile { read_version: 2, id: 3, file_type: Array, "
            "num_deleted_rows: Some(4) }), physical_rows: Some(10) }");
}

// ---- Index metadata ---------------------------------------------------------------------------

using index::Index;

Index sample_index(std::optional<vrell_core::utils::roaring::Bitmap> bitmap) {
  Index i;
  i.uuid = *uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // The repeated 3 and the unsorted order show that the field list is kept as given, neither
  // sorted nor reduced to distinct ids.
  i.fields = {3, 1, 3};
  i.name = "vec_idx";
  i.dataset_version = 4;
  i.fragment_bitmap = std::move(bitmap);
  return i;
}

TEST(IndexTest, BitmapAbsentEmptyAndFullRoundTrip) {
  vrell_core::utils::roaring::Bitmap ids;
  ids.add(0);
  ids.add(1);
  // This id is above 2147483647, so it would not survive a trip through a signed 32-bit integer.
  ids.add(4000000000u);
  for (const auto& bitmap : std::vector<std::optional<vrell_core::utils::roaring::Bitmap>>{
           std::nullopt, vrell_core::utils::roaring::Bitmap(), ids}) {
    const Index i = sample_index(bitmap);
    const auto message = i.to_proto();
    // An absent bitmap becomes zero bytes, while an empty bitmap still encodes to some bytes. That
    // difference is what lets from_proto tell the two apart.
    EXPECT_EQ(message.fragment_bitmap.empty(), !bitmap.has_value());
    EXPECT_EQ(message.uuid->uuid.size(), 16u);
    ASSERT_OK_AND_ASSIGN(const Index back, Index::from_proto(message));
    EXPECT_EQ(back, i);
    EXPECT_EQ(back.fragment_bitmap.has_value(), bitmap.has_value());
  }
}

TEST(IndexTest, ConversionErrorsInOrder) {
  auto message = sample_index(std::nullopt).to_proto();
  // Three bytes that do not form a bitmap, together with the missing uuid below, put two errors in
  // one message, so the test sees which is found first.
  message.fragment_bitmap = {1, 2, 3};
  message.uuid.reset();
  auto bad_bitmap = Index::from_proto(message);  // reported before the missing uuid
  EXPECT_ERROR_CODE(bad_bitmap, ErrorKind::IO);
  EXPECT_NE(bad_bitmap.error().message(), "uuid field does not exist in Index metadata");

  // With no bytes the bitmap counts as absent, which leaves the missing uuid as the error to
  // report.
  message.fragment_bitmap.clear();
  auto no_uuid = Index::from_proto(message);
  EXPECT_ERROR_CODE(no_uuid, ErrorKind::IO);
  EXPECT_EQ(no_uuid.error().message(), "uuid field does not exist in Index metadata");

  // A uuid takes 16 bytes; 20 are refused, not cut to length.
  message.uuid = pb::Uuid{std::vector<std::uint8_t>(20, 0)};
  auto long_uuid = Index::from_proto(message);
  EXPECT_ERROR_CODE(long_uuid, ErrorKind::IO);
  EXPECT_EQ(long_uuid.error().message(), "Protobuf UUID is malformed");
}

TEST(IndexTest, DebugText) {
  vrell_core::utils::roaring::Bitmap ids;
  // The ids are added as 2, 0 and printed in ascending order as {0, 2}.
  ids.add(2);
  ids.add(0);
  EXPECT_EQ(sample_index(ids).debug(),
            "Index { uuid: 67e55044-10b1-426f-9247-bb680e5fe0c8, fields: [3, 1, 3], name: "
            "\"vec_idx\", dataset_version: 4, fragment_bitmap: Some({0, 2}) }");
}

}  // namespace
}  // namespace vrell_table::format::fragment
