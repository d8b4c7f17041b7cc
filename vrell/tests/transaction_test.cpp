// Transactions: their identity, their diagnostic text, the conflict table and the checks a
// commit runs against the transactions committed before it.

#include "vrell/dataset/transaction.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/testing/assert.hpp"
#include "vrell/io/commit/conflict.hpp"
#include "vrell/tests/transaction_fixtures.hpp"

namespace vrell::testing {
namespace {

using tx::OperationKind;
using vrell_core::error::ErrorKind;

// ---- Identity and text ---------------------------------------------------------------------

TEST(TransactionTest, CreateDrawsAVersion4UuidText) {
  // Collects the texts so that the size check after the loop shows that no two of the 50 calls
  // gave the same UUID.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const Transaction t = Transaction::create(3, op::Append{}, std::nullopt);
    // This has to be an ASSERT: the checks below index the text up to position 23.
    ASSERT_EQ(t.uuid.size(), 36u) << t.uuid;
    for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(t.uuid[pos], '-') << t.uuid;
    // Position 14 is the first digit of the third group, which holds the UUID version.
    EXPECT_EQ(t.uuid[14], '4') << t.uuid;
    // The top two bits of this digit are fixed to 10 by the variant, which leaves 8, 9, a and b.
    EXPECT_TRUE(std::string("89ab").find(t.uuid[19]) != std::string::npos) << t.uuid;
    // std::isupper is undefined for negative values, which a plain char can have, hence the cast.
    for (char c : t.uuid) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << t.uuid;
    EXPECT_TRUE(Uuid::parse(t.uuid).has_value());
    seen.insert(t.uuid);
    EXPECT_EQ(t.read_version, 3u);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TransactionTest, DebugTextOfATransaction) {
  // The UUID is kept as free text here, so it can hold quotes that show how the debug text escapes
  // them.
  Transaction t{12, "u-\"1\"", op::Restore{7}, std::nullopt};
  EXPECT_EQ(
      t.debug(),
      "Transaction { read_version: 12, uuid: \"u-\\\"1\\\"\", operation: Restore { version: 7 "
      "}, tag: None }");
  t.tag = "nightly";
  t.operation = op::ReserveFragments{2};
  EXPECT_EQ(t.debug(),
            "Transaction { read_version: 12, uuid: \"u-\\\"1\\\"\", operation: ReserveFragments { "
            "num_fragments: 2 }, tag: Some(\"nightly\") }");
}

struct DebugCase {
  const char* name;
  tx::Operation operation;
  std::string text;
};

class OperationDebugTest : public ::testing::TestWithParam<DebugCase> {};

TEST_P(OperationDebugTest, PrintsKindAndFields) {
  EXPECT_EQ(GetParam().operation.debug(), GetParam().text);
}

// This is the text of frag(3) with its default arguments: one file with fields 0 and 1, ten rows
// and no deletion file. It has to change whenever those defaults or the debug format do.
constexpr const char* kFragment3 =
    "Fragment { id: 3, files: [DataFile { path: \"3.vrell\", fields: [0, 1] }], deletion_file: "
    "None, physical_rows: Some(10) }";

std::string with_fragment3(std::string before, std::string after) {
  return before + kFragment3 + after;
}

// The predicate of the Delete case holds both a quote and a backslash, since each needs its own
// escape. The Project case builds its expected text from Schema().debug(), so it checks the text
// around the schema and not that of the schema itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OperationDebugTest,
    ::testing::Values(
        DebugCase{"EmptyAppend", op::Append{}, "Append { fragments: [] }"},
        DebugCase{"Append", op::Append{frags({3})}, with_fragment3("Append { fragments: [", "] }")},
        DebugCase{"Delete", op::Delete{{}, {4, 5}, "name = \"a\\b\""},
                  "Delete { updated_fragments: [], deleted_fragment_ids: [4, 5], predicate: "
                  "\"name = \\\"a\\\\b\\\"\" }"},
        DebugCase{"CreateIndex", op::CreateIndex{{index_meta(1, "idx", {0}, bitmap({0, 2}))}, {}},
                  "CreateIndex { new_indices: [Index { uuid: 01010101-0101-0101-0101-010101010101, "
                  "fields: [0], name: \"idx\", dataset_version: 1, fragment_bitmap: Some({0, 2}) "
                  "}], removed_indices: [] }"},
        DebugCase{"Rewrite",
                  op::Rewrite{{tx::RewriteGroup{frags({3}), {}}},
                              {tx::RewrittenIndex{uuid_of(0xab), uuid_of(0x01)}}},
                  with_fragment3("Rewrite { groups: [RewriteGroup { old_fragments: [",
                                 "], new_fragments: [] }], rewritten_indices: "
                                 "[RewrittenIndex { old_id: "
                                 "abababab-abab-abab-abab-abababababab, new_id: "
                                 "01010101-0101-0101-0101-010101010101 }] }")},
        DebugCase{"Restore", op::Restore{7}, "Restore { version: 7 }"},
        DebugCase{"ReserveFragments", op::ReserveFragments{2},
                  "ReserveFragments { num_fragments: 2 }"},
        DebugCase{"Update", op::Update{{1}, {}, {}},
                  "Update { removed_fragment_ids: [1], updated_fragments: [], new_fragments: [] }"},
        DebugCase{"Project", op::Project{Schema()},
                  ("Project { schema: " + Schema().debug() + " }")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Modified ids --------------------------------------------------------------------------

TEST(OperationTest, ModifiedFragmentIdsInTheirOrder) {
  // Updated fragments come first and deleted ids after them. Fragment 4 is in both lists and
  // appears twice, so callers cannot count on distinct ids.
  EXPECT_EQ(tx::Operation(op::Delete{frags({4, 1}), {9, 4}, ""}).modified_fragment_ids(),
            (std::vector<std::uint64_t>{4, 1, 9, 4}));
  // The updated fragment comes before the removed id, although the operation lists the removed ids
  // first. The new fragment 30 is left out.
  EXPECT_EQ(tx::Operation(op::Update{{7}, frags({2}), frags({30})}).modified_fragment_ids(),
            (std::vector<std::uint64_t>{2, 7}));
  // The old fragments of the groups count, group after group; the new fragment 40 does not.
  EXPECT_EQ(tx::Operation(op::Rewrite{{tx::RewriteGroup{frags({5, 6}), frags({40})},
                                       tx::RewriteGroup{frags({1}), {}}},
                                      {}})
                .modified_fragment_ids(),
            (std::vector<std::uint64_t>{5, 6, 1}));
  EXPECT_EQ(tx::Operation(op::Merge{frags({3, 8}), Schema()}).modified_fragment_ids(),
            (std::vector<std::uint64_t>{3, 8}));
  // These kinds report no ids even when they are built with some: Append and Overwrite are given
  // fragments 1 and 2 here. Their conflicts follow from the kinds alone.
  for (OperationKind kind :
       {OperationKind::Append, OperationKind::Overwrite, OperationKind::CreateIndex,
        OperationKind::Restore, OperationKind::ReserveFragments, OperationKind::Project}) {
    EXPECT_TRUE(operation_touching(kind, {1, 2}).modified_fragment_ids().empty())
        << tx::kind_name(kind);
  }
}

TEST(OperationTest, ModifiesSameIdsWhenAnyIdIsShared) {
  const tx::Operation a = op::Delete{frags({3}), {}, ""};
  EXPECT_TRUE(a.modifies_same_ids(op::Update{{3}, {}, {}}));
  EXPECT_FALSE(a.modifies_same_ids(op::Update{{}, {}, frags({3})}));  // new fragments do not count
  EXPECT_FALSE(a.modifies_same_ids(op::Delete{}));
  // An empty operation shares nothing, whichever side it is on.
  EXPECT_FALSE(tx::Operation(op::Delete{}).modifies_same_ids(a));
}

// ---- The conflict table --------------------------------------------------------------------

// The table by rows (committing kind) and columns (committed kind), in kind order: Y a conflict,
// N none, I a conflict exactly when both touch a fragment id.
constexpr const char* kExpected[tx::kOperationKindCount] = {
    "NNYNNYYNNN",  // Append
    "YIYNIYYNIN",  // Delete
    "NNNNNNNNNN",  // Overwrite
    "NNYNYNYNNY",  // CreateIndex
    "NIYYIYYNIN",  // Rewrite
    "YYYNYYYNYY",  // Merge
    "NNNNNNNNNN",  // Restore
    "NNYNNNYNNN",  // ReserveFragments
    "YIYNIYYNIN",  // Update
    "YYNNYYYYYY",  // Project
};

// The order of the two matters, because the table is not symmetric: an Append after a Delete is
// allowed, while a Delete after an Append is a conflict.
struct Cell {
  OperationKind committing;
  OperationKind committed;
};

class ConflictTableTest : public ::testing::TestWithParam<Cell> {};

TEST_P(ConflictTableTest, AnswersTheCell) {
  const auto [row, column] = GetParam();
  // The values of the enum are used directly as indexes, so the rows and columns of the table must
  // stay in the order in which the kinds are declared.
  const char expected = kExpected[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  const Transaction mine{1, "a", operation_touching(row, {1, 2}), std::nullopt};
  const Transaction same{2, "b", operation_touching(column, {2, 3}), std::nullopt};
  const Transaction other{2, "b", operation_touching(column, {4}), std::nullopt};
  EXPECT_EQ(mine.conflicts_with(same), expected != 'N');
  EXPECT_EQ(mine.conflicts_with(other), expected == 'Y');
}

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (OperationKind row : all_kinds()) {
    // Pairs of the same kind are included, since two Deletes can conflict just as a Delete and an
    // Update can.
    for (OperationKind column : all_kinds()) cells.push_back({row, column});
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(EveryPair, ConflictTableTest, ::testing::ValuesIn(all_cells()),
                         [](const auto& info) {
                           // Gives names such as Delete_after_Append, with the committing kind
                           // first, so a failing test points to its row and column.
                           return std::string(tx::kind_name(info.param.committing)) + "_after_" +
                                  std::string(tx::kind_name(info.param.committed));
                         });

TEST(ConflictTest, IdCases) {
  // Both sides get the same version and UUID, which leaves the operations as the one difference
  // that can decide the answer.
  auto t = [](tx::Operation o) { return Transaction{1, "x", std::move(o), std::nullopt}; };
  // A Delete of fragment 3 after an Update that removed fragment 3.
  EXPECT_TRUE(t(op::Delete{frags({3}), {}, ""}).conflicts_with(t(op::Update{{3}, {}, {}})));
  // Deletes of different fragments stand together; of one fragment they do not.
  EXPECT_FALSE(t(op::Delete{{}, {1}, ""}).conflicts_with(t(op::Delete{frags({2}), {}, ""})));
  EXPECT_TRUE(t(op::Delete{{}, {1}, ""}).conflicts_with(t(op::Delete{{}, {1}, ""})));
  // A Rewrite after an Update that only added fragments.
  EXPECT_FALSE(t(op::Rewrite{{tx::RewriteGroup{frags({1}), {}}}, {}})
                   .conflicts_with(t(op::Update{{}, {}, frags({1})})));
}

// ---- check_transaction ---------------------------------------------------------------------

TEST(CheckTransactionTest, MissingOtherTransactionIsInternalForEveryKind) {
  for (OperationKind kind : all_kinds()) {
    // The loop includes Overwrite and Restore, whose table rows hold no conflict. They are refused
    // too, so the other transaction has to be present before the table can give a pass.
    const Transaction mine{1, "a", operation_touching(kind, {1}), std::nullopt};
    auto r = vrell::io::commit::check_transaction(mine, 6, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(r.error().message(),
              "There was a conflicting transaction at version 6, and it was missing transaction "
              "metadata.");
  }
}

TEST(CheckTransactionTest, ConflictNamesBothTransactions) {
  // Delete after Append is a Y cell whatever fragments are touched, so the empty Append is enough
  // to conflict.
  const Transaction mine{4, "mine", op::Delete{{}, {1}, "x"}, std::nullopt};
  const Transaction other{4, "other", op::Append{}, std::string("t")};
  auto r = vrell::io::commit::check_transaction(mine, 5, other);
  ASSERT_FALSE(r.has_value());
  // This is an ASSERT because the next line dereferences the result of as<CommitConflict>().
  ASSERT_EQ(r.error().kind(), ErrorKind::CommitConflict);
  // The version is the one passed to check_transaction, at which the other transaction was
  // committed, and not the read version 4 that both transactions carry.
  EXPECT_EQ(r.error().as<vrell_core::error::CommitConflict>()->version, 5u);
  EXPECT_EQ(r.error().message(),
            "There was a concurrent commit that conflicts with this one and it cannot be "
            "automatically resolved. Please rerun the operation off the latest version of the "
            "table.\n Transaction: Transaction { read_version: 4, uuid: \"mine\", operation: "
            "Delete { updated_fragments: [], deleted_fragment_ids: [1], predicate: \"x\" }, tag: "
            "None }\n Conflicting Transaction: Some(Transaction { read_version: 4, uuid: "
            "\"other\", operation: Append { fragments: [] }, tag: Some(\"t\") })");
  EXPECT_NE(r.error().location(), nullptr);
  // The same pair with the roles exchanged passes, as Append after Delete is an N cell.
  EXPECT_OK(vrell::io::commit::check_transaction(other, 5, mine));
}

struct RecalculateCase {
  const char* name;
  // Empty stands for a manifest that does not say who wrote it.
  std::optional<const char*> writer;
  bool has_bitmap;
  bool expected;
};

class MustRecalculateTest : public ::testing::TestWithParam<RecalculateCase> {};

TEST_P(MustRecalculateTest, FollowsTheWriterVersion) {
  const auto& c = GetParam();
  std::optional<vrell_table::format::manifest::WriterVersion> writer;
  if (c.writer) writer = vrell_table::format::manifest::WriterVersion{"vrell", *c.writer};
  // Without a bitmap in the case the field is absent, which is different from a bitmap that holds
  // no fragments.
  const Index index =
      index_meta(1, "i", {0}, c.has_bitmap ? std::optional(bitmap({0})) : std::nullopt);
  EXPECT_EQ(vrell::io::commit::must_recalculate_fragment_bitmap(index, writer), c.expected);
}

// The limit lies between 0.8.14 and 0.8.15: bitmaps written from 0.8.15 on are kept. 0.10.6 has to
// be compared number by number, since as text it would sort before 0.8.15 and count as old. An
// unknown writer is treated like an old one, and an absent bitmap has to be calculated whatever
// the version.
INSTANTIATE_TEST_SUITE_P(Versions, MustRecalculateTest,
                         ::testing::Values(RecalculateCase{"Trusted0_8_15", "0.8.15", true, false},
                                           RecalculateCase{"Current", "0.10.6", true, false},
                                           RecalculateCase{"Old0_8_14", "0.8.14", true, true},
                                           RecalculateCase{"Old0_7_20", "0.7.20", true, true},
                                           RecalculateCase{"NoWriter", std::nullopt, true, true},
                                           RecalculateCase{"NoBitmap", "0.10.6", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
