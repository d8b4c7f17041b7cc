#include "vrelldb/query.hpp"

#include <gtest/gtest.h>

#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::query {
namespace {

class QueryTest : public testing::DatabaseTest {
 protected:
  void SetUp() override { table_ = make_table("t", 3, 100); }
  static std::uint64_t rows(const std::vector<std::shared_ptr<::arrow::RecordBatch>>& batches) {
    std::uint64_t n = 0;
    for (const auto& b : batches) n += static_cast<std::uint64_t>(b->num_rows());
    return n;
  }
  std::optional<table::Table> table_;
};

/// A vector query's outcome: the rows it returned or the error text.
struct VectorCase {
  std::string label;
  std::int32_t dim;
  std::optional<std::string> column;
  std::optional<std::uint64_t> limit;
  std::string expected;  // "rows=<n>" or the error's display text
};

class VectorQueryTest : public QueryTest, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(VectorQueryTest, ChecksAndRuns) {
  const auto& c = GetParam();
  auto q = table_->query();
  if (c.limit) q = std::move(q).limit(*c.limit);
  ASSERT_OK_AND_ASSIGN(auto vq, std::move(q).nearest_to(testing::vector_of(1, c.dim)));
  if (c.column) vq = std::move(vq).column(*c.column);
  auto stream = vq.execute();
  std::string got;
  if (!stream) {
    got = stream.error().to_string();
  } else {
    auto batches = arrow::collect(**stream);
    got = batches ? "rows=" + std::to_string(rows(*batches)) : batches.error().to_string();
  }
  if (c.expected.starts_with("vrell error: ")) {  // the engine's text follows, then its location
    EXPECT_TRUE(got.starts_with("vrell error: ")) << got;
    EXPECT_NE(got.find(c.expected.substr(13)), std::string::npos) << got;
  } else {
    EXPECT_EQ(got, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorQueryTest,
    ::testing::Values(
        VectorCase{"NoLimitGivesTen", 8, std::nullopt, std::nullopt, "rows=10"},
        VectorCase{"Limit", 8, "vector", 3, "rows=3"},
        VectorCase{"LimitZero", 8, std::nullopt, 0, "vrell error: k must be positive"},
        VectorCase{"DimensionNamed", 7, "vector", std::nullopt,
                   "Invalid input, The dimension of the query vector does not match with the "
                   "dimension of the vector column 'vector':\n" +
                       std::string(32, ' ') + "query dim=7, expected vector dim=8"},
        VectorCase{"DimensionUnnamed", 7, std::nullopt, std::nullopt,
                   "Schema Error: No vector column found to create index"},
        VectorCase{"MissingColumn", 8, "nope", std::nullopt,
                   "Schema Error: Column nope not found in dataset schema"},
        VectorCase{"NotAVector", 8, "id", std::nullopt, "vrell error: "}),
    [](const auto& info) { return info.param.label; });

/// A plain query's limit and filter, and the rows it returns (of 300, ids 0..299).
struct LimitCase {
  std::string label;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> filter;
  std::uint64_t rows;
};

class PlainQueryLimitTest : public QueryTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PlainQueryLimitTest, ReturnsAtMostTheLimit) {
  const auto& c = GetParam();
  auto q = table_->query();
  if (c.limit) q = std::move(q).limit(*c.limit);
  if (c.filter) q = std::move(q).filter(*c.filter);
  ASSERT_OK_AND_ASSIGN(auto stream, q.execute());
  ASSERT_OK_AND_ASSIGN(auto batches, arrow::collect(*stream));
  EXPECT_EQ(rows(batches), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainQueryLimitTest,
    ::testing::Values(LimitCase{"NoLimit", std::nullopt, std::nullopt, 300},
                      LimitCase{"Limit", 7, std::nullopt, 7},
                      LimitCase{"LimitZero", 0, std::nullopt, 0},
                      LimitCase{"LimitZeroFiltered", 0, "id < 150", 0},
                      LimitCase{"LimitAboveRows", 1000, "id < 150", 150}),
    [](const auto& info) { return info.param.label; });

TEST_F(QueryTest, NearestFirstWithSelectedColumnsAndDistance) {
  ASSERT_OK_AND_ASSIGN(auto vq, table_->query()
                                    .select(Select::columns({"source_id", "id"}))
                                    .nearest_to(testing::vector_of(42, kDim)));
  ASSERT_OK_AND_ASSIGN(auto stream, vq.execute());
  ASSERT_OK_AND_ASSIGN(auto batches, arrow::collect(*stream));
  ASSERT_FALSE(batches.empty());
  const auto& schema = *batches.front()->schema();
  ASSERT_EQ(schema.num_fields(), 3);
  EXPECT_EQ(schema.field(0)->name(), "source_id");
  EXPECT_EQ(schema.field(1)->name(), "id");
  EXPECT_EQ(schema.field(2)->name(), "_distance");
  const auto& ids = static_cast<const ::arrow::Int64Array&>(*batches.front()->column(1));
  const auto& dist = static_cast<const ::arrow::FloatArray&>(*batches.front()->column(2));
  EXPECT_EQ(ids.Value(0), 42);
  EXPECT_FLOAT_EQ(dist.Value(0), 0.0F);
  for (std::int64_t i = 1; i < dist.length(); ++i) EXPECT_LE(dist.Value(i - 1), dist.Value(i));
}

TEST_F(QueryTest, FilterAndLimitSurviveNearestTo) {
  ASSERT_OK_AND_ASSIGN(
      auto vq,
      table_->query().filter("id >= 250").limit(5).nearest_to(testing::vector_of(3, kDim)));
  EXPECT_EQ(vq.base().filter_value(), "id >= 250");
  EXPECT_EQ(vq.base().limit_value(), 5U);
  EXPECT_EQ(vq.nprobes_value(), 20U);
  EXPECT_TRUE(vq.use_index_value());
  EXPECT_TRUE(vq.prefilter_value());
  ASSERT_OK_AND_ASSIGN(auto stream, vq.execute());
  ASSERT_OK_AND_ASSIGN(auto batches, arrow::collect(*stream));
  EXPECT_EQ(rows(batches), 5U);
  for (const auto& b : batches) {
    const auto& ids = static_cast<const ::arrow::Int64Array&>(*b->GetColumnByName("id"));
    for (std::int64_t i = 0; i < ids.length(); ++i) EXPECT_GE(ids.Value(i), 250);
  }
}

TEST_F(QueryTest, APlainQueryReturnsEveryRowInSmallBatches) {
  ASSERT_OK_AND_ASSIGN(auto stream, table_->query().execute_with_options({.max_batch_rows = 64}));
  ASSERT_OK_AND_ASSIGN(auto batches, arrow::collect(*stream));
  EXPECT_EQ(rows(batches), 300U);
  for (const auto& b : batches) EXPECT_LE(b->num_rows(), 64);
  ASSERT_OK_AND_ASSIGN(auto limited, table_->query().limit(7).filter("id < 150").execute());
  ASSERT_OK_AND_ASSIGN(auto few, arrow::collect(*limited));
  EXPECT_EQ(rows(few), 7U);
  ASSERT_OK_AND_ASSIGN(
      auto expr,
      table_->query().select(Select::expressions({{"twice", "id * 2"}})).limit(1).execute());
  ASSERT_OK_AND_ASSIGN(auto one, arrow::collect(*expr));
  ASSERT_EQ(rows(one), 1U);
  EXPECT_EQ(one.front()->schema()->field(0)->name(), "twice");
}

TEST(QueryVectorTest, ConvertsToTheTargetTypeOrSaysWhy) {
  const std::vector<float> v = {1.5F, -2.0F};
  ASSERT_OK_AND_ASSIGN(auto half, to_query_vector(v, ::arrow::float16(), "default"));
  EXPECT_EQ(half->type_id(), ::arrow::Type::HALF_FLOAT);
  ASSERT_OK_AND_ASSIGN(auto wide, to_query_vector(v, ::arrow::float64(), "default"));
  EXPECT_EQ(static_cast<const ::arrow::DoubleArray&>(*wide).Value(0), 1.5);
  const auto bad = to_query_vector(v, ::arrow::int32(), "bge");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().to_string().starts_with(
      "Invalid input, failed to create query vector, the input data type was &[f32] but the "
      "embedding model \"bge\" expected data type int32"))
      << bad.error().to_string();
}

}  // namespace
}  // namespace vrelldb::query
