/*
 * Drives the file writer over an in-memory sink and checks the bytes and page table it leaves.
 * Each non-empty write call becomes one batch in the file, and finish() then adds the metadata and
 * a footer, from which parse() finds its way back to the metadata. Input refused for its schema
 * leaves the writer usable, but an error from the sink makes later calls fail too. The remaining
 * tests cover types refused at creation, the rebasing of list offsets and columns that take no
 * space.
 */
#include "vrell_file/writer.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_file/format/pb.hpp"
#include "vrell_file/tests/memory_io.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell_file::writer {
namespace {

using vrell_core::error::ErrorKind;
using vrell_file::testing::MemoryWriter;

std::shared_ptr<arrow::Array> int32s(std::vector<std::int32_t> v) {
  arrow::Int32Builder b;
  EXPECT_TRUE(b.AppendValues(v).ok());
  return b.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Array> strings(std::vector<std::string> v) {
  arrow::StringBuilder b;
  EXPECT_TRUE(b.AppendValues(v).ok());
  return b.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Schema> ab_schema() {
  return arrow::schema({arrow::field("a", arrow::int32()), arrow::field("b", arrow::utf8())});
}

std::shared_ptr<arrow::RecordBatch> ab(std::vector<std::int32_t> a, std::vector<std::string> b) {
  // Read the length before `a` is moved into the column; afterwards the vector may be empty. Both
  // vectors must have this many entries.
  const auto n = static_cast<std::int64_t>(a.size());
  return arrow::RecordBatch::Make(ab_schema(), n, {int32s(std::move(a)), strings(std::move(b))});
}

struct Written {
  std::vector<std::uint8_t> bytes;
  format::pb::Metadata metadata;
};

// The file's bytes and its metadata message, found from the footer.
Written parse(const std::vector<std::uint8_t>& bytes) {
  Written w{bytes, {}};
  std::uint64_t pos = 0;
  // The last 16 bytes hold the metadata's position in 8 bytes, lowest byte first, followed by the
  // 8 closing bytes. The buffer must therefore be a finished file.
  for (int i = 0; i < 8; ++i) pos |= std::uint64_t{bytes[bytes.size() - 16 + i]} << (8 * i);
  // A 4-byte length, lowest byte first, stands in front of the message. The top byte is widened to
  // unsigned before the shift, as shifting it as an int could reach the sign bit.
  const std::uint32_t len = bytes[pos] | bytes[pos + 1] << 8 | bytes[pos + 2] << 16 |
                            std::uint32_t{bytes[pos + 3]} << 24;
  auto m = vrell_core::proto::decode<format::pb::Metadata>(
      std::span(bytes).subspan(pos + 4, len));
  EXPECT_TRUE(m.has_value());
  w.metadata = *m;
  return w;
}

class WriterFixture : public ::testing::Test {
 protected:
  // Points `sink` at the new writer's memory. A second call redirects it, so the earlier writer's
  // bytes are no longer reachable through the fixture, and the pointer lasts only as long as the
  // writer.
  FileWriter make(FileWriterOptions options = {}) {
    auto w = std::make_unique<MemoryWriter>();
    sink = w.get();
    auto schema = Schema::from_arrow(*ab_schema()).value();
    return FileWriter::with_object_writer(std::move(w), std::move(schema), std::move(options))
        .value();
  }
  MemoryWriter* sink = nullptr;
};

TEST_F(WriterFixture, OneCallOfTwoBatchesIsOneFileBatch) {
  // An empty list of fields turns statistics off, which the absent metadata entry confirms below;
  // default options write them.
  FileWriter w = make({std::vector<std::int32_t>{}});
  const std::vector batches = {ab({1, 2, 3}, {"x", "y", "z"}), ab({4, 5}, {"u", "v"})};
  ASSERT_OK(w.write(batches));
  // The page table is looked up by field id, then by batch number. Both record batches share page
  // 0, whose length is 3 + 2 = 5 rows.
  EXPECT_EQ(w.page_table().get(0, 0)->position, 0u);
  EXPECT_EQ(w.page_table().get(0, 0)->length, 5u);
  EXPECT_GE(w.page_table().get(1, 0)->position, 20u);  // after five int32 values
  ASSERT_OK_AND_ASSIGN(auto rows, w.finish());
  EXPECT_EQ(rows, 5u);
  EXPECT_TRUE(sink->shut_down);
  const auto file = parse(sink->bytes);
  // Batch offsets are running row totals with a leading 0, so one batch of five rows gives two
  // entries.
  EXPECT_EQ(file.metadata.batch_offsets, (std::vector<std::int32_t>{0, 5}));
  EXPECT_FALSE(file.metadata.statistics.has_value());
  EXPECT_GT(file.metadata.manifest_position, file.metadata.page_table_position);
  const std::vector<std::uint8_t> tail(sink->bytes.end() - 8, sink->bytes.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0, 0, 2, 0, 'V', 'R', 'E', 'L'}));
}

TEST_F(WriterFixture, CallsMakeBatchesAndStatisticsFollowThem) {
  FileWriter w = make();
  const std::vector first = {ab({1, 2, 3}, {"x", "y", "z"})};
  const std::vector second = {ab({4, 5, 6, 7}, {"a", "b", "c", "d"})};
  ASSERT_OK(w.write(first));
  ASSERT_OK(w.write(second));
  auto rows = w.finish();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(*rows, 7u);
  const auto file = parse(sink->bytes);
  // Two calls of 3 and 4 rows end at 3 and 3 + 4 = 7. One entry per call plus the leading 0 makes
  // three.
  EXPECT_EQ(file.metadata.batch_offsets, (std::vector<std::int32_t>{0, 3, 7}));
  ASSERT_TRUE(file.metadata.statistics.has_value());
  // Columns "0" and "1", each a struct of three children: ids 0 to 7.
  EXPECT_EQ(file.metadata.statistics->fields,
            (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Statistics columns are named by the field id they describe, so "0" stands for column a.
  EXPECT_EQ(file.metadata.statistics->schema[0].name, "0");
}

TEST_F(WriterFixture, EmptyListChangesNothingAndFinishWithoutBatchesFails) {
  FileWriter w = make();
  // No batch is recorded for an empty list, which is why finish() below finds an empty page table
  // and fails.
  ASSERT_OK(w.write({}));
  EXPECT_TRUE(sink->bytes.empty());
  auto r = w.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "empty page table");
}

TEST_F(WriterFixture, ColumnsInAnotherOrderAreRefusedBeforeAnyByte) {
  FileWriter w = make();
  // The batch is valid in itself and holds the right names and types; just their order differs
  // from the writer's schema.
  auto swapped = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("b", arrow::utf8()), arrow::field("a", arrow::int32())}), 1,
      {strings({"x"}), int32s({1})});
  EXPECT_ERROR_CODE(w.write(std::vector{swapped}), ErrorKind::SchemaMismatch);
  EXPECT_TRUE(sink->bytes.empty());
  // Since no byte was written, the refusal leaves the writer in order, unlike a failure of the
  // sink.
  EXPECT_OK(w.write(std::vector{ab({1}, {"x"})}));
}

TEST_F(WriterFixture, FailedWriteLeavesTheWriterUnusable) {
  FileWriter w = make();
  sink->fail_after = 6;
  EXPECT_ERROR_CODE(w.write(std::vector{ab({1, 2, 3}, {"x", "y", "z"})}), ErrorKind::IO);
  // The sink works again from here, so the errors that follow come from the writer remembering its
  // failure.
  sink->fail_after.reset();
  auto again = w.write(std::vector{ab({1}, {"x"})});
  ASSERT_FALSE(again.has_value());
  // The kind changes from IO to InvalidInput, while the message still carries the text of the
  // first failure. finish() is refused as well, so a partly written file never gets a footer.
  EXPECT_EQ(again.error().kind(), ErrorKind::InvalidInput);
  EXPECT_NE(again.error().message().find("disk full"), std::string::npos);
  EXPECT_ERROR_CODE(w.finish(), ErrorKind::InvalidInput);
}

TEST_F(WriterFixture, FramedMessagesLandInTheByteStreamBetweenBatches) {
  FileWriter w = make({std::vector<std::int32_t>{}});
  ASSERT_OK(w.write(std::vector{ab({1, 2}, {"x", "y"})}));
  ASSERT_OK_AND_ASSIGN(const std::uint64_t before, w.tell());
  format::pb::Metadata message;
  message.batch_offsets = {7, 8};
  ASSERT_OK_AND_ASSIGN(const std::uint64_t position, w.write_protobuf(message));
  // The returned position is that of the length prefix, not of the message, so a reader skips 4
  // bytes first.
  EXPECT_EQ(position, before);
  ASSERT_OK(w.write(std::vector{ab({3}, {"z"})}));
  EXPECT_GT(w.page_table().get(0, 1)->position, position);
  ASSERT_OK(w.finish());
  const auto& bytes = sink->bytes;
  // Reads the two low bytes of the length, enough for a message this small.
  const std::uint32_t length = bytes[position] | bytes[position + 1] << 8;
  auto read = vrell_core::proto::decode<format::pb::Metadata>(
      std::span(bytes).subspan(position + 4, length));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, message);
  // A failed framed write leaves the writer unusable, as a failed batch write does.
  FileWriter failing = make();
  // make() has just redirected `sink`, so this failure hits the new writer and not the finished
  // one.
  sink->fail_after = 2;
  EXPECT_ERROR_CODE(failing.write_protobuf(message), ErrorKind::IO);
  sink->fail_after.reset();
  EXPECT_ERROR_CODE(failing.write(std::vector{ab({1}, {"x"})}), ErrorKind::InvalidInput);
}

// The schema converts without error and the writer's creation refuses it, before any batch is
// seen.
TEST(Writer, DictionaryValuesTheReaderCannotLoadAreRefusedUpFront) {
  auto type = arrow::dictionary(arrow::int8(), arrow::float32());
  auto schema = Schema::from_arrow(*arrow::schema({arrow::field("d", type)})).value();
  auto sink = std::make_unique<MemoryWriter>();
  auto w = FileWriter::with_object_writer(std::move(sink), std::move(schema));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "Does not support float as dictionary value type");
}

TEST(Writer, TypesWhoseTextWouldNotReadBackAreRefusedUpFront) {
  for (const auto& type : {arrow::timestamp(arrow::TimeUnit::MICRO, "+05:30"),
                           arrow::fixed_size_list(arrow::fixed_size_binary(16), 4),
                           arrow::dictionary(arrow::int32(), arrow::date32())}) {
    SCOPED_TRACE(type->ToString());
    auto schema = Schema::from_arrow(*arrow::schema({arrow::field("t", type)})).value();
    auto [store, root] = vrell_io::object_store::ObjectStore::from_uri("memory:///w").value();
    const auto path = root.child("f.vrell").value();
    EXPECT_ERROR_CODE(FileWriter::try_new(store, path, std::move(schema)), ErrorKind::Schema);
    // try_new has to check the schema ahead of opening the path; otherwise a refusal would leave
    // an empty object behind.
    EXPECT_FALSE(store.exists(path).value());  // refused before the object was created
  }
  // Differs from the first refused type in its time zone alone, which shows that timestamps with a
  // zone are not refused as such.
  auto fine =
      Schema::from_arrow(
          *arrow::schema({arrow::field("t", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"))}))
          .value();
  EXPECT_OK(FileWriter::with_object_writer(std::make_unique<MemoryWriter>(), std::move(fine)));
}

struct UnsupportedCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
};

TEST(Writer, ListOffsetsAreRebasedAcrossArraysAndSlices) {
  auto list_type = arrow::list(arrow::field("item", arrow::int32()));
  auto arrow_schema = arrow::schema({arrow::field("l", list_type)});
  auto schema = Schema::from_arrow(*arrow_schema).value();
  auto sink = std::make_unique<MemoryWriter>();
  auto* mem = sink.get();
  auto w = FileWriter::with_object_writer(std::move(sink), std::move(schema),
                                          {std::vector<std::int32_t>{}})
               .value();
  auto make_list = [&](std::vector<std::vector<std::int32_t>> rows) {
    arrow::ListBuilder lb(arrow::default_memory_pool(), std::make_shared<arrow::Int32Builder>());
    auto* vb = static_cast<arrow::Int32Builder*>(lb.value_builder());
    for (const auto& r : rows) {
      // Append opens a new list, and the values added next belong to it, so it must come before
      // AppendValues.
      EXPECT_TRUE(lb.Append().ok());
      EXPECT_TRUE(vb->AppendValues(r).ok());
    }
    return lb.Finish().ValueOrDie();
  };
  // The second array is a slice whose first offset is not 0.
  auto second = make_list({{9, 9}, {4}})->Slice(1);
  // The first array has offsets 0, 2, 3. The slice keeps the row {4}, whose own offsets are 2 and
  // 3; they are shifted to follow on from 3, giving 4. The two 9s before the slice must not be
  // written.
  const std::vector batches = {
      arrow::RecordBatch::Make(arrow_schema, 2, {make_list({{1, 2}, {3}})}),
      arrow::RecordBatch::Make(arrow_schema, 1, {second})};
  ASSERT_OK(w.write(batches));
  EXPECT_EQ(w.page_table().get(0, 0)->length, 4u);  // 3 rows + 1
  EXPECT_EQ(w.page_table().get(1, 0)->length, 4u);  // values 1, 2, 3, 4
  // The offsets page comes first, as four int32 values in 16 bytes, and the items follow it
  // directly. Copying the slice's offsets unshifted would make the last row point at the wrong
  // items.
  const std::vector<std::uint8_t> offsets(mem->bytes.begin(), mem->bytes.begin() + 16);
  EXPECT_EQ(offsets, (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  const std::vector<std::uint8_t> values(mem->bytes.begin() + 16, mem->bytes.begin() + 32);
  EXPECT_EQ(values, (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(Writer, NullColumnsTakeNoBytes) {
  auto arrow_schema = arrow::schema({arrow::field("n", arrow::null()),
                                     arrow::field("m", arrow::null()),
                                     arrow::field("a", arrow::int32())});
  auto schema = Schema::from_arrow(*arrow_schema).value();
  auto sink = std::make_unique<MemoryWriter>();
  auto w = FileWriter::with_object_writer(std::move(sink), std::move(schema)).value();
  auto nulls = std::make_shared<arrow::NullArray>(5);
  ASSERT_OK(w.write(std::vector{arrow::RecordBatch::Make(arrow_schema, 5,
                                                         {nulls, nulls, int32s({1, 2, 3, 4, 5})})}));
  // Null columns record their row count but do not advance the position. Column a therefore starts
  // at 0 too, although it is the third column.
  EXPECT_EQ(w.page_table().get(0, 0), (page_table::PageInfo{0, 5}));
  EXPECT_EQ(w.page_table().get(1, 0), (page_table::PageInfo{0, 5}));
  EXPECT_EQ(w.page_table().get(2, 0), (page_table::PageInfo{0, 5}));
}

}  // namespace
}  // namespace vrell_file::writer
