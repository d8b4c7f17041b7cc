// Fragment ids only go up: the id of a fragment that went away (every row deleted, or restored
// away) is never handed out again, since an index built over it would name rows of the new one.
// And a restore brings back an old version whole, dictionaries included.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;
using dataset::write::WriteMode;
namespace tx = dataset::transaction;

class FragmentIds : public LocalDatasetTest {
 protected:
  /// Column a of the rows matching `filter`, through the scanner (and its index lookups).
  static std::multiset<std::int64_t> matching(const Dataset& ds, const std::string& filter) {
    auto scan = ds.scan();
    EXPECT_OK(scan.filter(filter));
    EXPECT_OK(scan.project(std::vector<std::string>{"a"}));
    auto stream = scan.try_into_stream();
    EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
    std::multiset<std::int64_t> out;
    if (!stream) return out;
    while (auto item = (*stream)->next()) {
      EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
      if (!item->has_value()) return out;
      const auto& values = static_cast<const arrow::Int64Array&>(*(**item)->column(0));
      for (std::int64_t i = 0; i < values.length(); ++i) out.insert(values.Value(i));
    }
    return out;
  }
  static std::vector<std::uint64_t> ids(const Dataset& ds) {
    std::vector<std::uint64_t> out;
    for (const auto& f : *ds.manifest->fragments) out.push_back(f.id);
    return out;
  }
  void restore(std::uint64_t version) {
    const Dataset latest = open();
    const auto t = tx::Transaction::create(latest.manifest->version, tx::operation::Restore{version},
                                           std::nullopt);
    ASSERT_OK(vrell::io::commit::commit_transaction(latest, *latest.object_store,
                                                    *latest.commit_handler, t, {}));
  }
};

TEST_F(FragmentIds, TheIdOfAFragmentWhoseRowsAreAllDeletedIsNotHandedOutAgain) {
  write(0, 100, WriteMode::Create);  // fragment 0: a = 0 .. 99 at offsets 0 .. 99
  Dataset ds = open();
  ASSERT_OK(commit_btree(ds, "a", "a_idx"));  // its bitmap names fragment 0
  ASSERT_OK(ds.delete_rows("a < 100"));        // fragment 0 goes
  write(100, 100, WriteMode::Append);          // a = 100 .. 199 at offsets 0 .. 99
  const Dataset latest = open();
  ASSERT_EQ(ids(latest).size(), 1u);
  EXPECT_NE(ids(latest)[0], 0u);
  // The index answers for the rows it indexed only: the new ones are found by scanning.
  EXPECT_EQ(matching(latest, "a = 105"), (std::multiset<std::int64_t>{105}));
  EXPECT_EQ(matching(latest, "a = 5"), (std::multiset<std::int64_t>{}));
}

TEST_F(FragmentIds, AnAppendAfterARestoreGetsIdsNeverUsedBefore) {
  write(0, 10, WriteMode::Create);    // fragment 0
  write(10, 10, WriteMode::Append);   // fragment 1
  write(20, 10, WriteMode::Append);   // fragment 2
  ASSERT_NO_FATAL_FAILURE(restore(1));  // back to fragment 0 alone
  EXPECT_EQ(ids(open()), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(open().manifest->max_fragment_id, 2u);
  write(30, 10, WriteMode::Append);
  EXPECT_EQ(ids(open()), (std::vector<std::uint64_t>{0, 3}));
}

TEST_F(FragmentIds, ARestoreBringsBackAVersionWithADictionaryColumn) {
  const auto schema = arrow::schema(
      {arrow::field("a", arrow::int64(), false),
       arrow::field("kind", arrow::dictionary(arrow::int32(), arrow::utf8()))});
  const auto batch = [&](std::int64_t first, std::vector<std::string> kinds) {
    arrow::Int64Builder a;
    arrow::StringDictionaryBuilder kind;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      EXPECT_TRUE(a.Append(first + static_cast<std::int64_t>(i)).ok());
      EXPECT_TRUE(kind.Append(kinds[i]).ok());
    }
    return arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(kinds.size()),
                                    {a.Finish().ValueOrDie(), kind.Finish().ValueOrDie()});
  };
  for (const auto& [mode, first] : {std::pair{WriteMode::Create, 0}, {WriteMode::Append, 10}}) {
    dataset::write::WriteParams params;
    params.mode = mode;
    ASSERT_OK(Dataset::write(reader_of({batch(first, {"x", "y", "x"})}, schema), path_, params));
  }
  ASSERT_NO_FATAL_FAILURE(restore(1));
  const Dataset latest = open();
  EXPECT_EQ(latest.manifest->version, 3u);
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows, (std::multiset<std::int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace vrell::testing
