// Empty-string keys of a B-tree: the page-data file reads a zero-length string back as null when
// its key column is declared nullable and as "" when it is not, so the declaration is kept
// through training, remap and update, and files of either declaration stay searchable.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::btree {
namespace {

using namespace vrell_index::scalar::testing;

ArrayPtr strings(const std::vector<std::string>& values) {
  arrow::StringBuilder b;
  for (const auto& v : values) EXPECT_TRUE(b.Append(v).ok());
  return b.Finish().ValueOrDie();
}

std::shared_ptr<BTreeIndex> train(const std::shared_ptr<vrell_format::VrellIndexStore>& store,
                                  const ArrayPtr& values, bool nullable) {
  std::vector<std::uint64_t> ids(static_cast<std::size_t>(values->length()));
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  BatchesSource source(sorted_column(values, uint64s(ids)));
  EXPECT_OK(train_btree_index(source, flat::FlatIndexMetadata(values->type(), nullable), *store));
  auto loaded = BTreeIndex::load(store);
  EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
  return loaded.value_or(nullptr);
}

std::vector<std::uint64_t> found(const BTreeIndex& index, const ScalarQuery& query) {
  auto ids = index.search(query);
  EXPECT_TRUE(ids.has_value()) << ids.error().to_string();
  return ids ? sorted(ids_of(**ids)) : std::vector<std::uint64_t>{};
}

bool declared_nullable(const IndexStore& store) {
  return file_batches(store, kPageDataFile).front()->schema()->field(0)->nullable();
}

struct KeyCase {
  const char* name;
  bool nullable;                     // the key column's declaration
  std::vector<std::uint64_t> empty;  // rows found by = ''
  std::vector<std::uint64_t> below;  // rows found by < 'a'
};

// Rows: 0 "", 1 "a", 2 "", 3 "b". A nullable key column (the only form older indexes wrote)
// reads "" back as null: its answers stay as they were.
const KeyCase kKeyCases[] = {
    {"NotNullable", false, {0, 2}, {0, 2}},
    {"Nullable", true, {}, {}},
};

class EmptyKeys : public ::testing::TestWithParam<KeyCase> {
 protected:
  void expect_answers(const BTreeIndex& index, const std::vector<std::uint64_t>& more) {
    const KeyCase& c = GetParam();
    auto with = [&](std::vector<std::uint64_t> ids) {
      if (!ids.empty()) ids.insert(ids.end(), more.begin(), more.end());
      return sorted(std::move(ids));
    };
    EXPECT_EQ(found(index, ScalarQuery::equals(utf8(""))), with(c.empty));
    EXPECT_EQ(found(index, ScalarQuery::is_in({utf8(""), utf8("b")})),
              sorted(concat(with(c.empty), {3})));
    EXPECT_EQ(found(index, ScalarQuery::range(Bound::unbounded(), Bound::excluded(utf8("a")))),
              with(c.below));
    // The null count of a nullable file's pages was taken before "" read back as null.
    if (!c.nullable) {
      EXPECT_EQ(found(index, ScalarQuery::is_null()), std::vector<std::uint64_t>{});
    }
    EXPECT_EQ(found(index, ScalarQuery::equals(utf8("b"))), std::vector<std::uint64_t>{3});
  }
  static std::vector<std::uint64_t> concat(std::vector<std::uint64_t> a,
                                           const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::shared_ptr<vrell_format::VrellIndexStore> store_ = store_in(memory_object_store(), "idx");
};

TEST_P(EmptyKeys, AreFoundAsTheKeyColumnDeclares) {
  const auto index = train(store_, strings({"", "a", "", "b"}), GetParam().nullable);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(declared_nullable(*store_), GetParam().nullable);
  expect_answers(*index, {});
}

TEST_P(EmptyKeys, KeepTheDeclarationThroughRemapAndUpdate) {
  const auto index = train(store_, strings({"", "a", "", "b"}), GetParam().nullable);
  ASSERT_NE(index, nullptr);

  const auto remapped = store_in(memory_object_store(), "remapped");
  ASSERT_OK(index->remap({}, *remapped));
  EXPECT_EQ(declared_nullable(*remapped), GetParam().nullable);
  ASSERT_OK_AND_ASSIGN(const auto reloaded, BTreeIndex::load(remapped));
  expect_answers(*reloaded, {});

  // The new rows as the dataset hands them: sorted, "" first, never null.
  const auto updated = store_in(memory_object_store(), "updated");
  const BatchPtr added = sorted_column(strings({"", "c"}), uint64s({10, 11}));
  ASSERT_OK(index->update(engine_stream(added->schema(), {added}), *updated));
  EXPECT_EQ(declared_nullable(*updated), GetParam().nullable);
  ASSERT_OK_AND_ASSIGN(const auto merged, BTreeIndex::load(updated));
  expect_answers(*merged, {10});
}

INSTANTIATE_TEST_SUITE_P(Declarations, EmptyKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_index::scalar::btree
