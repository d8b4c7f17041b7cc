// The scan result stream: the inner schema before any pull, batches unchanged, query-engine
// errors as engine IO errors in place (the stream goes on), and the inner stream handed back.

#include "vrell/dataset/scanner/result_stream.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"

namespace vrell::dataset::scanner {
namespace {

namespace pq = platform::query;

// Yields one row with a single int64 column "v", so batches built from different values still
// share a schema.
pq::BatchPtr batch_of(std::int64_t v) {
  arrow::Int64Builder b;
  (void)b.Append(v);
  return arrow::RecordBatch::Make(arrow::schema({arrow::field("v", arrow::int64())}), 1,
                                  {b.Finish().ValueOrDie()});
}

// Places an error between two good batches, to show whether a reader gets past it.
pq::BoxedStream inner() {
  const auto one = batch_of(1);
  return pq::memory_stream(one->schema(), std::vector<pq::Result<pq::BatchPtr>>{
                                              one, std::unexpected(pq::Error::execution("gone")),
                                              batch_of(2)});
}

TEST(DatasetRecordBatchStreamTest, MapsErrorsAndGoesOn) {
  DatasetRecordBatchStream stream(inner());
  EXPECT_EQ(stream.schema()->ToString(), "v: int64");
  // next() nests two answers: the optional says whether an item came, the result inside whether it
  // is a batch or an error.
  auto first = stream.next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((**first)->num_rows(), 1);
  auto error = stream.next();
  ASSERT_TRUE(error && !error->has_value());
  EXPECT_EQ(error->error().kind(), vrell_core::error::ErrorKind::IO);
  // The inner error's full text, prefix included, becomes the message of the IO error.
  EXPECT_EQ(error->error().message(), "Execution error: gone");
  auto last = stream.next();
  ASSERT_TRUE(last && last->has_value());
  EXPECT_FALSE(stream.next().has_value());
}

TEST(DatasetRecordBatchStreamTest, HandsTheInnerStreamBack) {
  DatasetRecordBatchStream stream(inner());
  ASSERT_TRUE(stream.next().has_value());
  // One batch is already gone, so the stream handed back must resume at the error, now in its
  // query-engine form.
  pq::BoxedStream back = std::move(stream).into_query_stream();
  auto error = back->next();
  ASSERT_TRUE(error && !error->has_value());
  EXPECT_EQ(error->error().to_string(), "Execution error: gone");

  // The batch lends only its schema; the stream itself holds nothing and ends at the first pull.
  DatasetRecordBatchStream empty(pq::memory_stream(batch_of(0)->schema(), std::vector<pq::BatchPtr>{}));
  EXPECT_EQ(empty.schema()->num_fields(), 1);
  EXPECT_FALSE(empty.next().has_value());
}

}  // namespace
}  // namespace vrell::dataset::scanner
