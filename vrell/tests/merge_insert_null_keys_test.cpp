// Merge-insert with null source keys, through each join (keys only, full table, index assisted),
// against a plain MERGE: a null key equals nothing, so its source row is unmatched and inserted
// exactly when unmatched rows are. The keys are text, which a data file stores with its nulls.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/tests/index_fixtures.hpp"

namespace vrell::testing {
namespace {

namespace mi = vrell::dataset::write::merge_insert;
namespace pq = platform::query;

using Row = std::pair<std::optional<std::string>, std::string>;  ///< (id, name)
using Rows = std::vector<Row>;

/// id: utf8 (the key; a stored text column holds nulls), name: utf8.
std::shared_ptr<arrow::Schema> text_key_schema() {
  return arrow::schema({arrow::field("id", arrow::utf8()), arrow::field("name", arrow::utf8())});
}

RecordBatchPtr rows_batch(const Rows& rows) {
  arrow::StringBuilder ids;
  arrow::StringBuilder names;
  for (const auto& [id, name] : rows) {
    EXPECT_TRUE((id ? ids.Append(*id) : ids.AppendNull()).ok());
    EXPECT_TRUE(names.Append(name).ok());
  }
  return arrow::RecordBatch::Make(text_key_schema(), static_cast<std::int64_t>(rows.size()),
                                  {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});
}

Rows all_rows(const dataset::Dataset& ds) {
  Rows out;
  auto stream = ds.scan().try_into_stream();
  EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
  if (!stream) return out;
  while (auto item = (*stream)->next()) {
    EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
    if (!item->has_value()) break;
    const auto& batch = **item;
    const auto& ids = static_cast<const arrow::StringArray&>(*batch->GetColumnByName("id"));
    const auto& names = static_cast<const arrow::StringArray&>(*batch->GetColumnByName("name"));
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      out.emplace_back(ids.IsNull(i) ? std::nullopt : std::optional(ids.GetString(i)),
                       names.GetString(i));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

enum class Join { KeysOnly, FullTable, Indexed };

struct NullKeyCase {
  const char* name;
  Rows target;
  Rows source;
  bool update = false;            ///< matched target rows take the source row
  bool insert = true;             ///< unmatched source rows are inserted
  bool delete_by_source = false;  ///< target rows no source row matches are deleted
};

// The merge row by row: keys are equal only when both are present and the same; a target row of
// a null key is not deleted for want of a match.
Rows plain_merge(const NullKeyCase& c) {
  Rows out;
  std::vector<bool> matched(c.target.size(), false);
  for (const Row& s : c.source) {
    bool any = false;
    for (std::size_t t = 0; t < c.target.size(); ++t) {
      if (!s.first || !c.target[t].first || *s.first != *c.target[t].first) continue;
      any = true;
      matched[t] = true;
      if (c.update) out.push_back(s);
    }
    if (!any && c.insert) out.push_back(s);
  }
  for (std::size_t t = 0; t < c.target.size(); ++t) {
    const bool replaced = matched[t] && c.update;
    const bool deleted = !matched[t] && c.delete_by_source && c.target[t].first.has_value();
    if (!replaced && !deleted) out.push_back(c.target[t]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct JoinCase {
  NullKeyCase rows;
  Join join;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.rows.name; }

const NullKeyCase kCases[] = {
    // Target a, b; merging b, NULL, c inserts NULL and c: 4 rows.
    {"InsertOnly", {{"a", "1"}, {"b", "2"}}, {{"b", "2s"}, {std::nullopt, "ns"}, {"c", "3s"}}},
    {"Upsert", {{"a", "1"}, {"b", "2"}}, {{"b", "2s"}, {std::nullopt, "ns"}, {"c", "3s"}}, true},
    {"UpdateOnly",
     {{"a", "1"}, {"b", "2"}},
     {{"b", "2s"}, {std::nullopt, "ns"}, {"c", "3s"}},
     true,
     false},
    {"OnlyNullKeys", {{"a", "1"}}, {{std::nullopt, "xs"}, {std::nullopt, "ys"}}, true},
    {"DeleteBySource",
     {{"a", "1"}, {"b", "2"}, {"c", "3"}},
     {{"b", "2s"}, {std::nullopt, "ns"}},
     true,
     true,
     true},
    // A stored null key meets a null source key: neither matches the other.
    {"NullTargetKey", {{std::nullopt, "t"}, {"a", "1"}}, {{std::nullopt, "ns"}, {"a", "1s"}}, true},
    {"NullTargetKeyDeletingBySource",
     {{std::nullopt, "t"}, {"a", "1"}, {"b", "2"}},
     {{std::nullopt, "ns"}, {"a", "1s"}},
     true,
     true,
     true},
};

// Every case through every join that can take it (deleting by source always joins the whole
// table).
std::vector<JoinCase> join_cases() {
  std::vector<JoinCase> out;
  for (const NullKeyCase& c : kCases) {
    out.push_back({c, Join::FullTable});
    if (c.delete_by_source) continue;
    out.push_back({c, Join::KeysOnly});
    out.push_back({c, Join::Indexed});
  }
  return out;
}

class MergeInsertNullKeys : public ::testing::TestWithParam<JoinCase> {};

TEST_P(MergeInsertNullKeys, GiveThePlainMergesRows) {
  const NullKeyCase& c = GetParam().rows;
  const Join join = GetParam().join;
  IndexedTable table;
  dataset::Dataset ds = table.write({rows_batch(c.target)});
  if (join == Join::Indexed) IndexedTable::btree(ds, "id");
  ASSERT_EQ(all_rows(ds), (plain_merge({"", c.target, {}, false, false, false})));
  const auto target = std::make_shared<const dataset::Dataset>(ds);
  ASSERT_OK_AND_ASSIGN(auto builder, mi::MergeInsertBuilder::try_new(target, {"id"}));
  if (join == Join::FullTable) {
    // A condition makes the join read every target column; "true" and "false" update as
    // update-all and leave-unchanged do.
    ASSERT_OK_AND_ASSIGN(auto rule,
                         mi::WhenMatched::update_if(*target, c.update ? "true" : "false"));
    builder.when_matched(rule);
  } else if (c.update) {
    builder.when_matched(mi::WhenMatched::update_all());
  }
  builder.when_not_matched(c.insert);
  if (c.delete_by_source) builder.when_not_matched_by_source(mi::WhenNotMatchedBySource::delete_());
  ASSERT_OK_AND_ASSIGN(auto job, builder.try_build());
  ASSERT_OK_AND_ASSIGN(auto merged,
                       std::move(job).execute(pq::memory_stream(
                           text_key_schema(), std::vector<pq::BatchPtr>{rows_batch(c.source)})));
  const Rows expected = plain_merge(c);
  EXPECT_EQ(all_rows(*merged), expected);
  ASSERT_OK_AND_ASSIGN(const std::uint64_t counted, merged->count_rows());
  EXPECT_EQ(counted, expected.size());
  if (join == Join::Indexed) {
    ASSERT_OK_AND_ASSIGN(auto entries, ds.load_indices());
    EXPECT_NE(
        vrell::index::cache::IndexCache(*ds.session).get_scalar(entries->front().uuid.to_string()),
        nullptr)
        << "the join did not go through the index";
  }
}

std::string case_name(const ::testing::TestParamInfo<JoinCase>& info) {
  static const std::string kJoins[] = {"KeysOnly", "FullTable", "Indexed"};
  return std::string(info.param.rows.name) + "_" + kJoins[static_cast<int>(info.param.join)];
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeInsertNullKeys, ::testing::ValuesIn(join_cases()), case_name);

}  // namespace
}  // namespace vrell::testing
