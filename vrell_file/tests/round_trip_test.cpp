// Files written by the writer and read back by the reader: every data type, with and without
// nulls as far as the format keeps them, ranges across batches, takes in any order, deletions
// as filters and as nulls, and damaged files.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/tests/memory_io.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/tests/page_fixtures.hpp"

namespace vrell_file {
namespace {

using reader::FileReader;
using vrell_core::error::ErrorKind;
using vrell_core::utils::deletion::DeletionVector;
using vrell_file::testing::MemoryReader;
using vrell_file::testing::MemoryWriter;
using vrell_io::ReadBatchParams;
using writer::FileWriter;
using Schema = vrell_core::datatypes::schema::Schema;

using vrell_io::testing::Cells;
using vrell_io::testing::cells;
using vrell_io::testing::ints;

// A list array of `list_type` over `values`, with the given offsets.
std::shared_ptr<arrow::Array> list_of(const std::shared_ptr<arrow::DataType>& list_type,
                                      std::shared_ptr<arrow::Array> values,
                                      std::vector<std::int64_t> offsets) {
  // A LIST has 32-bit offsets and a LARGE_LIST 64-bit ones. Every other type falls through to the
  // large form, so only these two may be passed.
  if (list_type->id() == arrow::Type::LIST) {
    auto off = ints(arrow::int32(), offsets);
    return arrow::ListArray::FromArrays(list_type, *off, *values).ValueOrDie();
  }
  auto off = ints(arrow::int64(), offsets);
  return arrow::LargeListArray::FromArrays(list_type, *off, *values).ValueOrDie();
}

// Writes `batches` (one write call each) and opens the file as self-described.
struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<MemoryReader> mem;
  // Stays empty when the file does not open, so a test checks it before use.
  std::optional<FileReader> reader;
};

Fixture write_and_open(const std::shared_ptr<arrow::Schema>& schema,
                       const std::vector<std::vector<std::shared_ptr<arrow::RecordBatch>>>& calls,
                       writer::FileWriterOptions options = {}) {
  auto sink = std::make_unique<MemoryWriter>();
  // The writer takes over the sink, so this pointer is the only way back to the bytes, and it is
  // good only while `w` lives.
  auto* mem = sink.get();
  auto engine_schema = Schema::from_arrow(*schema).value();
  auto w =
      FileWriter::with_object_writer(std::move(sink), std::move(engine_schema), std::move(options));
  EXPECT_TRUE(w.has_value());
  // The ASSERT macros return without a value and cannot be used in a function that returns one, so
  // a failure here is noted and the code goes on.
  for (const auto& call : calls) EXPECT_OK(w->write(call));
  EXPECT_OK(w->finish());
  Fixture f;
  // Copied after `finish`, so that the bytes hold the complete file, and before `w` and its sink
  // go away.
  f.bytes = mem->bytes;
  f.mem = std::make_shared<MemoryReader>(f.bytes);
  auto r = FileReader::try_new_self_described_from_reader(f.mem, nullptr);
  // The message is built only when the check fails, so `error()` is not called on a result that
  // holds a reader.
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  if (r) f.reader.emplace(std::move(*r));
  return f;
}

struct TypeCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  std::function<std::shared_ptr<arrow::Array>(int)> make;  // the rows of write call 0 or 1
};

class RoundTripTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(RoundTripTypes, EveryTypeReadsBackWholeByRangeAndByTake) {
  const auto& c = GetParam();
  auto schema = arrow::schema({arrow::field("v", c.type)});
  auto a = c.make(0);
  auto b = c.make(1);
  auto batch = [&](std::shared_ptr<arrow::Array> x) {
    return arrow::RecordBatch::Make(schema, x->length(), {x});
  };
  // Two write calls make two file batches. Each case supplies 3 rows and then 2, so the boundary
  // lies at row 3 of 5.
  auto f = write_and_open(schema, {{batch(a)}, {batch(b)}});
  ASSERT_TRUE(f.reader.has_value());
  const auto& r = *f.reader;
  const std::int64_t n = a->length() + b->length();
  ASSERT_EQ(r.len(), static_cast<std::uint64_t>(n));
  ASSERT_OK_AND_ASSIGN(auto whole, r.read_range(0, n, r.schema()));
  auto expected = arrow::Concatenate({a, b}).ValueOrDie();
  EXPECT_TRUE(whole->column(0)->Equals(*expected))
      << whole->column(0)->ToString() << " vs " << expected->ToString();
  // A range that spans the two batches, and a take in any order.
  ASSERT_OK_AND_ASSIGN(auto mid, r.read_range(1, n - 1, r.schema()));
  // The range 1..n-1 drops the first and last row: with 5 rows it gives rows 1, 2 and 3, two from
  // the first batch and one from the second.
  EXPECT_TRUE(mid->column(0)->Equals(*expected->Slice(1, n - 2)));
  const std::vector<std::uint32_t> positions = {static_cast<std::uint32_t>(n - 1), 0, 2};
  ASSERT_OK_AND_ASSIGN(auto taken, r.take(positions, r.schema()));
  ASSERT_EQ(taken->num_rows(), 3);
  // The request {4, 0, 2} comes back in file order as 0, 2, 4. Output row 0 is therefore file row
  // 0, and output row 2 is the last row of the file.
  EXPECT_TRUE(taken->column(0)->Slice(0, 1)->Equals(*expected->Slice(0, 1)));
  EXPECT_TRUE(taken->column(0)->Slice(2, 1)->Equals(*expected->Slice(n - 1, 1)));
}

std::function<std::shared_ptr<arrow::Array>(int)> text_rows(std::shared_ptr<arrow::DataType> t,
                                                            Cells first, Cells second) {
  // Captured by value, because the function is kept in the test parameter long after the arguments
  // here are gone.
  return [=](int part) { return cells(t, part == 0 ? first : second); };
}

TypeCase scalar_case(const char* name, std::shared_ptr<arrow::DataType> t, Cells first,
                     Cells second) {
  return TypeCase{name, t, text_rows(t, std::move(first), std::move(second))};
}

TypeCase vector_case() {
  // The flat values are cut into threes: nine floats make 3 vectors and six make 2, the same row
  // counts as the other cases.
  auto t = arrow::fixed_size_list(arrow::float32(), 3);
  return TypeCase{"VectorOfFloats", t, [t](int part) -> std::shared_ptr<arrow::Array> {
                    auto values =
                        cells(arrow::float32(),
                              part == 0 ? Cells{"1", "2", "3", "4", "5", "6", "7", "8", "9"}
                                        : Cells{"0", "0", "0", "1", "1", "1"});
                    return arrow::FixedSizeListArray::FromArrays(values, 3).ValueOrDie();
                  }};
}

TypeCase list_case(const char* name, std::shared_ptr<arrow::DataType> t,
                   std::shared_ptr<arrow::DataType> item) {
  // The offsets {0, 2, 2, 3} give [1, 2], an empty list and [3]. Both parts start at 0, so joining
  // the batches on read has to shift the second part's offsets by 3.
  return TypeCase{name, t, [=](int part) {
                    return part == 0 ? list_of(t, cells(item, {"1", "2", "3"}), {0, 2, 2, 3})
                                     : list_of(t, cells(item, {"4", "5", "6", "7"}), {0, 3, 4});
                  }};
}

TypeCase struct_case() {
  auto t = arrow::struct_({arrow::field("x", arrow::int32()), arrow::field("y", arrow::utf8())});
  return TypeCase{"Struct", t, [t](int part) -> std::shared_ptr<arrow::Array> {
                    auto x = part == 0 ? cells(arrow::int32(), {"1", "2", "3"})
                                       : cells(arrow::int32(), {"4", "5"});
                    // The null sits in the text child, not in the struct itself. Text is the only
                    // type here that is tested with nulls.
                    auto y = part == 0 ? cells(arrow::utf8(), {"a", "b", std::nullopt})
                                       : cells(arrow::utf8(), {"d", "e"});
                    return arrow::StructArray::Make({x, y}, t->fields()).ValueOrDie();
                  }};
}

// Some values are chosen for their edges: 65535 and 9223372036854775807 are the largest of their
// types, and 1970-01-01 is stored as zero. The function at the end turns `name` into the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, RoundTripTypes,
    ::testing::Values(
        scalar_case("Boolean", arrow::boolean(), {"true", "false", "true"}, {"false", "true"}),
        scalar_case("Int8", arrow::int8(), {"1", "-2", "3"}, {"4", "5"}),
        scalar_case("UInt16", arrow::uint16(), {"1", "2", "65535"}, {"4", "5"}),
        scalar_case("Int64", arrow::int64(), {"1", "-2", "3"}, {"4", "9223372036854775807"}),
        scalar_case("Float32", arrow::float32(), {"1.5", "-2", "3"}, {"4", "5"}),
        scalar_case("Float64", arrow::float64(), {"1.5", "-2", "3"}, {"4", "5"}),
        scalar_case("Date32", arrow::date32(), {"2020-01-01", "2021-02-03", "1970-01-01"},
                    {"2000-01-01", "1999-12-31"}),
        scalar_case("TimestampUs", arrow::timestamp(arrow::TimeUnit::MICRO),
                    {"2020-01-01 00:00:00", "2020-01-01 00:00:01", "1970-01-01 00:00:00"},
                    {"2000-01-01 00:00:00", "2001-01-01 00:00:00"}),
        scalar_case("Decimal128", arrow::decimal128(10, 2), {"1.50", "-2.00", "3.00"},
                    {"4.00", "5.25"}),
        scalar_case("Utf8Nullable", arrow::utf8(), {"a", std::nullopt, "ccc"}, {"d", "e"}),
        scalar_case("LargeBinary", arrow::large_binary(), {"a", "bb", "ccc"}, {"d", "e"}),
        scalar_case("FixedSizeBinary", arrow::fixed_size_binary(2), {"ab", "cd", "ef"},
                    {"gh", "ij"}),
        vector_case(), list_case("ListOfInt32", arrow::list(arrow::int32()), arrow::int32()),
        list_case("LargeListOfUtf8", arrow::large_list(arrow::utf8()), arrow::utf8()),
        struct_case()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTrip, NullColumnAndDictionaryColumn) {
  auto dict_type = arrow::dictionary(arrow::int8(), arrow::utf8());
  auto schema = arrow::schema({arrow::field("n", arrow::null()), arrow::field("d", dict_type)});
  auto values = cells(arrow::utf8(), {"red", "green", "blue"});
  auto keys = ints(arrow::int8(), {0, 2, 1, 2});
  auto dict = arrow::DictionaryArray::FromArrays(dict_type, keys, values).ValueOrDie();
  auto engine_schema = Schema::from_arrow(*schema).value();
  // An Arrow dictionary type does not carry its values, so a schema made from the type alone lacks
  // them. They have to be set before the schema is moved into the writer.
  engine_schema.fields[1].set_dictionary_values(values);
  auto sink = std::make_unique<MemoryWriter>();
  auto* mem = sink.get();
  auto w = FileWriter::with_object_writer(std::move(sink), std::move(engine_schema)).value();
  auto nulls = std::make_shared<arrow::NullArray>(4);
  ASSERT_OK(w.write(std::vector{arrow::RecordBatch::Make(schema, 4, {nulls, dict})}));
  ASSERT_OK(w.finish());
  auto r = FileReader::try_new_self_described_from_reader(
               std::make_shared<MemoryReader>(mem->bytes), nullptr)
               .value();
  // Rows 3 and 0 come back as 0 and 3, whose keys are 0 and 2. In the order asked for, the keys
  // would be {2, 0}.
  ASSERT_OK_AND_ASSIGN(auto got, r.take(std::vector<std::uint32_t>{3, 0}, r.schema()));
  EXPECT_EQ(got->column(0)->type_id(), arrow::Type::NA);
  EXPECT_EQ(got->column(0)->length(), 2);
  const auto& d = static_cast<const arrow::DictionaryArray&>(*got->column(1));
  EXPECT_TRUE(d.dictionary()->Equals(*values));
  EXPECT_TRUE(d.indices()->Equals(*ints(arrow::int8(), {0, 2})));
}

// A file of 250 rows in batches of 100, 100 and 50, where each value equals its row's offset in
// the file. It is opened as fragment 3 with row ids on, and every test gets a new reader, so
// changed settings do not carry over.
class RowIdsAndDeletions : public ::testing::Test {
 protected:
  void SetUp() override {
    schema = arrow::schema({arrow::field("v", arrow::int64())});
    std::vector<std::vector<std::shared_ptr<arrow::RecordBatch>>> calls;
    for (int b = 0; b < 3; ++b) {
      arrow::Int64Builder builder;
      for (int i = 0; i < (b == 2 ? 50 : 100); ++i) EXPECT_TRUE(builder.Append(b * 100 + i).ok());
      auto array = builder.Finish().ValueOrDie();
      calls.push_back({arrow::RecordBatch::Make(schema, array->length(), {array})});
    }
    auto written = write_and_open(schema, calls);
    bytes = written.bytes;
    auto r = FileReader::try_new_from_reader(vrell_io::client::Path::from_text("mem/file").value(),
                                             std::make_shared<MemoryReader>(bytes), nullptr,
                                             written.reader->schema(), 3, 0, 1, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    reader.emplace(std::move(*r));
    reader->set_with_row_id(true);
  }

  // The fragment is in the upper 32 bits and the file offset in the lower: row(110) is 3 * 2^32 +
  // 110.
  static std::uint64_t row(std::uint64_t offset) { return (std::uint64_t{3} << 32) + offset; }
  std::vector<std::uint64_t> row_ids(const arrow::RecordBatch& b) {
    const auto& ids = static_cast<const arrow::UInt64Array&>(*b.GetColumnByName("_rowid"));
    std::vector<std::uint64_t> out;
    // A null id is given as 0, which cannot be mistaken for a real one because ids here start at 3
    // * 2^32.
    for (std::int64_t i = 0; i < ids.length(); ++i) out.push_back(ids.IsNull(i) ? 0 : ids.Value(i));
    return out;
  }

  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::uint8_t> bytes;
  std::optional<FileReader> reader;
};

TEST_F(RowIdsAndDeletions, RowIdsCarryTheFragmentAndTheFileOffset) {
  ASSERT_OK_AND_ASSIGN(auto b,
                       reader->read_batch(1, ReadBatchParams::range(10, 13), reader->schema()));
  // The range counts inside the batch while the id counts inside the file: place 10 of batch 1 is
  // 100 + 10 = 110.
  EXPECT_EQ(row_ids(*b), (std::vector<std::uint64_t>{row(110), row(111), row(112)}));
  EXPECT_EQ(b->schema()->field(1)->name(), "_rowid");
}

TEST_F(RowIdsAndDeletions, DeletedRowsAreRemovedOrNulled) {
  DeletionVector dv;
  // Deletions are given as file offsets. 111 is place 11 of batch 1, the middle row of the range
  // 10..13 read below.
  const std::vector<std::uint32_t> deleted = {111};
  dv.extend(deleted);
  ASSERT_OK_AND_ASSIGN(
      auto removed, reader->read_batch(1, ReadBatchParams::range(10, 13), reader->schema(), &dv));
  EXPECT_EQ(row_ids(*removed), (std::vector<std::uint64_t>{row(110), row(112)}));
  reader->set_make_deletions_null(true);
  ASSERT_OK_AND_ASSIGN(
      auto nulled, reader->read_batch(1, ReadBatchParams::range(10, 13), reader->schema(), &dv));
  ASSERT_EQ(nulled->num_rows(), 3);
  // In this mode the row stays and only its id becomes null. The value column still holds 111, so
  // a caller can tell a deleted row only by the id.
  EXPECT_TRUE(nulled->GetColumnByName("_rowid")->IsNull(1));
  EXPECT_EQ(static_cast<const arrow::Int64Array&>(*nulled->column(0)).Value(1), 111);
  // Without row ids there is nothing to mark: deleted rows are removed.
  reader->set_with_row_id(false);
  ASSERT_OK_AND_ASSIGN(
      auto plain, reader->read_batch(1, ReadBatchParams::range(10, 13), reader->schema(), &dv));
  EXPECT_EQ(plain->num_rows(), 2);
}

TEST_F(RowIdsAndDeletions, EmptyProjectionWithRowIds) {
  Schema none;
  // With no columns to read, the row count must come from the metadata: places 40 to 50 of batch 2
  // are 10 rows, the first at 200 + 40 = 240.
  ASSERT_OK_AND_ASSIGN(auto b, reader->read_batch(2, ReadBatchParams::range_from(40), none));
  EXPECT_EQ(b->num_rows(), 10);
  EXPECT_EQ(row_ids(*b).front(), row(240));
  // A start past the batch's 50 rows gives an empty result and not an error; only a batch that
  // does not exist is refused.
  ASSERT_OK_AND_ASSIGN(auto past, reader->read_batch(2, ReadBatchParams::range_from(60), none));
  EXPECT_EQ(past->num_rows(), 0);
  auto missing = reader->read_batch(3, ReadBatchParams::full(), none);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "batch 3 does not exist");
  // With neither columns nor row ids there is nothing to return, so the call itself counts as
  // wrong input.
  reader->set_with_row_id(false);
  EXPECT_ERROR_CODE(reader->read_batch(0, ReadBatchParams::full(), none), ErrorKind::InvalidInput);
}

TEST_F(RowIdsAndDeletions, RangesAndTakesAcrossBatches) {
  ASSERT_OK_AND_ASSIGN(auto r, reader->read_range(90, 210, reader->schema()));
  // Ten rows come from batch 0, all 100 from batch 1 and ten from batch 2.
  EXPECT_EQ(r->num_rows(), 120);
  EXPECT_EQ(row_ids(*r).front(), row(90));
  EXPECT_EQ(row_ids(*r).back(), row(209));
  ASSERT_OK_AND_ASSIGN(auto empty, reader->read_range(100, 100, reader->schema()));
  EXPECT_EQ(empty->num_rows(), 0);
  // An empty range still returns a batch with the full set of columns, `v` and `_rowid`.
  EXPECT_EQ(empty->num_columns(), 2);
  auto out = reader->read_range(200, 251, reader->schema());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "Range 200..251 is out of bounds 250");
  ASSERT_OK_AND_ASSIGN(auto t,
                       reader->take(std::vector<std::uint32_t>{120, 5, 120}, reader->schema()));
  EXPECT_EQ(row_ids(*t), (std::vector<std::uint64_t>{row(5), row(120), row(120)}));
  // Unlike `read_range`, `take` gives no range error. Row 250 is grouped into batch 3, one past
  // the last, and the failure shows when no page is found for it.
  auto past = reader->take(std::vector<std::uint32_t>{250}, reader->schema());
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(), "No page info found for field: v, field_id=0 batch=3");
  EXPECT_EQ(reader->num_rows_in_batch(2), 50u);
  // A batch that does not exist counts 0 rows and gives no error.
  EXPECT_EQ(reader->num_rows_in_batch(3), 0u);
}

TEST_F(RowIdsAndDeletions, StatisticsSchemaOfChosenFields) {
  // The file has no field 7, and it is left out without an error. The remaining entry is named
  // after the field id, "0", and not after the column "v".
  const std::vector<std::int32_t> ids = {0, 7};
  auto stats = reader->page_stats_schema(ids);
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->fields.size(), 1u);
  EXPECT_EQ(stats->fields[0].name, "0");
  ASSERT_TRUE(reader->stats_page_table().has_value());
  // The statistics of all three file batches lie together in batch 0 of their own page table, one
  // row for each. Child 1 holds the minimum, here the first value of each batch: 0, 100 and 200.
  ASSERT_OK_AND_ASSIGN(auto mins,
                       reader::read_array(*reader, stats->fields[0].children[1], 0,
                                          *reader->stats_page_table(), ReadBatchParams::full()));
  EXPECT_TRUE(mins->Equals(*ints(arrow::int64(), {0, 100, 200})));
  ASSERT_OK_AND_ASSIGN(auto page_stats, reader->read_page_stats(ids));
  ASSERT_TRUE(page_stats.has_value());
  EXPECT_EQ((*page_stats)->num_rows(), 3);
  EXPECT_EQ((*page_stats)->schema()->field(0)->name(), "0");
}

TEST_F(RowIdsAndDeletions, MetadataAndPageTablesComeFromTheCache) {
  vrell_core::cache::FileMetadataCache cache(16);
  auto mem = std::make_shared<MemoryReader>(bytes);
  auto path = vrell_io::client::Path::from_text("mem/file").value();
  ASSERT_OK(FileReader::try_new_from_reader(path, mem, nullptr, reader->schema(), 0, 0, 1, &cache));
  // Counted after the first open has filled the cache, so the second must add no read. Both
  // readers are dropped at once, so what the second open finds is held by the cache and not by the
  // first reader.
  const int reads = mem->reads;
  ASSERT_OK(FileReader::try_new_from_reader(path, mem, nullptr, reader->schema(), 0, 0, 1, &cache));
  EXPECT_EQ(mem->reads, reads);
  EXPECT_EQ(cache.size(), 3u);
}

// Damaged files: each damage gives its own error, when the file is opened or when it is read,
// never a crash and never data.
enum class Stage { kOpen, kRead };

struct Corruption {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  Stage stage;          // where the error shows
  std::string message;  // the error's text (always of kind IO)
};

// Lowest byte first: 258 becomes 2, 1 and six zeros. The index is not checked, so `at + 8` must
// not pass the end.
void put_u64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get_u64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  // The byte is widened before the shift; as an int it could not be shifted by 32 or more.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

class DamagedFiles : public ::testing::TestWithParam<Corruption> {};

TEST_P(DamagedFiles, GiveTheirError) {
  const Corruption& c = GetParam();
  auto schema =
      arrow::schema({arrow::field("v", arrow::int64()), arrow::field("s", arrow::utf8())});
  auto batch = arrow::RecordBatch::Make(
      schema, 3, {ints(arrow::int64(), {1, 2, 3}), cells(arrow::utf8(), {"a", "b", "c"})});
  // Two batches of the same three rows. The damage is done to a finished file, so everything it
  // does not touch is still in order.
  auto bytes = write_and_open(schema, {{batch}, {batch}}).bytes;
  c.damage(bytes);
  auto r = FileReader::try_new_self_described_from_reader(std::make_shared<MemoryReader>(bytes),
                                                          nullptr);
  if (c.stage == Stage::kOpen) {
    ASSERT_FALSE(r.has_value()) << "the damaged file opened";
    EXPECT_ERROR_CODE(r, ErrorKind::IO);
    EXPECT_EQ(r.error().message(), c.message);
    // The result holds no reader at this point, so the steps below must not run.
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  auto read = r->read_range(0, r->len(), r->schema());
  ASSERT_FALSE(read.has_value()) << "the damaged pages read back";
  EXPECT_ERROR_CODE(read, ErrorKind::IO);
  EXPECT_EQ(read.error().message(), c.message);
}

// The file ends in 16 bytes: the metadata position in 8, the major and minor version in 2 each,
// and 4 bytes of magic. A file shorter than that has no such position to read.
std::uint64_t metadata_at(const std::vector<std::uint8_t>& b) { return get_u64(b, b.size() - 16); }

// The sizes in the messages follow from the layout. From the metadata position to the end there
// are 4 length bytes, a message of 238 and the footer's 16, together 258. Cutting out 30 bytes
// leaves 228 after the same position, and the length is then read from inside the message. A top
// length byte of 0x7F makes 0x7F0000EE = 2130706670. Changing the schema or the rows of the test
// changes these numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFiles,
    ::testing::Values(
        Corruption{
            "Truncated15Bytes", [](auto& b) { b.resize(15); }, Stage::kOpen,
            R"(does not have sufficient data, len: 15, bytes: b"\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0")"},
        Corruption{"Empty", [](auto& b) { b.clear(); }, Stage::kOpen,
                   R"(does not have sufficient data, len: 0, bytes: b"")"},
        Corruption{"MetadataPositionPastTheEnd",
                   [](auto& b) { put_u64(b, b.size() - 16, b.size() + 100); }, Stage::kOpen,
                   "file size is too small"},
        Corruption{"MetadataPositionAtTheEnd", [](auto& b) { put_u64(b, b.size() - 16, b.size()); },
                   Stage::kOpen, "buffer of 0 bytes is too small for a message length"},
        Corruption{"MetadataLengthHuge", [](auto& b) { b[metadata_at(b) + 3] = 0x7F; },
                   Stage::kOpen,
                   "buffer of 258 bytes is too small for a message of 2130706670 bytes"},
        Corruption{"MetadataGarbage",
                   [](auto& b) {
                     // The length and the footer stay whole, so the message is found and only
                     // decoding it fails: with every byte 0xFF, each one says that another
                     // follows, and the number does not end.
                     for (std::size_t i = metadata_at(b) + 4; i < b.size() - 16; ++i) b[i] = 0xFF;
                   },
                   Stage::kOpen, "failed to decode Protobuf message: invalid varint"},
        Corruption{"TruncatedInTheMiddle", [](auto& b) { b.erase(b.begin() + 10, b.begin() + 40); },
                   Stage::kOpen,
                   "buffer of 228 bytes is too small for a message of 704774143 bytes"},
        Corruption{"PagesOverwritten",
                   [](auto& b) {
                     // The first batch has 24 bytes of integers, then the 3 letters, so the text
                     // positions start at 27 and take 32 bytes, up to 59. Overwritten integers are
                     // still integers, so the error comes from the text positions. The metadata
                     // lies further on, which is why the file still opens.
                     std::fill(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 60), 0xFF);
                   },
                   Stage::kRead,
                   "BinaryDecoder: corrupt positions in the page at 27 (not ascending or past the "
                   "page)"},
        Corruption{"EverySecondByteFlipped",
                   [](auto& b) {
                     // The footer is left alone, so the metadata is still looked for in the right
                     // place. That position is odd and only even bytes are changed, so the length
                     // EE 00 00 00 turns into EE 5A 00 5A, which reads as 1509972718.
                     for (std::size_t i = 0; i + 16 < b.size(); i += 2) b[i] ^= 0x5A;
                   },
                   Stage::kOpen,
                   "buffer of 258 bytes is too small for a message of 1509972718 bytes"},
        Corruption{"ForeignMagic",
                   [](auto& b) { std::copy_n("XXXX", 4, b.end() - 4); }, Stage::kOpen,
                   "Invalid format: mem/file is not a data file: magic number does not match"},
        Corruption{"UnknownVersion",
                   [](auto& b) { std::fill(b.end() - 8, b.end() - 4, 0x7F); }, Stage::kOpen,
                   "Invalid format: mem/file is damaged or is a data file of a version this reader does "
                   "not know (its footer says version 32639.32639; this reader reads version 0.2)"},
        Corruption{"ManifestVersion",
                   [](auto& b) { b[b.size() - 6] = 1; }, Stage::kOpen,
                   "Invalid format: mem/file is damaged or is a data file of a version this reader does "
                   "not know (its footer says version 0.1; this reader reads version 0.2)"},
        Corruption{"NextMajorVersion",
                   [](auto& b) { b[b.size() - 8] = 1; }, Stage::kOpen,
                   "Invalid format: mem/file is damaged or is a data file of a version this reader does "
                   "not know (its footer says version 1.2; this reader reads version 0.2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_file

namespace vrell_file {
namespace {

// Rewrites the metadata message of a finished file in place of the old one (appended, with a
// new footer), so tests can hand the reader metadata that the writer never makes.
std::vector<std::uint8_t> with_metadata(std::vector<std::uint8_t> bytes,
                                        const std::function<void(format::pb::Metadata&)>& edit) {
  const auto pos = get_u64(bytes, bytes.size() - 16);
  // The top byte is widened to an unsigned type first, since a value of 128 or more shifted by 24
  // does not fit an int.
  const std::uint32_t len =
      bytes[pos] | bytes[pos + 1] << 8 | bytes[pos + 2] << 16 | std::uint32_t{bytes[pos + 3]} << 24;
  auto m = vrell_core::proto::decode<format::pb::Metadata>(std::span(bytes).subspan(pos + 4, len))
               .value();
  edit(m);
  const auto encoded = vrell_core::proto::encode(m);
  // Taken before anything is appended, as the new footer must point at the new length bytes. The
  // old content stays where it was, so the page positions inside the metadata still hold.
  const std::uint64_t at = bytes.size();
  const auto n = static_cast<std::uint32_t>(encoded.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
  // Two 16-bit numbers, lowest byte first, give major 0 and minor 2, the version the reader
  // accepts; the magic must be the last four bytes.
  for (std::uint8_t b : std::vector<std::uint8_t>{0, 0, 2, 0, 'V', 'R', 'E', 'L'})
    bytes.push_back(b);
  return bytes;
}

// Two batches of three rows, so the offsets in the metadata are {0, 3, 6} before a case edits
// them.
std::vector<std::uint8_t> small_file() {
  auto schema = arrow::schema({arrow::field("v", arrow::int64())});
  auto batch = arrow::RecordBatch::Make(schema, 3, {ints(arrow::int64(), {1, 2, 3})});
  return write_and_open(schema, {{batch}, {batch}}).bytes;
}

struct MetadataFault {
  const char* name;
  std::function<void(format::pb::Metadata&)> edit;
  ErrorKind kind;
};

class CheckedMetadata : public ::testing::TestWithParam<MetadataFault> {};

TEST_P(CheckedMetadata, IsRefusedBeforeUse) {
  // Each case starts from a new, valid file and changes one thing, so the error can come only from
  // that edit.
  auto bytes = with_metadata(small_file(), GetParam().edit);
  auto r = FileReader::try_new_self_described_from_reader(std::make_shared<MemoryReader>(bytes),
                                                          nullptr);
  ASSERT_FALSE(r.has_value());
  // Only the kind is compared; the text is printed to help when the kind differs.
  EXPECT_EQ(r.error().kind(), GetParam().kind) << r.error().to_string();
}

// Positions of 1 << 30 lie far past the end of this small file and give an IO error. A schema
// position of 0 counts as having no schema at all, which a self-described file cannot do without,
// and gives Internal instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedMetadata,
    ::testing::Values(MetadataFault{"OffsetsNotFromZero",
                                    [](auto& m) {
                                      // Ascending, so only the start at 1 breaks the rule.
                                      m.batch_offsets = {1, 3, 6};
                                    },
                                    ErrorKind::IO},
                      MetadataFault{"OffsetsDecrease",
                                    [](auto& m) {
                                      m.batch_offsets = {0, 3, 2};
                                    },
                                    ErrorKind::IO},
                      MetadataFault{"NegativeOffsets",
                                    [](auto& m) {
                                      // One batch of -3 rows: the start is right, but the offsets
                                      // decrease below it.
                                      m.batch_offsets = {0, -3};
                                    },
                                    ErrorKind::IO},
                      MetadataFault{"PageTablePastTheEnd",
                                    [](auto& m) { m.page_table_position = 1u << 30; },
                                    ErrorKind::IO},
                      MetadataFault{"NoSchemaBlock", [](auto& m) { m.manifest_position = 0; },
                                    ErrorKind::Internal},
                      MetadataFault{"SchemaBlockPastTheEnd",
                                    [](auto& m) { m.manifest_position = 1u << 30; },
                                    ErrorKind::IO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTrip, SelfDescribedFileWhoseIdsStartAboveZero) {
  auto arrow_schema =
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())});
  auto schema = Schema::from_arrow(*arrow_schema).value();
  // The ids 0 and 1 become 5 and 6. This has to happen before the schema moves into the writer,
  // because pages are filed under these ids.
  for (auto& f : schema.fields) f.id += 5;
  auto sink = std::make_unique<MemoryWriter>();
  auto* mem = sink.get();
  auto w = FileWriter::with_object_writer(std::move(sink), std::move(schema)).value();
  ASSERT_OK(w.write(std::vector{arrow::RecordBatch::Make(
      arrow_schema, 2, {ints(arrow::int64(), {7, 8}), cells(arrow::utf8(), {"x", "y"})})}));
  ASSERT_OK(w.finish());
  auto r = FileReader::try_new_self_described_from_reader(
      std::make_shared<MemoryReader>(mem->bytes), nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // The table must begin at the lowest id of the schema. Loaded as if it began at 0, the pages
  // would be filed under 0 and 1, and the fields 5 and 6 would find none.
  EXPECT_EQ(r->page_table().pages().begin()->first, 5);
  ASSERT_OK_AND_ASSIGN(auto all, r->read_range(0, 2, r->schema()));
  // The second column shows that id 6 also leads to its own pages, one step after the first id.
  EXPECT_TRUE(all->column(1)->Equals(*cells(arrow::utf8(), {"x", "y"})));
}

}  // namespace
}  // namespace vrell_file
