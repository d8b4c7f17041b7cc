/*
 * Tests the path from a blocking Arrow reader to a stream, and the background iterator below it,
 * with in-memory fakes that can fail on demand. The reader fake counts its reads, which shows that
 * only the peek happens before the first pull. Errors are checked on both sides of that peek:
 * during it the whole call fails, after it the error arrives as a stream item.
 */
#include "vrell_query/utils.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/testing/assert.hpp"

namespace vrell_query::utils {
namespace {

namespace pq = platform::query;

pq::SchemaPtr schema() { return arrow::schema({arrow::field("v", arrow::int64())}); }

// One row per batch, so the value alone identifies the batch when values() checks the order.
pq::BatchPtr one(int64_t v) {
  arrow::Int64Builder b;
  (void)b.Append(v);
  return arrow::RecordBatch::Make(schema(), 1, {b.Finish().ValueOrDie()});
}

// A reader over fixed items, an Arrow error where an item is null.
class FixedReader final : public arrow::RecordBatchReader {
 public:
  // fail_at is the zero-based number of the read that fails. The default of -1 never matches,
  // because pos_ starts at 0 and only grows.
  FixedReader(pq::SchemaPtr schema, std::vector<pq::BatchPtr> items, int fail_at = -1)
      : schema_(std::move(schema)), items_(std::move(items)), fail_at_(fail_at) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    if (pos_ == fail_at_) {
      // A failed read uses up its position, so the item at that index is never delivered and the
      // next read goes on behind it.
      ++pos_;
      return arrow::Status::IOError("disk gone");
    }
    *batch = pos_ < static_cast<int>(items_.size()) ? items_[pos_] : nullptr;
    // Also advances past the end, so reads() counts calls to ReadNext rather than batches
    // delivered.
    ++pos_;
    return arrow::Status::OK();
  }
  int reads() const { return pos_; }

 private:
  pq::SchemaPtr schema_;
  std::vector<pq::BatchPtr> items_;
  int fail_at_;
  int pos_ = 0;
};

// Drains the stream into the first value of each batch. An error item fails the test and stops the
// loop, since there is no batch to look into.
std::vector<int64_t> values(pq::RecordBatchStream& s) {
  std::vector<int64_t> out;
  while (auto item = s.next()) {
    EXPECT_TRUE(item->has_value());
    if (!item->has_value()) break;
    out.push_back(static_cast<const arrow::Int64Array&>(*(**item)->column(0)).Value(0));
  }
  return out;
}

TEST(ReaderToStreamTest, StartsWithThePeekedBatch) {
  auto reader =
      std::make_shared<FixedReader>(schema(), std::vector<pq::BatchPtr>{one(1), one(2), one(3)});
  ASSERT_OK_AND_ASSIGN(auto out, reader_to_stream(reader));
  EXPECT_EQ(reader->reads(), 1);  // only the peek so far
  EXPECT_EQ(out.schema.fields.size(), 1u);
  EXPECT_TRUE(out.stream->schema()->Equals(*schema()));
  EXPECT_EQ(values(*out.stream), (std::vector<int64_t>{1, 2, 3}));
}

TEST(ReaderToStreamTest, EmptyReaderGivesEmptyStream) {
  auto reader = std::make_shared<FixedReader>(schema(), std::vector<pq::BatchPtr>{});
  ASSERT_OK_AND_ASSIGN(auto out, reader_to_stream(reader));
  EXPECT_FALSE(out.stream->next().has_value());
}

TEST(ReaderToStreamTest, FirstItemErrorFailsBeforeAnyStream) {
  auto reader = std::make_shared<FixedReader>(schema(), std::vector<pq::BatchPtr>{one(1)}, 0);
  auto out = reader_to_stream(reader);
  EXPECT_ERROR_CODE(out, vrell_core::error::ErrorKind::Arrow);
  EXPECT_ERROR_CONTAINS(out, "disk gone");
}

TEST(ReaderToStreamTest, LaterErrorsAreItems) {
  auto reader =
      std::make_shared<FixedReader>(schema(), std::vector<pq::BatchPtr>{one(1), one(2)}, 1);
  ASSERT_OK_AND_ASSIGN(auto out, reader_to_stream(reader));
  // This pull returns the peeked batch without touching the reader; the next one triggers read
  // number 1, which is the failing one.
  ASSERT_TRUE(out.stream->next()->has_value());
  auto error = out.stream->next();
  ASSERT_TRUE(error && !error->has_value());
  EXPECT_EQ(error->error().kind(), pq::ErrorKind::kArrow);
}

TEST(ReaderToStreamTest, UnsupportedSchemaFails) {
  // A map column is refused by the engine's schema, so the call fails although the reader itself
  // has no error.
  auto odd = arrow::schema({arrow::field("m", arrow::map(arrow::utf8(), arrow::int64()))});
  auto reader = std::make_shared<FixedReader>(odd, std::vector<pq::BatchPtr>{});
  EXPECT_FALSE(reader_to_stream(reader).has_value());
}

// Counts from next_value up to but excluding end, then either ends or throws. Being an aggregate,
// Numbers{0, 1, true} yields 0 and throws on the second call.
struct Numbers {
  int next_value = 0;
  int end = 3;
  bool throw_at_end = false;
  std::optional<int> next() {
    if (next_value < end) return next_value++;
    if (throw_at_end) throw std::runtime_error("iterator broke");
    return std::nullopt;
  }
};

TEST(BackgroundIteratorTest, KeepsOrderAndStaysEnded) {
  auto s = background_iterator(Numbers{});
  std::vector<int> got;
  while (auto v = s->next()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(s->next().has_value());
}

TEST(BackgroundIteratorTest, ThrowReachesTheConsumer) {
  auto s = background_iterator(Numbers{0, 1, true});
  EXPECT_EQ(*s->next(), 0);
  // The exception starts in the iterator's next() and must come out of the consumer's pull rather
  // than look like the end.
  EXPECT_THROW(s->next(), std::runtime_error);
}

}  // namespace
}  // namespace vrell_query::utils
