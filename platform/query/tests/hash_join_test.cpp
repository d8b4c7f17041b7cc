// The hash join: full outer and inner joins on two keys, null keys equal or not, duplicates on
// both sides, empty inputs, the memory pool's refusal, and the checks made when the node is made.

#include "platform/query/hash_join.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/query/memory_exec.hpp"
#include "platform/query/tests/fixtures.hpp"
#include "platform/testing/assert.hpp"

namespace platform::query {
namespace {

using namespace testing;  // NOLINT: the query test fixtures

// Both sides share the key names k1 and k2 and differ in the third column's name. The vectors must
// have equal lengths; empty ones give a batch that serves only for its schema.
BatchPtr side(const std::string& value, std::vector<std::optional<int64_t>> k1,
              std::vector<std::optional<std::string>> k2, std::vector<std::optional<int64_t>> v) {
  return batch({{"k1", ints(k1)}, {"k2", strings(k2)}, {value, ints(v)}});
}

/// Left: (1,a,10) (1,b,11) (2,a,12) (null,a,13), in two batches.
PlanPtr left_plan(bool empty = false) {
  auto schema = side("lv", {}, {}, {})->schema();
  // The inner braces make one partition without batches, so partition 0 can still be executed and
  // simply yields nothing.
  if (empty) return MemoryExec::make(schema, {{}});
  // Splitting the rows over two batches makes the join keep track of matches across batches; the
  // row with the null key sits in the second one.
  return MemoryExec::make(schema, {{side("lv", {1, 1}, {"a", "b"}, {10, 11}),
                                    side("lv", {2, std::nullopt}, {"a", "a"}, {12, 13})}});
}

/// Right: (1,a,20) (2,b,21) (null,a,22) (1,a,23).
PlanPtr right_plan(bool empty = false) {
  auto schema = side("rv", {}, {}, {})->schema();
  if (empty) return MemoryExec::make(schema, {{}});
  // The key (1, a) appears twice, so one left row has to produce two output rows.
  return MemoryExec::make(
      schema, {{side("rv", {1, 2, std::nullopt, 1}, {"a", "b", "a", "a"}, {20, 21, 22, 23})}});
}

/// Every output row as "l1 l2 lv | r1 r2 rv", sorted.
std::vector<std::string> rendered(const std::vector<BatchPtr>& batches) {
  std::vector<std::string> out;
  for (const auto& b : batches) {
    for (int64_t i = 0; i < b->num_rows(); ++i) {
      std::string row;
      for (int c = 0; c < b->num_columns(); ++c) {
        // Column 3 is the first one of the right side, since the left side contributes k1, k2 and
        // lv.
        row += (c == 3   ? " | "
                : c == 0 ? ""
                         : " ") +
               b->column(c)->GetScalar(i).ValueOrDie()->ToString();
      }
      out.push_back(row);
    }
  }
  // Sorting makes the comparison independent of the order in which the join emits matched and
  // unmatched rows.
  std::sort(out.begin(), out.end());
  return out;
}

struct JoinCase {
  const char* name;
  JoinType type;
  bool null_equals_null;
  bool empty_left;
  bool empty_right;
  std::vector<std::string> rows;
};

class HashJoinTest : public ::testing::TestWithParam<JoinCase> {
 protected:
  // As a fixture member the pool outlives the plan and stream local to the test body, which
  // matters because executor() returns a handle that does not own it.
  TestPool pool_{2};
};

const char* const kMatched1 = "1 a 10 | 1 a 20";
const char* const kMatched2 = "1 a 10 | 1 a 23";
// Both rows share k1 with a right row but not k2: the right side has (1, a) and (2, b) only. A
// join that compared just the first key would wrongly pair them.
const char* const kLeftOnly[] = {"1 b 11 | null null null", "2 a 12 | null null null"};
// This row and kRightNull agree on k2 and are both null in k1, so they pair up only when
// null_equals_null is set.
const char* const kLeftNull = "null a 13 | null null null";
const char* const kRightOnly = "null null null | 2 b 21";
const char* const kRightNull = "null null null | null a 22";

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_P(HashJoinTest, JoinsOnBothKeys) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(
      auto plan, HashJoinExec::make(left_plan(c.empty_left), right_plan(c.empty_right),
                                    {{"k1", "k1"}, {"k2", "k2"}}, c.type, c.null_equals_null));
  ASSERT_OK_AND_ASSIGN(auto stream, plan->execute(0, task_context(pool_.executor())));
  ASSERT_OK_AND_ASSIGN(auto out, collect(*stream));
  EXPECT_EQ(rendered(out), sorted(c.rows));
  // Checked for the inner join too, although only a full join fills in nulls for a missing side.
  for (const auto& f : plan->schema()->fields()) EXPECT_TRUE(f->nullable());
}

// With unequal nulls the full join gives seven rows: two matches for (1, a), three unmatched left
// rows and two unmatched right rows. Treating nulls as equal merges the two null rows into one,
// leaving six. With one side empty, each of the other side's four rows appears once, padded with
// nulls.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashJoinTest,
    ::testing::Values(
        JoinCase{
            "FullNullKeysUnequal",
            JoinType::kFull,
            false,
            false,
            false,
            {kMatched1, kMatched2, kLeftOnly[0], kLeftOnly[1], kLeftNull, kRightOnly, kRightNull}},
        JoinCase{"FullNullKeysEqual",
                 JoinType::kFull,
                 true,
                 false,
                 false,
                 {kMatched1, kMatched2, kLeftOnly[0], kLeftOnly[1], "null a 13 | null a 22",
                  kRightOnly}},
        JoinCase{"Inner", JoinType::kInner, false, false, false, {kMatched1, kMatched2}},
        JoinCase{"FullEmptyLeft",
                 JoinType::kFull,
                 false,
                 true,
                 false,
                 {"null null null | 1 a 20", "null null null | 1 a 23", kRightOnly, kRightNull}},
        JoinCase{"FullEmptyRight",
                 JoinType::kFull,
                 false,
                 false,
                 true,
                 {"1 a 10 | null null null", kLeftOnly[0], kLeftOnly[1], kLeftNull}},
        JoinCase{"FullBothEmpty", JoinType::kFull, false, true, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HashJoin, RefusesALeftSideBeyondTheBoundedPool) {
  TestPool pool{1};
  ASSERT_OK_AND_ASSIGN(auto plan, HashJoinExec::make(left_plan(), right_plan(), {{"k1", "k1"}},
                                                     JoinType::kFull, false));
  RuntimeConfig runtime;
  runtime.memory_pool = std::make_shared<FairSpillPool>(16);
  // Executing succeeds; the refusal only appears when the stream is read, because that is when the
  // left side is collected and its memory requested.
  ASSERT_OK_AND_ASSIGN(auto stream, plan->execute(0, task_context(pool.executor(), runtime)));
  auto out = collect(*stream);
  EXPECT_ERROR_CODE(out, ErrorKind::kResourcesExhausted);
  EXPECT_ERROR_CONTAINS(out, "HashJoinInput");
}

TEST(HashJoin, ChecksItsKeysWhenMade) {
  EXPECT_ERROR_CONTAINS(HashJoinExec::make(left_plan(), right_plan(), {}, JoinType::kFull, false),
                        "at least one key pair");
  EXPECT_ERROR_CONTAINS(
      HashJoinExec::make(left_plan(), right_plan(), {{"k1", "zz"}}, JoinType::kFull, false),
      "No join key column right.zz");
  // k1 is int64 on the left and k2 is a string on the right; the join demands equal key types and
  // does not coerce them.
  EXPECT_ERROR_CONTAINS(
      HashJoinExec::make(left_plan(), right_plan(), {{"k1", "k2"}}, JoinType::kFull, false),
      "must have one supported type, got int64 and string");
  ASSERT_OK_AND_ASSIGN(auto plan,
                       HashJoinExec::make(left_plan(), right_plan(), {{"k1", "k1"}, {"k2", "k2"}},
                                          JoinType::kFull, false));
  // The number after @ is the column's position in its own side's schema, so k2 shows as 1 on both
  // sides.
  EXPECT_EQ(plan->display(DisplayFormat::kDefault),
            "HashJoinExec: mode=CollectLeft, join_type=Full, on=[(k1@0, k1@0), (k2@1, k2@1)]");
}

}  // namespace
}  // namespace platform::query
