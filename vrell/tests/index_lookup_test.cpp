// The dataset's index lookups: the cached index list, the entries of a name, the entry of a
// column, the planner's index information and the fragments an index does not cover.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/index/lookup.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell/tests/transaction_fixtures.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::testing {
namespace {

using vrell_core::error::ErrorKind;

// id, s{x, y}, t{x}, y, v (vector), z{w}: x and y are leaf names two fields share, w is not.
std::shared_ptr<arrow::Schema> nested_schema() {
  return arrow::schema({arrow::field("id", arrow::int64()),
                        arrow::field("s", arrow::struct_({arrow::field("x", arrow::int32()),
                                                          arrow::field("y", arrow::utf8())})),
                        arrow::field("t", arrow::struct_({arrow::field("x", arrow::int64())})),
                        arrow::field("y", arrow::float64()),
                        arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4)),
                        arrow::field("z", arrow::struct_({arrow::field("w", arrow::int32())}))});
}

// Keeps the field ids in index metadata and the committed schema in step: id() looks paths up in
// the same DatasetMaker schema that commit() writes with, so an entry built from id("z.w") points
// at that very field.
class IndexLookup {
 public:
  // The schema is set before anything else can run, because id() reads it and callers need ids to
  // build the entries they hand to commit().
  explicit IndexLookup(Backend backend = Backend::kMemory) : maker_(backend) {
    maker_.schema() = engine_schema(*nested_schema());
  }
  // The path is dotted for a nested field ("s.x") and must exist in nested_schema, since the
  // result is dereferenced at once. Tests that want an unknown field pass a literal id instead.
  std::int32_t id(std::string_view path) { return maker_.schema().field(path)->id; }
  /// Commits fragments 0..n-1 and `indices`, and opens the new version.
  Dataset commit(std::vector<Index> indices, std::uint64_t fragments = 2) {
    std::vector<Fragment> list;
    // Fragment ids run from 0 without gaps, so a test's bitmap({0, 1}) with three fragments leaves
    // exactly fragment 2 uncovered.
    for (std::uint64_t f = 0; f < fragments; ++f) list.push_back(frag(f));
    maker_.commit(std::move(list), std::move(indices));
    return maker_.open();
  }
  DatasetMaker& maker() { return maker_; }

 private:
  DatasetMaker maker_;
};

// ---- load_scalar_index_for_column ----

struct ColumnCase {
  const char* name;
  // Field names are paths for IndexLookup::id, except "gone", which the test turns into an id that
  // no field has. The order of the list matters, as the first fitting entry is expected to win.
  std::vector<std::pair<std::string, std::vector<const char*>>> entries;  // index name, fields
  const char* column;
  // No value means the lookup must succeed and yet find nothing, which is different from an error.
  std::optional<std::string> found;  // the name of the entry found
};

// GoogleTest picks this overload up by argument-dependent lookup and prints the case by its name
// when a test fails.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class LoadScalarIndexForColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(LoadScalarIndexForColumnTest, FindsTheFirstSingleFieldEntryOfTheLeafName) {
  IndexLookup lookup;
  std::vector<Index> entries;
  std::uint8_t n = 1;
  for (const auto& [name, fields] : GetParam().entries) {
    std::vector<std::int32_t> ids;
    // "gone" must not reach lookup.id, which needs an existing path, so it becomes id 99, standing
    // for an index whose column has left the schema.
    for (const char* f : fields) ids.push_back(std::string(f) == "gone" ? 99 : lookup.id(f));
    // The bitmap names fragment 0 while the commit has two fragments, so these cases also expect
    // an entry with partial coverage to be found.
    entries.push_back(index_meta(n++, name, ids, bitmap({0})));
  }
  const Dataset ds = lookup.commit(entries);
  ASSERT_OK_AND_ASSIGN(auto found, ds.load_scalar_index_for_column(GetParam().column));
  if (!GetParam().found) {
    // The streamed name is evaluated only if the expectation fails, that is when found holds an
    // entry, so the dereference never meets an empty optional.
    EXPECT_FALSE(found.has_value()) << found->name;
  } else {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, *GetParam().found);
  }
}

// A column is matched by leaf name and must be unambiguous: "w" finds the index on z.w, whereas
// "x" finds nothing because s.x and t.x share it. An entry with an unknown field id is passed over
// and the search goes on, so MissingFieldSkipped still reaches "id_idx".
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadScalarIndexForColumnTest,
    ::testing::Values(
        ColumnCase{"NoIndexes", {}, "id", std::nullopt},
        ColumnCase{"TopLevel", {{"id_idx", {"id"}}}, "id", "id_idx"},
        ColumnCase{"FirstOfTwoOnOneColumn", {{"one", {"id"}}, {"two", {"id"}}}, "id", "one"},
        ColumnCase{"TwoFieldsIgnored", {{"pair", {"id", "y"}}, {"single", {"id"}}}, "id", "single"},
        ColumnCase{"OnlyTwoFields", {{"pair", {"id", "y"}}}, "id", std::nullopt},
        ColumnCase{"NestedByLeafName", {{"w_idx", {"z.w"}}}, "w", "w_idx"},
        ColumnCase{"NestedNotByPath", {{"w_idx", {"z.w"}}}, "z.w", std::nullopt},
        // A vector index answers no scalar question, so it is never the column's scalar index.
        ColumnCase{"VectorIndexIsNotScalar", {{"v_idx", {"v"}}}, "v", std::nullopt},
        ColumnCase{"MissingFieldSkipped", {{"gone", {"gone"}}, {"id_idx", {"id"}}}, "id", "id_idx"},
        ColumnCase{"MissingFieldOnly", {{"gone", {"gone"}}}, "id", std::nullopt},
        // A leaf name two fields share answers for neither of them.
        ColumnCase{"LeafOfTwoStructs", {{"sx", {"s.x"}}}, "x", std::nullopt},
        ColumnCase{"LeafAndTopLevel", {{"top_y", {"y"}}, {"s_y", {"s.y"}}}, "y", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- scalar_index_info ----

TEST(ScalarIndexInfoTest, ListsEverySingleFieldIndexByItsLeafName) {
  IndexLookup lookup;
  // Two of the six entries survive. "v_idx" is on a vector, "pair" has two fields, and "sx" and
  // "y_idx" have leaf names that a second field shares (t.x and s.y), which leaves id and w.
  const Dataset ds = lookup.commit(
      {index_meta(1, "id_idx", {lookup.id("id")}), index_meta(2, "w_idx", {lookup.id("z.w")}),
       index_meta(3, "v_idx", {lookup.id("v")}),
       index_meta(4, "pair", {lookup.id("id"), lookup.id("y")}),
       index_meta(5, "sx", {lookup.id("s.x")}), index_meta(6, "y_idx", {lookup.id("y")})});
  ASSERT_OK_AND_ASSIGN(const vrell::index::ScalarIndexInfo info, ds.scalar_index_info());
  // Copying into a sorted map of type names makes the comparison independent of the order of
  // indexed_columns and compares types by their text rather than by pointer.
  std::map<std::string, std::string> listed;
  for (const auto& [name, type] : info.indexed_columns) listed[name] = type->ToString();
  // The vector column's index answers no filter condition, so it is not listed.
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"id", "int64"}, {"w", "int32"}}));
  EXPECT_EQ(info.get_index("w").value()->ToString(), "int32");
  EXPECT_FALSE(info.get_index("z.w").has_value());
  EXPECT_FALSE(info.get_index("x").has_value());
}

// Stricter than load_scalar_index_for_column, which skips such an entry: here the valid "id_idx"
// does not save the call, and the error names the missing id.
TEST(ScalarIndexInfoTest, AnIndexOnAFieldThatIsGoneFailsTheWholeCall) {
  IndexLookup lookup;
  const Dataset ds =
      lookup.commit({index_meta(1, "id_idx", {lookup.id("id")}), index_meta(2, "gone", {77})});
  const auto info = ds.scalar_index_info();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(info.error().message(),
            "Index referenced a field with id 77 which did not exist in the schema");
}

TEST(ScalarIndexInfoTest, WithoutIndexesEverythingIsEmpty) {
  IndexLookup lookup;
  lookup.maker().commit({frag(0), frag(1)});
  const Dataset ds = lookup.maker().open();
  ASSERT_OK_AND_ASSIGN(auto list, ds.load_indices());
  EXPECT_TRUE(list->empty());
  ASSERT_OK_AND_ASSIGN(auto info, ds.scalar_index_info());
  EXPECT_TRUE(info.indexed_columns.empty());
  ASSERT_OK_AND_ASSIGN(auto none, ds.load_scalar_index_for_column("id"));
  EXPECT_FALSE(none.has_value());
  // A name with no entries is not an error; nothing is covered under it, so both fragments come
  // back.
  ASSERT_OK_AND_ASSIGN(auto all, ds.unindexed_fragments("anything"));
  EXPECT_EQ(ids_of(all), (std::vector<std::uint64_t>{0, 1}));
  // The empty list was cached too.
  const auto hits = ds.session->index_cache.stats().hits.load();
  ASSERT_OK(ds.load_indices());
  EXPECT_EQ(ds.session->index_cache.stats().hits.load(), hits + 1);
}

// ---- unindexed_fragments ----

TEST(UnindexedFragmentsTest, DeltasOfANameCoverTheirFragmentsTogether) {
  IndexLookup lookup;
  const std::int32_t id = lookup.id("id");
  // One entry covers fragments 0 and 1 of three, so 2 is missing. The later commit adds a second
  // entry of the same name with {2}, and the union {0, 1, 2} leaves nothing, though neither entry
  // covers the table alone.
  Dataset ds = lookup.commit({index_meta(1, "id_idx", {id}, bitmap({0, 1}))}, 3);
  ASSERT_OK_AND_ASSIGN(auto missing, ds.unindexed_fragments("id_idx"));
  EXPECT_EQ(ids_of(missing), std::vector<std::uint64_t>{2});
  ASSERT_OK_AND_ASSIGN(auto other, ds.unindexed_fragments("other"));
  EXPECT_EQ(ids_of(other), (std::vector<std::uint64_t>{0, 1, 2}));
  ds = lookup.commit(
      {index_meta(1, "id_idx", {id}, bitmap({0, 1})), index_meta(2, "id_idx", {id}, bitmap({2}))},
      3);
  ASSERT_OK_AND_ASSIGN(missing, ds.unindexed_fragments("id_idx"));
  EXPECT_TRUE(missing.empty());
}

TEST(UnindexedFragmentsTest, AnEntryWithoutBitmapIsRefused) {
  IndexLookup lookup;
  // The first entry has a bitmap and the second has none. One entry of unknown coverage is enough
  // to refuse the whole name, since the union could not be trusted to be complete.
  const Dataset ds = lookup.commit({index_meta(1, "id_idx", {lookup.id("id")}, bitmap({0})),
                                    index_meta(2, "id_idx", {lookup.id("id")})});
  const auto missing = ds.unindexed_fragments("id_idx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Index);
  EXPECT_EQ(missing.error().message(), "Please upgrade vrell to 0.8+ to use this function");
}

// ---- the cached list ----

TEST(LoadIndicesTest, EachVersionIsReadOnceAndKeptUnderItsOwnKey) {
  IndexLookup lookup;
  const Dataset v1 = lookup.commit({index_meta(1, "one", {0}, bitmap({0}))});
  const Dataset v2 = lookup.commit({index_meta(2, "two", {0}, bitmap({0}))});
  ASSERT_NE(v1.session, v2.session);
  // Both versions through one session: each version its own entry.
  Dataset old = v1;
  // The opened datasets have separate sessions, so the copy of v1 is moved onto v2's session by
  // hand. Only then do both versions compete for entries in one cache.
  old.session = v2.session;
  auto& stats = v2.session->index_cache.stats();
  ASSERT_OK_AND_ASSIGN(auto newest, v2.load_indices());
  ASSERT_OK_AND_ASSIGN(auto older, old.load_indices());
  EXPECT_EQ(newest->front().name, "two");
  EXPECT_EQ(older->front().name, "one");
  // Taken after both versions have been loaded once, so any further miss would mean that one
  // version's list had pushed out or replaced the other's.
  const auto misses = stats.misses.load();
  ASSERT_OK_AND_ASSIGN(auto again, v2.load_indices());
  EXPECT_EQ(again.get(), newest.get());  // shared, not copied
  ASSERT_OK_AND_ASSIGN(auto older_again, old.load_indices());
  EXPECT_EQ(older_again.get(), older.get());
  EXPECT_EQ(stats.misses.load(), misses);
}

TEST(LoadIndicesTest, DatasetsAtOtherPathsSharingASessionKeepApart) {
  IndexLookup first;
  // The local backend gives this table another base path, while the assertion below makes sure the
  // versions are equal. The version number therefore cannot be what keeps the two lists apart.
  IndexLookup second(Backend::kLocal);
  const Dataset a = first.commit({index_meta(1, "in_a", {0}, bitmap({0}))});
  Dataset b = second.commit({index_meta(2, "in_b", {0}, bitmap({0}))});
  ASSERT_EQ(a.manifest->version, b.manifest->version);
  b.session = a.session;
  ASSERT_OK_AND_ASSIGN(auto in_a, a.load_indices());
  ASSERT_OK_AND_ASSIGN(auto in_b, b.load_indices());
  EXPECT_EQ(in_a->front().name, "in_a");
  EXPECT_EQ(in_b->front().name, "in_b");
}

TEST(LoadIndicesTest, ATableMadeAgainAtOnePathIsNotAnsweredFromTheOldOne) {
  // Both memory tables live at the same path, as a table dropped and made again there does.
  IndexLookup dropped;
  IndexLookup made_again;
  const Dataset a = dropped.commit({index_meta(1, "old", {0}, bitmap({0}))});
  Dataset b = made_again.commit({});
  ASSERT_EQ(a.base.to_string(), b.base.to_string());
  ASSERT_EQ(a.manifest->version, b.manifest->version);
  b.session = a.session;
  // The old table is loaded first so that its list is already in the shared cache when the new
  // table asks. With path and version equal, a key made of those two alone would return the one
  // "old" entry instead of an empty list.
  ASSERT_OK_AND_ASSIGN(auto old_list, a.load_indices());
  EXPECT_EQ(old_list->size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto new_list, b.load_indices());
  EXPECT_TRUE(new_list->empty());
}

TEST(LoadIndicesTest, AFailedReadIsNotCached) {
  IndexLookup lookup;
  const Dataset ds = lookup.commit({index_meta(1, "one", {0}, bitmap({0}))});
  // The manifest file goes away: the read fails, and keeps failing rather than being answered
  // from a cached failure.
  const auto manifest = vrell_table::io::commit::manifest_path(ds.base, ds.manifest->version);
  // Deleted after the dataset was opened, so ds still holds its manifest in memory and the index
  // list is what has to come from the file.
  ASSERT_TRUE(lookup.maker().store()->inner->delete_object(manifest).has_value());
  EXPECT_FALSE(ds.load_indices().has_value());
  EXPECT_FALSE(ds.load_indices().has_value());
}

}  // namespace
}  // namespace vrell::testing
