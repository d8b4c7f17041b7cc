// Deletion files: their paths, Arrow IPC files of each buffer compression and portable bitmaps
// read into deletion vectors, and damaged files giving their errors.
#include "vrell_table/io/deletion.hpp"

#include <arrow/io/memory.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/compression.h>
#include <gtest/gtest.h>

#include <functional>

#include "vrell_core/utils/roaring.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::io::deletion {
namespace {

using format::fragment::DeletionFile;
using format::fragment::DeletionFileType;
using format::fragment::Fragment;
using testing::RecordedTable;
using vrell_core::error::ErrorKind;
using vrell_io::client::Path;
using Bytes = std::vector<std::uint8_t>;

// Builds one column for a deletion file; an empty optional becomes a null slot. `type` must be
// uint32 or int32, because every type other than uint32 is handled by the Int32Builder cast below.
std::shared_ptr<arrow::Array> offsets(
    const std::vector<std::optional<std::uint32_t>>& values,
    const std::shared_ptr<arrow::DataType>& type = arrow::uint32()) {
  auto builder = arrow::MakeBuilder(type).ValueOrDie();
  for (const auto& v : values) {
    if (!v) {
      // EXPECT is used here instead of ASSERT because ASSERT needs a function returning void. A
      // failed append still marks the running test as failed.
      EXPECT_TRUE(builder->AppendNull().ok());
    } else if (type->id() == arrow::Type::UINT32) {
      EXPECT_TRUE(static_cast<arrow::UInt32Builder&>(*builder).Append(*v).ok());
    } else {
      // The cast assumes the value fits in int32. The callers that ask for int32 pass 1 and 2.
      EXPECT_TRUE(
          static_cast<arrow::Int32Builder&>(*builder).Append(static_cast<std::int32_t>(*v)).ok());
    }
  }
  return builder->Finish().ValueOrDie();
}

/// An Arrow IPC file of `batches` (each one column) with `schema`, buffers compressed by `codec`.
Bytes ipc_file(const std::shared_ptr<arrow::Schema>& schema,
               const std::vector<std::shared_ptr<arrow::Array>>& batches,
               arrow::Compression::type codec = arrow::Compression::ZSTD) {
  // The file is written to memory, so no temporary file has to be cleaned up.
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  // For UNCOMPRESSED the codec is left unset, which is how Arrow is told to write the buffers raw.
  if (codec != arrow::Compression::UNCOMPRESSED) {
    options.codec = arrow::util::Codec::Create(codec).ValueOrDie();
  }
  auto writer = arrow::ipc::MakeFileWriter(sink, schema, options).ValueOrDie();
  // Each array becomes its own record batch, so the length of `batches` sets the batch count of
  // the file: an empty list gives a well-formed file with a schema and no batch. RecordBatch::Make
  // does not check the column against `schema`, so the caller must pass arrays of the schema's
  // type.
  for (const auto& column : batches) {
    EXPECT_TRUE(
        writer->WriteRecordBatch(*arrow::RecordBatch::Make(schema, column->length(), {column}))
            .ok());
  }
  // Close writes the footer of the IPC file, so it must come before the sink is finished; without
  // it the bytes would not be a readable file.
  EXPECT_TRUE(writer->Close().ok());
  auto buffer = sink->Finish().ValueOrDie();
  // The bytes are copied out because `buffer` is released on return.
  return {buffer->data(), buffer->data() + buffer->size()};
}

// Serialises the values in the portable Roaring format. The size is computed first, since
// write_portable fills a buffer that already has its full length. An empty list gives a valid file
// of an empty bitmap, not zero bytes.
Bytes bitmap_file(std::initializer_list<std::uint32_t> values) {
  vrell_core::utils::roaring::Bitmap b;
  for (auto v : values) b.add(v);
  Bytes out(vrell_core::utils::roaring::portable_size(b));
  vrell_core::utils::roaring::write_portable(b, out);
  return out;
}

// A fragment whose deletion file has the fixed numbers 12 and 42, so with id 3 its path ends in
// `3-12-42` plus the extension of `type`. `recorded` is the row count the manifest claims; nullopt
// means that it claims none.
Fragment with_deletions(std::uint64_t id, DeletionFileType type,
                        std::optional<std::uint64_t> recorded = std::nullopt) {
  Fragment f(id);
  f.deletion_file = DeletionFile{12, 42, type, recorded};
  return f;
}

// Fixture that stores bytes under the path a fragment's record points to and then reads them back
// through the function under test. Tests for damage and for counts derive from it.
class DeletionFileTest : public ::testing::Test {
 protected:
  /// Reads `bytes` as the deletion file of a fragment whose record holds `recorded` rows.
  vrell_core::Result<std::optional<DeletionVector>> read(
      DeletionFileType type, const Bytes& bytes,
      std::optional<std::uint64_t> recorded = std::nullopt) {
    // The path comes from the same deletion_file_path that the reader's expected requests are
    // compared with, so an Array file lands at `3-12-42.arrow` and a Bitmap file at `3-12-42.bin`.
    const Fragment f = with_deletions(3, type, recorded);
    t_.recording
        ->put(deletion_file_path(t_.base, f.id, *f.deletion_file), arrow::Buffer::FromVector(bytes))
        .value();
    // Drops what was recorded for the put, so that calls() afterwards lists just the requests made
    // by read_deletion_file. Without this the exact comparison of calls in the compression test
    // would not hold.
    t_.recording->clear();
    return read_deletion_file(t_.base, f, t_.store);
  }

  // Files are put through `recording` and read through `store`; both reach the same stored
  // objects.
  RecordedTable t_;
};

TEST(DeletionPathTest, NamesAreFragmentReadVersionIdAndExtension) {
  const auto base = Path::from_text("data/t1.vrell").value();
  // The recorded count, 7 here, is not part of the name; the extension follows the file type.
  EXPECT_EQ(
      deletion_file_path(base, 3, DeletionFile{12, 42, DeletionFileType::Array, 7}).to_string(),
      "data/t1.vrell/_deletions/3-12-42.arrow");
  EXPECT_EQ(
      deletion_file_path(base, 3, DeletionFile{0, 0, DeletionFileType::Bitmap, {}}).to_string(),
      "data/t1.vrell/_deletions/3-0-0.bin");
  // Metadata is compared too, because a file whose schema carries extra metadata is refused (see
  // the SchemaMetadata case).
  EXPECT_TRUE(deletion_arrow_schema()->Equals(
      *arrow::schema({arrow::field("row_id", arrow::uint32(), false)}), /*check_metadata=*/true));
  EXPECT_NE(deletion_arrow_schema(), deletion_arrow_schema());  // a new schema each call
}

// The fragment is built without a deletion file, so the reader must answer from the record alone.
// An empty optional is the answer for "nothing was deleted".
TEST_F(DeletionFileTest, NoDeletionFileMeansNoVectorAndNoRequest) {
  ASSERT_OK_AND_ASSIGN(auto v, read_deletion_file(t_.base, Fragment(3), t_.store));
  EXPECT_FALSE(v.has_value());
  EXPECT_TRUE(t_.recording->calls().empty());
}

TEST_F(DeletionFileTest, ArrowFilesOfEveryCompressionGiveASet) {
  for (auto codec : {arrow::Compression::ZSTD, arrow::Compression::LZ4_FRAME,
                     arrow::Compression::UNCOMPRESSED}) {
    // Names the codec in a failure message, since the loop runs the same assertions for each one.
    SCOPED_TRACE(arrow::util::Codec::GetCodecAsString(codec));
    ASSERT_OK_AND_ASSIGN(auto v,
                         read(DeletionFileType::Array,
                              ipc_file(deletion_arrow_schema(), {offsets({3, 7, 3})}, codec)));
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->is_set());
    // The file holds three values, 3, 7 and 3, but the vector counts distinct rows: 2.
    EXPECT_EQ(v->len(), 2u);
    EXPECT_TRUE(v->contains(3) && v->contains(7));
    // One get and nothing else: no size request comes before it. Each pass stores its file at the
    // same path, and read() clears the record, so calls do not add up over the loop.
    EXPECT_EQ(t_.recording->calls(), (std::vector<std::string>{"get t/_deletions/3-12-42.arrow"}));
  }
}

// The in-memory form follows the file type, not the number of rows: 10000 offsets (0, 3, ...
// 29997) from an Arrow file still give a set.
TEST_F(DeletionFileTest, LargeAndEmptyArrowFilesStaySets) {
  std::vector<std::optional<std::uint32_t>> many;
  for (std::uint32_t i = 0; i < 10000; ++i) many.emplace_back(i * 3);
  ASSERT_OK_AND_ASSIGN(
      auto v, read(DeletionFileType::Array, ipc_file(deletion_arrow_schema(), {offsets(many)})));
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_set());
  EXPECT_EQ(v->len(), 10000u);
  // An empty file gives a vector of length 0, which differs from the empty optional of a fragment
  // that has no deletion file.
  ASSERT_OK_AND_ASSIGN(
      auto empty, read(DeletionFileType::Array, ipc_file(deletion_arrow_schema(), {offsets({})})));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_set());
  EXPECT_EQ(empty->len(), 0u);
}

// The counterpart for bitmaps: five rows, or none, stay a bitmap and are not turned into a set.
TEST_F(DeletionFileTest, BitmapFilesGiveABitmap) {
  ASSERT_OK_AND_ASSIGN(auto v, read(DeletionFileType::Bitmap, bitmap_file({1, 2, 3, 4, 5})));
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_bitmap());
  EXPECT_EQ(v->offsets(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  ASSERT_OK_AND_ASSIGN(auto empty, read(DeletionFileType::Bitmap, bitmap_file({})));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_bitmap());
  EXPECT_EQ(empty->len(), 0u);
}

// Nothing is stored before the read. Treating the missing object as "no deletions" would bring
// deleted rows back, so it has to be an error.
TEST_F(DeletionFileTest, MissingFileIsAnIoErrorNotNoDeletions) {
  auto r = read_deletion_file(t_.base, with_deletions(3, DeletionFileType::Bitmap), t_.store);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
}

// One damaged file and the error expected for it. `file` is a function so that the bytes are built
// while the test runs, which lets a failed EXPECT in a builder count against that test.
struct DamageCase {
  const char* name;
  DeletionFileType type;
  std::function<Bytes()> file;
  ErrorKind kind;
  std::string message;  ///< the CorruptFile's source text, or its start when it ends in "..."
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class DamagedDeletionFileTest : public DeletionFileTest,
                                public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedDeletionFileTest, GivesItsError) {
  const auto& c = GetParam();
  auto r = read(c.type, c.file());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  // The path is checked for CorruptFile only, as the cast to that type applies to no other kind.
  // It must name the object that was read, so that a user can find the damaged file.
  if (c.kind == ErrorKind::CorruptFile) {
    const auto* corrupt = r.error().as<vrell_core::error::CorruptFile>();
    const std::string expected_path = c.type == DeletionFileType::Array
                                          ? "t/_deletions/3-12-42.arrow"
                                          : "t/_deletions/3-12-42.bin";
    EXPECT_EQ(corrupt->path, expected_path);
  }
  const std::string text = r.error().message();
  // The last three characters are cut off before comparing. "Expected schema ..." thus checks the
  // start "Expected schema ", and a bare "..." leaves an empty prefix that any text matches, so
  // that such a case checks just the kind (and the path, for CorruptFile).
  if (c.message.ends_with("...")) {
    EXPECT_TRUE(text.starts_with(c.message.substr(0, c.message.size() - 3))) << text;
  } else {
    EXPECT_EQ(text, c.message);
  }
}

// A schema of one column, for files that differ from the expected `row_id: uint32 not null` in one
// respect.
auto named(const char* name, std::shared_ptr<arrow::DataType> type, bool nullable) {
  return arrow::schema({arrow::field(name, std::move(type), nullable)});
}

// The texts also fix the order of the reader's checks: the batch count comes before the schema,
// and the null check concerns a file whose schema is already right.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedDeletionFileTest,
    ::testing::Values(
        DamageCase{"NotAnIpcFile", DeletionFileType::Array,
                   [] {
                     return Bytes{1, 2, 3, 4};
                   },
                   ErrorKind::Arrow, "..."},
        DamageCase{"NoBatch", DeletionFileType::Array,
                   [] { return ipc_file(deletion_arrow_schema(), {}); }, ErrorKind::CorruptFile,
                   "Expected exactly one batch in deletion file, got 0"},
        DamageCase{"TwoBatches", DeletionFileType::Array,
                   [] {
                     return ipc_file(deletion_arrow_schema(), {offsets({1}), offsets({2})});
                   },
                   ErrorKind::CorruptFile, "Expected exactly one batch in deletion file, got 2"},
        DamageCase{"TwoBatchesOfAnotherSchemaReportTheCount", DeletionFileType::Array,
                   [] {
                     // Wrong in both count and schema; the expected text shows that the count is
                     // reported.
                     return ipc_file(named("x", arrow::int32(), true),
                                     {offsets({1}, arrow::int32()), offsets({2}, arrow::int32())});
                   },
                   ErrorKind::CorruptFile, "Expected exactly one batch in deletion file, got 2"},
        DamageCase{"NullableColumn", DeletionFileType::Array,
                   [] { return ipc_file(named("row_id", arrow::uint32(), true), {offsets({1})}); },
                   ErrorKind::CorruptFile,
                   "Expected schema row_id: uint32 not null in deletion file, got row_id: uint32"},
        DamageCase{"OtherName", DeletionFileType::Array,
                   [] { return ipc_file(named("rowid", arrow::uint32(), false), {offsets({1})}); },
                   ErrorKind::CorruptFile, "Expected schema ..."},
        DamageCase{"SignedColumn", DeletionFileType::Array,
                   [] {
                     return ipc_file(named("row_id", arrow::int32(), false),
                                     {offsets({1}, arrow::int32())});
                   },
                   ErrorKind::CorruptFile, "Expected schema ..."},
        DamageCase{"SchemaMetadata", DeletionFileType::Array,
                   [] {
                     // Name, type and nullability are right here; the metadata alone makes the
                     // schema differ.
                     return ipc_file(deletion_arrow_schema()->WithMetadata(
                                         arrow::key_value_metadata({"k"}, {"v"})),
                                     {offsets({1})});
                   },
                   ErrorKind::CorruptFile, "Expected schema ..."},
        DamageCase{"NullOffset", DeletionFileType::Array,
                   [] {
                     // The schema says not null, yet the data holds a null. The writer lets this
                     // through, so the reader has to look at the column itself and not rely on the
                     // schema.
                     return ipc_file(deletion_arrow_schema(), {offsets({1, std::nullopt, 2})});
                   },
                   ErrorKind::CorruptFile, "Null values are not allowed in deletion files"},
        DamageCase{"NotABitmap", DeletionFileType::Bitmap,
                   [] {
                     return Bytes{1, 2, 3};
                   },
                   ErrorKind::CorruptFile, "..."},
        DamageCase{"BitmapWithTrailingBytes", DeletionFileType::Bitmap,
                   [] {
                     // The bitmap in front is valid, so reading it succeeds; the error comes from
                     // comparing the bytes it takes with the bytes of the file.
                     auto b = bitmap_file({1, 2});
                     b.push_back(0);
                     return b;
                   },
                   ErrorKind::CorruptFile, "bitmap takes ..."}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
  const char* name;
  DeletionFileType type;
  std::function<Bytes()> file;
  std::optional<std::uint64_t> recorded;  ///< the manifest's count
  std::string message;                    ///< the CorruptFile's text; empty when the file reads
};

class RecordedCountTest : public DeletionFileTest,
                          public ::testing::WithParamInterface<CountCase> {};

// Compares the manifest's count with the rows in the file. A mismatch is CorruptFile, whichever of
// the two is larger.
TEST_P(RecordedCountTest, MustAgreeWithTheFile) {
  const auto& c = GetParam();
  auto r = read(c.type, c.file(), c.recorded);
  if (c.message.empty()) {
    ASSERT_OK(r);
    ASSERT_TRUE(r->has_value());
    // Without a recorded count there is nothing to compare, and reading the file is enough.
    if (c.recorded) {
      EXPECT_EQ((*r)->len(), *c.recorded);
    }
    return;
  }
  ASSERT_FALSE(r.has_value()) << "a count the file does not hold was accepted";
  ASSERT_EQ(r.error().kind(), ErrorKind::CorruptFile) << r.error().to_string();
  EXPECT_EQ(r.error().as<vrell_core::error::CorruptFile>()->path,
            c.type == DeletionFileType::Array ? "t/_deletions/3-12-42.arrow"
                                              : "t/_deletions/3-12-42.bin");
  EXPECT_EQ(r.error().message(), c.message);
}

// A well-formed Arrow deletion file with the default compression, so that the count is the one
// thing that can be wrong.
Bytes arrow_of(std::vector<std::optional<std::uint32_t>> values) {
  return ipc_file(deletion_arrow_schema(), {offsets(std::move(values))});
}

// ArrayCountsEachRowOnce shows which number is compared: {3, 7, 3} has three entries but two
// distinct rows, so a recorded 2 agrees. An empty file with a recorded 1 is refused as well,
// although an empty file with no recorded count reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedCountTest,
    ::testing::Values(
        CountCase{"ArrayAgrees", DeletionFileType::Array, [] { return arrow_of({3, 7}); }, 2, ""},
        CountCase{"ArrayCountsEachRowOnce", DeletionFileType::Array,
                  [] { return arrow_of({3, 7, 3}); }, 2, ""},
        CountCase{"NotRecorded", DeletionFileType::Array, [] { return arrow_of({3, 7}); },
                  std::nullopt, ""},
        CountCase{"BitmapAgrees", DeletionFileType::Bitmap, [] { return bitmap_file({1, 2, 3}); },
                  3, ""},
        CountCase{"ArrayHoldsFewer", DeletionFileType::Array, [] { return arrow_of({3, 7}); }, 3,
                  "the deletion file holds 2 deleted rows where the manifest records 3"},
        CountCase{"ArrayHoldsNone", DeletionFileType::Array, [] { return arrow_of({}); }, 1,
                  "the deletion file holds 0 deleted rows where the manifest records 1"},
        CountCase{"BitmapHoldsMore", DeletionFileType::Bitmap,
                  [] { return bitmap_file({1, 2, 3, 4, 5}); }, 4,
                  "the deletion file holds 5 deleted rows where the manifest records 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged input must end in a value or in one of two error kinds. Success is allowed, since a
// changed byte can turn one valid offset into another; no count is recorded here that could catch
// that.
TEST_F(DeletionFileTest, EveryCutAndFlippedByteOfEitherFormatIsRefusedOrRead) {
  const Bytes arrow_file = ipc_file(deletion_arrow_schema(), {offsets({5, 9, 1000, 70000})});
  // Roaring groups values by their upper 16 bits: 5, 9 and 1000 fall in group 0, 70000 (65536 +
  // 4464) in group 1 and 1048576 in group 16, so the damage also hits the headers of several
  // containers.
  const Bytes bits = bitmap_file({5, 9, 1000, 70000, 1u << 20});
  for (const auto& [type, file] : {std::pair{DeletionFileType::Array, arrow_file},
                                   std::pair{DeletionFileType::Bitmap, bits}}) {
    // ASSERT returns from this lambda and not from the test, so the remaining damaged copies are
    // still tried after a failure.
    auto check = [&](const Bytes& bytes) {
      auto r = read(type, bytes);
      if (r) return;
      const auto kind = r.error().kind();
      ASSERT_TRUE(kind == ErrorKind::Arrow || kind == ErrorKind::CorruptFile)
          << r.error().to_string();
    };
    testing::for_each_damage(file, check);
  }
}

}  // namespace
}  // namespace vrell_table::io::deletion
