// Transaction::build_manifest: every kind applied to a manifest, the fresh ids, the rewrite
// rules and the errors in the order of the steps.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/tests/transaction_fixtures.hpp"
#include "vrell_core/utils/temporal.hpp"

namespace vrell::testing {
namespace {

using vrell_core::error::ErrorKind;

struct Expected {
  std::vector<std::uint64_t> ids;
  std::uint32_t max_fragment_id = 0;
  std::vector<std::string> index_names;
  std::uint64_t flags = 0;
  std::uint64_t version = 2;
};

struct Failure {
  ErrorKind kind;
  std::string message;
};

struct BuildCase {
  std::string name;
  std::optional<Manifest> current;
  std::vector<Index> indices;
  tx::Operation operation;
  std::variant<Expected, Failure> outcome;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> names_of(const std::vector<Index>& indices) {
  std::vector<std::string> out;
  for (const Index& i : indices) out.push_back(i.name);
  return out;
}

class BuildManifestTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildManifestTest, AppliesTheOperation) {
  const BuildCase& c = GetParam();
  const Transaction t{c.current ? c.current->version : 0, "t", c.operation, std::nullopt};
  auto built =
      t.build_manifest(c.current ? &*c.current : nullptr, c.indices, "0-t.txn", {true, {}});
  if (const auto* failure = std::get_if<Failure>(&c.outcome)) {
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), failure->kind) << built.error().to_string();
    EXPECT_EQ(built.error().message(), failure->message);
    return;
  }
  ASSERT_OK(built);
  const auto& want = std::get<Expected>(c.outcome);
  const Manifest& m = built->manifest;
  EXPECT_EQ(ids_of(*m.fragments), want.ids);
  EXPECT_EQ(m.max_fragment_id, want.max_fragment_id);
  EXPECT_EQ(names_of(built->indices), want.index_names);
  EXPECT_EQ(m.reader_feature_flags, want.flags);
  EXPECT_EQ(m.writer_feature_flags, want.flags);
  EXPECT_EQ(m.version, want.version);
  EXPECT_EQ(m.transaction_file, "0-t.txn");
}

Fragment with_deletion(std::uint64_t id) { return frag(id, 10, 2); }

std::vector<Index> two_indices() {
  return {index_meta(1, "on_id", {0}, bitmap({1, 2})), index_meta(2, "on_point_x", {2, 3})};
}

std::vector<BuildCase> kind_cases() {
  const auto ok = [](std::vector<std::uint64_t> ids, std::uint32_t max,
                     std::vector<std::string> names = {}, std::uint64_t flags = 0,
                     std::uint64_t version = 2) {
    return Expected{std::move(ids), max, std::move(names), flags, version};
  };
  const auto fail = [](ErrorKind kind, std::string message) {
    return Failure{kind, std::move(message)};
  };
  const std::string no_schema = "Cannot create a new dataset without a schema";
  Manifest one_to_six = manifest_of(frags({1, 2, 3, 4, 5, 6}), 3, 6);
  std::vector<BuildCase> cases = {
      // Append
      {"AppendToEmptyStartsAtZero", manifest_of({}), {}, op::Append{frags({0, 0})}, ok({0, 1}, 1)},
      {"AppendAfterOnlyFragmentZero",
       manifest_of(frags({0})),
       {},
       op::Append{frags({0, 0})},
       ok({0, 1, 2}, 2)},
      {"AppendKeepsCarriedIds",
       manifest_of(frags({0, 1}), 1, 1),
       {},
       op::Append{frags({9, 0, 5})},
       ok({0, 1, 2, 5, 9}, 9)},
      {"AppendKeepsIndices", manifest_of(frags({0})), two_indices(), op::Append{frags({0})},
       ok({0, 1}, 1, {"on_id", "on_point_x"})},
      {"AppendWithoutManifest",
       std::nullopt,
       {},
       op::Append{frags({0})},
       fail(ErrorKind::Internal, no_schema)},
      {"AppendPastThirtyTwoBits",
       manifest_of(frags({0}), 1, 4294967295u),
       {},
       op::Append{frags({0})},
       fail(ErrorKind::InvalidInput,
            "fragment id 4294967296 does not fit the 32-bit max_fragment_id of a manifest")},
      // Delete
      {"DeleteRemovesAndUpdates",
       manifest_of(frags({1, 2, 3}), 1, 3),
       {},
       op::Delete{{with_deletion(2), frag(7)}, {3}, "x"},
       ok({1, 2}, 3, {}, 1)},
      {"DeleteBothListedIsRemoved",
       manifest_of(frags({1, 2}), 1, 2),
       {},
       op::Delete{{with_deletion(2)}, {2}, "x"},
       ok({1}, 2)},
      {"DeleteEverything",
       manifest_of({with_deletion(1), frag(2)}, 1, 2),
       {},
       op::Delete{{}, {1, 2}, "true"},
       ok({}, 2)},
      {"DeleteWithoutManifest",
       std::nullopt,
       {},
       op::Delete{},
       fail(ErrorKind::Internal, no_schema)},
      // Overwrite
      {"OverwriteRenumbersFromZero", manifest_of(frags({3, 9}), 4, 9), two_indices(),
       op::Overwrite{frags({0, 0, 0}), test_schema()}, ok({0, 1, 2}, 9, {}, 0, 5)},
      {"OverwriteWithoutManifest",
       std::nullopt,
       {},
       op::Overwrite{frags({0, 0}), test_schema()},
       ok({0, 1}, 1, {}, 0, 1)},
      // CreateIndex
      {"CreateIndexReplacesByName", manifest_of(frags({1})), two_indices(),
       op::CreateIndex{{index_meta(9, "on_id", {0})}, {}}, ok({1}, 1, {"on_point_x", "on_id"})},
      {"CreateIndexRemovesByUuid", manifest_of(frags({1})), two_indices(),
       op::CreateIndex{{}, {index_meta(2, "other name", {})}}, ok({1}, 1, {"on_id"})},
      // Merge
      {"MergeTakesItsFragmentsAsTheyAre", manifest_of(frags({1, 2}), 1, 2), two_indices(),
       op::Merge{frags({2, 0, 1}), Schema()}, ok({0, 1, 2}, 2, {})},
      {"MergeWithoutManifest",
       std::nullopt,
       {},
       op::Merge{frags({4}), test_schema()},
       ok({4}, 4, {}, 0, 1)},
      // ReserveFragments
      {"ReserveAddsToTheLargestId",
       manifest_of(frags({5, 7}), 1, 7),
       {},
       op::ReserveFragments{3},
       ok({5, 7}, 10)},
      {"ReservePastThirtyTwoBits",
       manifest_of(frags({5}), 1, 4294967294u),
       {},
       op::ReserveFragments{2},
       fail(ErrorKind::InvalidInput,
            "Cannot reserve 2 fragment ids after fragment id 4294967294: fragment ids must fit in "
            "32 bits")},
      // Update
      {"UpdateRemovesReplacesAdds",
       manifest_of(frags({1, 2, 3}), 1, 3),
       {},
       op::Update{{1}, {with_deletion(3), frag(3), frag(8)}, frags({0, 0})},
       ok({2, 3, 4, 5}, 5, {}, 1)},
      // Project
      {"ProjectDropsIndicesOfDroppedFields", manifest_of(frags({1})), two_indices(),
       op::Project{test_schema().project_by_ids(std::vector<std::int32_t>{0, 1})},
       ok({1}, 1, {"on_id"})},
      {"ProjectKeepsNestedIndexWhileItsFieldsRemain",
       manifest_of(frags({1})),
       {index_meta(2, "on_point_x", {2, 3}), index_meta(4, "no_fields", {})},
       op::Project{test_schema().project_by_ids(std::vector<std::int32_t>{0, 3})},
       ok({1}, 1, {"on_point_x", "no_fields"})},
      {"ProjectWithoutManifest",
       std::nullopt,
       {},
       op::Project{test_schema()},
       fail(ErrorKind::Internal,
            "No current manifest was provided while building manifest for operation Project")},
      // Restore
      {"RestoreIsNotBuilt",
       manifest_of(frags({1})),
       {},
       op::Restore{1},
       fail(ErrorKind::Internal, "A Restore is committed from the restored manifest")},
      // Rewrite: fragments
      {"RewriteContiguousRunInPlace",
       one_to_six,
       {},
       op::Rewrite{{tx::RewriteGroup{frags({3, 4, 5}), frags({0})}}, {}},
       ok({1, 2, 6, 7}, 7, {}, 0, 4)},
      {"RewriteScatteredGroupAppends",
       one_to_six,
       {},
       op::Rewrite{{tx::RewriteGroup{frags({2, 5}), frags({0, 0})}}, {}},
       ok({1, 3, 4, 6, 7, 8}, 8, {}, 0, 4)},
      {"RewriteRunPastTheEnd",
       one_to_six,
       {},
       op::Rewrite{{tx::RewriteGroup{frags({6, 7}), frags({0})}}, {}},
       ok({1, 2, 3, 4, 5, 7}, 7, {}, 0, 4)},
      {"RewriteOfAMissingFragment",
       one_to_six,
       {},
       op::Rewrite{{tx::RewriteGroup{frags({9, 1}), frags({0})}}, {}},
       fail(ErrorKind::CommitConflict,
            "dataset does not contain a fragment a rewrite operation wants to replace: id=9")},
      {"RewriteGroupWithoutOldFragments",
       one_to_six,
       {},
       op::Rewrite{{tx::RewriteGroup{{}, frags({0})}}, {}},
       fail(ErrorKind::InvalidInput,
            "A rewrite group must name at least one fragment it replaces")},
      // Rewrite: indices
      {"RewriteRemapsIndexBitmap",
       one_to_six,
       {index_meta(1, "on_id", {0}, bitmap({2, 3, 4}))},
       op::Rewrite{{tx::RewriteGroup{frags({3, 4}), frags({20})}},
                   {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
       ok({1, 2, 5, 6, 20}, 20, {"on_id"}, 0, 4)},
      {"RewriteGroupErrorComesFirst",
       one_to_six,
       {},
       op::Rewrite{{tx::RewriteGroup{frags({9}), {}}},
                   {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
       fail(ErrorKind::CommitConflict,
            "dataset does not contain a fragment a rewrite operation wants to replace: id=9")},
      {"RewriteSameIndexTwice",
       one_to_six,
       {index_meta(1, "on_id", {0}, bitmap({1}))},
       op::Rewrite{{tx::RewriteGroup{frags({1}), {}}},
                   {tx::RewrittenIndex{uuid_of(1), uuid_of(5)},
                    tx::RewrittenIndex{uuid_of(1), uuid_of(6)}}},
       fail(ErrorKind::InvalidInput,
            "An invalid compaction plan must have been generated because multiple tasks "
            "modified the same index: 01010101-0101-0101-0101-010101010101")},
      {"RewriteUnknownIndex",
       one_to_six,
       {},
       op::Rewrite{{}, {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
       fail(ErrorKind::InvalidInput,
            "Invalid compaction plan refers to index 01010101-0101-0101-0101-010101010101 which "
            "does not exist")},
      {"RewriteIndexWithoutBitmap",
       one_to_six,
       {index_meta(1, "on_id", {0})},
       op::Rewrite{{}, {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
       fail(ErrorKind::InvalidInput,
            "Cannot rewrite index 01010101-0101-0101-0101-010101010101 which did not store "
            "fragment bitmap")},
      {"RewriteSplitOfIndexedData",
       one_to_six,
       {index_meta(1, "on_id", {0}, bitmap({1}))},
       op::Rewrite{{tx::RewriteGroup{frags({1, 2}), frags({0})}},
                   {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
       fail(ErrorKind::InvalidInput,
            "The compaction plan included a rewrite group that was a split of indexed and "
            "non-indexed data")},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BuildManifestTest, ::testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- What every result carries -------------------------------------------------------------

TEST(BuildManifestStampTest, StampsTheNewVersion) {
  Manifest current = manifest_of(frags({1}), 4, 1);
  current.index_section = 77;
  current.tag = "old";
  current.reader_feature_flags = current.writer_feature_flags = 6;
  current.writer_version = vrell_table::format::manifest::WriterVersion{"other", "0.1.0"};
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                    std::chrono::nanoseconds(42);
  const Transaction t{4, "u", op::Append{}, std::string("nightly")};
  ASSERT_OK_AND_ASSIGN(auto built, t.build_manifest(&current, {}, "4-u.txn", {false, when}));
  const Manifest& m = built.manifest;
  EXPECT_EQ(m.version, 5u);
  EXPECT_EQ(m.tag, "nightly");
  EXPECT_EQ(m.transaction_file, "4-u.txn");
  EXPECT_EQ(m.timestamp_nanos, static_cast<unsigned __int128>(1700000000) * 1000000000u + 42u);
  EXPECT_EQ(m.writer_version, vrell_table::format::manifest::WriterVersion::current());
  EXPECT_FALSE(m.index_section.has_value());
  EXPECT_EQ(m.reader_feature_flags, 0u);  // not recomputed, not carried
  EXPECT_TRUE(tx::same_schema(m.schema, current.schema));
  EXPECT_EQ(*m.fragments, *current.fragments);
}

TEST(BuildManifestStampTest, TagAbsentStaysAbsentAndNowIsTheDefault) {
  const Manifest current = manifest_of(frags({1}));
  const auto before = vrell_core::utils::temporal::timestamp_to_nanos();
  const Transaction t{1, "u", op::Append{}, std::nullopt};
  ASSERT_OK_AND_ASSIGN(auto built, t.build_manifest(&current, {}, "x.txn", {}));
  EXPECT_FALSE(built.manifest.tag.has_value());
  EXPECT_GE(built.manifest.timestamp_nanos, before);
}

TEST(BuildManifestStampTest, CommitTimeBeforeTheEpochIsRefused) {
  const Manifest current = manifest_of(frags({1}));
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(-1));
  auto built = Transaction{1, "u", op::Append{}, std::nullopt}.build_manifest(&current, {}, "x",
                                                                              {true, when});
  EXPECT_ERROR_CODE(built, ErrorKind::InvalidInput);
}

TEST(BuildManifestStampTest, LeavesTheCurrentManifestAlone) {
  const Manifest current = manifest_of(frags({1, 2, 3}), 2, 3);
  const std::vector<Fragment> before = *current.fragments;
  const Transaction t{2, "u", op::Delete{{with_deletion(1)}, {2}, ""}, std::nullopt};
  ASSERT_OK(t.build_manifest(&current, {}, "x", {}));
  EXPECT_EQ(*current.fragments, before);
}

TEST(BuildManifestStampTest, RewriteRemapsTheIndexAndConflictsCarryTheVersion) {
  const Manifest current = manifest_of(frags({1, 2, 3, 4}), 3, 4);
  const Transaction t{3, "u",
                      op::Rewrite{{tx::RewriteGroup{frags({3, 4}), frags({20, 0})}},
                                  {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
                      std::nullopt};
  ASSERT_OK_AND_ASSIGN(
      auto built,
      t.build_manifest(&current, {index_meta(1, "on_id", {0}, bitmap({2, 3, 4}))}, "x", {}));
  ASSERT_EQ(built.indices.size(), 1u);
  EXPECT_EQ(built.indices[0].uuid, uuid_of(5));
  // The new fragment of id 0 took the fresh id 5, and the bitmap names it by that id.
  EXPECT_EQ(ids_of(*built.manifest.fragments), (std::vector<std::uint64_t>{1, 2, 5, 20}));
  EXPECT_EQ(built.indices[0].fragment_bitmap, bitmap({2, 5, 20}));
  EXPECT_EQ(built.indices[0].fields, std::vector<std::int32_t>{0});

  const Transaction missing{3, "u", op::Rewrite{{tx::RewriteGroup{frags({9}), {}}}, {}},
                            std::nullopt};
  auto r = missing.build_manifest(&current, {}, "x", {});
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().kind(), ErrorKind::CommitConflict);
  EXPECT_EQ(r.error().as<vrell_core::error::CommitConflict>()->version, 3u);
}

// The bitmap of a rewritten index after a Rewrite of fragments 1..6 (next fresh id 7) whose index
// covered `indexed`: every id it holds names a fragment of the new list that holds indexed rows.
struct RewriteBitmapCase {
  const char* name;
  std::vector<tx::RewriteGroup> groups;
  std::vector<std::uint32_t> indexed;
  std::vector<std::uint64_t> ids;    ///< the new fragment list, sorted
  std::vector<std::uint32_t> after;  ///< the rewritten index's bitmap
};

vrell_core::utils::roaring::Bitmap bitmap_of(const std::vector<std::uint32_t>& ids) {
  vrell_core::utils::roaring::Bitmap b;
  for (const std::uint32_t id : ids) b.add(id);
  return b;
}

void PrintTo(const RewriteBitmapCase& c, std::ostream* os) { *os << c.name; }

class RewriteBitmapTest : public ::testing::TestWithParam<RewriteBitmapCase> {};

TEST_P(RewriteBitmapTest, NamesTheFragmentsByTheirNewIds) {
  const auto& c = GetParam();
  const Manifest current = manifest_of(frags({1, 2, 3, 4, 5, 6}), 3, 6);
  const Transaction t{3, "u", op::Rewrite{c.groups, {tx::RewrittenIndex{uuid_of(1), uuid_of(5)}}},
                      std::nullopt};
  ASSERT_OK_AND_ASSIGN(
      auto built,
      t.build_manifest(&current, {index_meta(1, "on_id", {0}, bitmap_of(c.indexed))}, "x", {}));
  EXPECT_EQ(ids_of(*built.manifest.fragments), c.ids);
  ASSERT_EQ(built.indices.size(), 1u);
  const auto& after = *built.indices[0].fragment_bitmap;
  EXPECT_EQ(after, bitmap_of(c.after));
  for (const std::uint32_t id : after) {
    EXPECT_NE(std::find(c.ids.begin(), c.ids.end(), id), c.ids.end())
        << "the bitmap names fragment " << id << ", which the new list lacks";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteBitmapTest,
    ::testing::Values(RewriteBitmapCase{"RunOfFreshIds",
                                        {tx::RewriteGroup{frags({2, 3}), frags({0, 0})}},
                                        {1, 2, 3},
                                        {1, 4, 5, 6, 7, 8},
                                        {1, 7, 8}},
                      RewriteBitmapCase{"ScatteredGroupOfAFreshId",
                                        {tx::RewriteGroup{frags({2, 5}), frags({0})}},
                                        {2, 5, 6},
                                        {1, 3, 4, 6, 7},
                                        {6, 7}},
                      RewriteBitmapCase{"CarriedAndFreshIds",
                                        {tx::RewriteGroup{frags({1, 2}), frags({30, 0})}},
                                        {1, 2},
                                        {3, 4, 5, 6, 7, 30},
                                        {7, 30}},
                      RewriteBitmapCase{"AnUnindexedGroupTakesFreshIdsFirst",
                                        {tx::RewriteGroup{frags({1}), frags({0})},
                                         tx::RewriteGroup{frags({4, 5}), frags({0})}},
                                        {4, 5},
                                        {2, 3, 6, 7, 8},
                                        {8}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored max_fragment_id of 0 means "not recorded": once the only fragment 0 is deleted, id 1
// is recorded as reserved, so the next fragment never takes id 0, which an index that covered
// the old fragment 0 still claims.
TEST(BuildManifestStampTest, IdZeroIsNotHandedOutAgainAfterItsDeletion) {
  const Manifest v1 = manifest_of(frags({0}));
  const std::vector<Index> indices = {index_meta(1, "on_id", {0}, bitmap({0}))};
  ASSERT_OK_AND_ASSIGN(
      auto v2, (Transaction{1, "d", op::Delete{{}, {0}, "true"}, std::nullopt}.build_manifest(
                   &v1, indices, "d.txn", {})));
  EXPECT_EQ(v2.manifest.max_fragment_id, 1u);
  ASSERT_OK_AND_ASSIGN(auto v3,
                       (Transaction{2, "a", op::Append{frags({0})}, std::nullopt}.build_manifest(
                           &v2.manifest, v2.indices, "a.txn", {})));
  EXPECT_EQ(ids_of(*v3.manifest.fragments), std::vector<std::uint64_t>{2});
  ASSERT_EQ(v3.indices.size(), 1u);
  EXPECT_FALSE(v3.indices[0].fragment_bitmap->contains(2));
}

// A version whose max_fragment_id was not recorded (0) but whose fragments go up to 9: a
// delete of fragment 9 keeps 9 recorded, so no later fragment takes it.
TEST(BuildManifestStampTest, TheLargestIdOfAnUnrecordedVersionStaysAfterItsDeletion) {
  const Manifest v1 = manifest_of(frags({3, 9}));
  ASSERT_EQ(v1.max_fragment_id, 0u);
  ASSERT_OK_AND_ASSIGN(
      auto v2, (Transaction{1, "d", op::Delete{{}, {9}, "true"}, std::nullopt}.build_manifest(
                   &v1, {}, "d.txn", {})));
  EXPECT_EQ(v2.manifest.max_fragment_id, 9u);
}

}  // namespace
}  // namespace vrell::testing
