/*
 * Checks the byte form, set operations and Arrow form of fragment-keyed row id sets, and the
 * allow/block masks built from them. Small builders make the maps; the byte tests compare written
 * bytes with literal hex, then read them back or feed in damaged input. Fragments come in two
 * forms, a bitmap of offsets or "whole", and much of the file pins down how the two mix. A whole
 * fragment less some of its rows cannot be expressed, so difference, union and negation may return
 * an error. The algebra tests at the end compare combined masks row by row with plain boolean
 * logic instead of with fixed results.
 */
#include "vrell_core/utils/mask.hpp"

#include <arrow/builder.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/tests/bytes.hpp"

namespace vrell_core::utils::mask {
namespace {

using error::ErrorKind;
using testing::hex;
using testing::to_hex;

Bitmap bitmap(std::initializer_list<std::uint32_t> values) {
  Bitmap b;
  for (auto v : values) b.add(v);
  return b;
}

// Takes complete row ids, with fragment and offset in one value, whereas whole() takes a bare
// fragment number. Order and repeats in the list do not matter to the resulting map.
RowIdTreeMap ids(std::initializer_list<std::uint64_t> row_ids) {
  const std::vector<std::uint64_t> v(row_ids);
  return RowIdTreeMap::from_row_ids(v);
}

// The entry carries no offsets at all, which is why such a map answers contains() for any offset
// but cannot list its rows.
RowIdTreeMap whole(std::uint32_t fragment) {
  RowIdTreeMap m;
  m.insert_fragment(fragment);
  return m;
}

// The buffer gets exactly serialized_size() bytes, so a size that is too small shows up as a
// failed write. EXPECT_OK does not stop the test, and the buffer is returned even then.
std::vector<std::uint8_t> bytes_of(const RowIdTreeMap& m) {
  std::vector<std::uint8_t> out(m.serialized_size());
  EXPECT_OK(m.serialize_into(out));
  return out;
}

// --- Byte form ---------------------------------------------------------------------------

struct FormatCase {
  const char* name;
  // A factory instead of a finished map, so the map is built while the test runs and not while the
  // parameters are registered.
  std::function<RowIdTreeMap()> make;
  // Hex text; the double spaces only group the fields for the reader.
  std::string bytes;
};

// The instantiated cases run under the suite name Cases/TreeMapBytes, so the plain
// TEST(TreeMapBytes, ...) blocks below form a separate suite and do not clash with this fixture.
class TreeMapBytes : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TreeMapBytes, WritesTheFormatAndReadsItBack) {
  const RowIdTreeMap map = GetParam().make();
  const auto bytes = bytes_of(map);
  // Both sides pass through to_hex, so spacing in the case text is irrelevant and a mismatch
  // prints as readable hex.
  EXPECT_EQ(to_hex(bytes), to_hex(hex(GetParam().bytes)));
  EXPECT_EQ(map.serialized_size(), bytes.size());
  ASSERT_OK_AND_ASSIGN(auto back, RowIdTreeMap::deserialize_from(bytes));
  EXPECT_TRUE(back == map);
}

// Layout, all little-endian: a 4-byte entry count, then per entry a 4-byte fragment, a 4-byte size
// and that many bitmap bytes. Size 0 means the whole fragment. In one_row the size is 0x12 = 18:
// cookie 4, container count 4, key and cardinality minus one 4, container offset 4, and the value
// 5 in 2 bytes. The case names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeMapBytes,
    ::testing::Values(FormatCase{"empty", [] { return RowIdTreeMap(); }, "00 00 00 00"},
                      FormatCase{"whole_fragment", [] { return whole(7); },
                                 "01 00 00 00  07 00 00 00  00 00 00 00"},
                      FormatCase{"one_row", [] { return ids({make_row_id(3, 5)}); },
                                 "01 00 00 00  03 00 00 00  12 00 00 00"
                                 "  3a 30 00 00  01 00 00 00  00 00 00 00  10 00 00 00  05 00"},
                      FormatCase{"empty_offsets",
                                 [] {
                                   RowIdTreeMap m;
                                   // An empty bitmap still takes 8 bytes, a cookie and a zero
                                   // container count. Its size field is therefore 8 and cannot be
                                   // confused with the 0 of a whole fragment.
                                   m.insert_bitmap(2, Bitmap());
                                   return m;
                                 },
                                 "01 00 00 00  02 00 00 00  08 00 00 00  3a 30 00 00  00 00 00 00"},
                      FormatCase{"ascending_fragments",
                                 [] {
                                   // Fragment 9 goes in first yet is written second, so output
                                   // order follows the fragment number and not the insertion
                                   // order.
                                   RowIdTreeMap m = whole(9);
                                   // Offset 0x10002 splits into container key 1 and low half 2,
                                   // which is why the key bytes are 01 00 here and the value bytes
                                   // 02 00.
                                   m.extend(std::vector<std::uint64_t>{make_row_id(1, 0x10002)});
                                   return m;
                                 },
                                 "02 00 00 00  01 00 00 00  12 00 00 00"
                                 "  3a 30 00 00  01 00 00 00  01 00 00 00  10 00 00 00  02 00"
                                 "  09 00 00 00  00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeMapBytes, LargeSetsUseBitSetContainers) {
  RowIdTreeMap m;
  Bitmap b;
  // The range is half-open, 0 to 4999. That is more than the 4096 values an array container may
  // hold, so a fixed bit set of 65536 bits is used.
  b.addRange(0, 5000);
  m.insert_bitmap(1, b);
  // Entry count 4, fragment and size 8, bitmap cookie and container count 8, container key,
  // cardinality and offset 8, then 65536 / 8 = 8192 bytes of bits.
  EXPECT_EQ(m.serialized_size(), 4u + 8u + 8u + 8u + 8192u);
  ASSERT_OK_AND_ASSIGN(auto back, RowIdTreeMap::deserialize_from(bytes_of(m)));
  EXPECT_TRUE(back.contains(make_row_id(1, 4999)));
}

struct ReadCase {
  const char* name;
  std::string bytes;
  // Compared for equality, so rewording an error in the reader breaks these cases.
  std::string message;
};

class TreeMapBytesRefused : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TreeMapBytesRefused, WithAnIOError) {
  auto r = RowIdTreeMap::deserialize_from(hex(GetParam().bytes));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// The short inputs stop at different points: within the entry count, before a promised second
// entry, within a size field and within a bitmap. In bad_cookie the lengths agree, 8 announced and
// 8 present, so the refusal comes from reading the bitmap itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeMapBytesRefused,
    ::testing::Values(
        ReadCase{"no_bytes", "", "failed to fill whole buffer"},
        ReadCase{"one_byte", "01", "failed to fill whole buffer"},
        ReadCase{"three_bytes", "01 00 00", "failed to fill whole buffer"},
        ReadCase{"missing_second_entry", "02 00 00 00  07 00 00 00  00 00 00 00",
                 "failed to fill whole buffer"},
        ReadCase{"missing_size", "01 00 00 00  07 00 00 00  00 00", "failed to fill whole buffer"},
        ReadCase{"bitmap_shorter_than_announced", "01 00 00 00  03 00 00 00  12 00 00 00  3a 30",
                 "failed to fill whole buffer"},
        ReadCase{"bad_cookie", "01 00 00 00  03 00 00 00  08 00 00 00  00 00 00 00 00 00 00 00",
                 "unknown cookie value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeMapBytes, IgnoresTrailingBytesAndLetsARepeatedFragmentWin) {
  ASSERT_OK_AND_ASSIGN(auto trailing, RowIdTreeMap::deserialize_from(hex("00 00 00 00 ff ff")));
  EXPECT_TRUE(trailing.empty());
  ASSERT_OK_AND_ASSIGN(auto repeated,
                       RowIdTreeMap::deserialize_from(
                           hex("02 00 00 00  07 00 00 00  00 00 00 00"
                               "  07 00 00 00  12 00 00 00"
                               "  3a 30 00 00  01 00 00 00  00 00 00 00  10 00 00 00  05 00")));
  // Had the two entries been united, the whole fragment would have absorbed the bitmap and offset
  // 4 would be present. The later entry replaces the earlier one instead.
  EXPECT_FALSE(repeated.contains(make_row_id(7, 4)));
  EXPECT_TRUE(repeated.contains(make_row_id(7, 5)));
}

TEST(TreeMapBytes, AcceptsBitmapsWithRunContainers) {
  // The cookie 0x303b marks a bitmap with runs, and the flag byte 01 says its only container is
  // one. The run is stored as start 5 and length minus one 9, so it covers offsets 5 to 14.
  ASSERT_OK_AND_ASSIGN(auto m, RowIdTreeMap::deserialize_from(
                                   hex("01 00 00 00  04 00 00 00  0f 00 00 00"
                                       "  3b 30 00 00  01  00 00 09 00  01 00 05 00 09 00")));
  EXPECT_TRUE(m.contains(make_row_id(4, 14)));
  EXPECT_FALSE(m.contains(make_row_id(4, 15)));
  // Index 12 is the first bitmap byte, after the entry count, the fragment and the size of 4 bytes
  // each.
  EXPECT_EQ(bytes_of(m)[12], 0x3a);  // written back without runs
}

TEST(TreeMapBytes, AShortBufferFailsAfterWritingWhatFits) {
  const RowIdTreeMap m = ids({make_row_id(3, 5)});
  // The map needs 4 + 8 + 18 = 30 bytes. With 20 available, writing gets as far as the container
  // count, and the bytes already written are left in place.
  std::vector<std::uint8_t> out(20, 0xee);
  auto r = m.serialize_into(out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to write whole buffer");
  EXPECT_EQ(to_hex(out), "01 00 00 00 03 00 00 00 12 00 00 00 3a 30 00 00 01 00 00 00");
}

TEST(TreeMapBytes, TruncatedOrFlippedInputNeverReadsOutOfBounds) {
  // Mixes the three shapes: a whole fragment, a bit set container, and a bitmap with two
  // containers, since offset 70000 lies beyond the first 65536.
  RowIdTreeMap m = whole(9);
  Bitmap dense;
  dense.addRange(0, 5000);
  m.insert_bitmap(1, dense);
  m.extend(std::vector<std::uint64_t>{make_row_id(2, 7), make_row_id(2, 70000)});
  const auto bytes = bytes_of(m);
  // Every proper prefix must fail, because the entry count and the sizes announce more bytes than
  // remain.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto r = RowIdTreeMap::deserialize_from(std::span(bytes).first(n));
    EXPECT_FALSE(r.has_value()) << "prefix of " << n << " bytes";
  }
  // A step of 7 shares no factor with the 4-byte fields, so the changed byte falls on different
  // positions within them.
  for (std::size_t i = 0; i < bytes.size(); i += 7) {
    auto flipped = bytes;
    flipped[i] ^= 0x5a;
    // Either outcome is fine; reading must stay inside the buffer (checked by the sanitizers).
    (void)RowIdTreeMap::deserialize_from(flipped);
  }
}

// --- Tree map operations ---------------------------------------------------------------

TEST(TreeMap, WholeFragmentsContainEveryOffsetAndHaveNoRowIdList) {
  RowIdTreeMap m = whole(2);
  EXPECT_TRUE(m.contains(make_row_id(2, 0)));
  EXPECT_TRUE(m.contains(make_row_id(2, 0xFFFFFFFF)));
  EXPECT_FALSE(m.contains(make_row_id(3, 0)));
  // No value means "cannot be listed", which differs from the empty list that an empty map returns
  // at the end of this test.
  EXPECT_FALSE(m.row_ids().has_value());
  // Adding a single row to a whole fragment must not narrow it to a bitmap.
  m.extend(std::vector<std::uint64_t>{make_row_id(2, 9)});
  EXPECT_TRUE(std::holds_alternative<WholeFragment>(m.entries().at(2)));
  EXPECT_EQ(RowIdTreeMap().row_ids(), std::vector<std::uint64_t>{});
}

TEST(TreeMap, ListsRowIdsInAscendingOrder) {
  const RowIdTreeMap m =
      ids({make_row_id(5, 1), make_row_id(1, 7), make_row_id(1, 3), make_row_id(1, 3)});
  EXPECT_EQ(*m.row_ids(),
            (std::vector<std::uint64_t>{make_row_id(1, 3), make_row_id(1, 7), make_row_id(5, 1)}));
}

TEST(TreeMap, InsertsReplaceEarlierEntries) {
  RowIdTreeMap m = whole(1);
  m.insert_bitmap(1, bitmap({4}));
  // Offset 5 was covered by the whole fragment. It is gone now, so insert_bitmap overwrites where
  // extend would add.
  EXPECT_FALSE(m.contains(make_row_id(1, 5)));
  m.insert_fragment(1);
  EXPECT_TRUE(m.contains(make_row_id(1, 5)));
}

TEST(TreeMap, RemoveFragmentsKeepsTheGivenOnes) {
  RowIdTreeMap m = ids({make_row_id(1, 1), make_row_id(2, 2), make_row_id(3, 3)});
  const RowIdTreeMap all = m;
  const std::uint32_t present[] = {1, 2, 3};
  // The argument names the fragments to keep, so listing all those present changes nothing.
  m.remove_fragments(present);
  EXPECT_TRUE(m == all);
  const std::uint64_t cut[] = {(std::uint64_t{1} << 40) | 2};  // high bits are cut off
  m.remove_fragments(cut);
  EXPECT_EQ(*m.row_ids(), std::vector<std::uint64_t>{make_row_id(2, 2)});
  // Keeping no fragment empties the map; an empty list does not mean "no restriction".
  m.remove_fragments(std::span<const std::uint32_t>{});
  EXPECT_TRUE(m.empty());
}

TEST(TreeMap, UnionWithAWholeFragmentIsWholeEitherWay) {
  const RowIdTreeMap offsets = ids({make_row_id(1, 1), make_row_id(1, 2)});
  EXPECT_TRUE((offsets | whole(1)) == whole(1));
  EXPECT_TRUE((whole(1) | offsets) == whole(1));
  const RowIdTreeMap both = ids({make_row_id(1, 1)}) | ids({make_row_id(1, 2), make_row_id(4, 0)});
  EXPECT_EQ(*both.row_ids(),
            (std::vector<std::uint64_t>{make_row_id(1, 1), make_row_id(1, 2), make_row_id(4, 0)}));
}

TEST(TreeMap, IntersectionRules) {
  EXPECT_TRUE((whole(1) & ids({make_row_id(1, 4)})) == ids({make_row_id(1, 4)}));
  EXPECT_TRUE((ids({make_row_id(1, 4)}) & whole(1)) == ids({make_row_id(1, 4)}));
  // Both sides hold fragment 1 but share no offset, and the result still has to report empty().
  EXPECT_TRUE((ids({make_row_id(1, 1)}) & ids({make_row_id(1, 2)})).empty());
  EXPECT_TRUE((ids({make_row_id(1, 1)}) & ids({make_row_id(2, 1)})).empty());
  EXPECT_TRUE((whole(3) & whole(3)) == whole(3));
}

TEST(TreeMap, DifferenceIsExactOrRefused) {
  // Offset 2 leaves fragment 1 and the whole fragment 2 takes out row (2, 0), so only (1, 1)
  // remains. Subtracting a whole fragment is fine; subtracting rows from one is what gets refused
  // below.
  ASSERT_OK_AND_ASSIGN(auto d, ids({make_row_id(1, 1), make_row_id(1, 2), make_row_id(2, 0)})
                                   .difference(ids({make_row_id(1, 2)}) | whole(2)));
  EXPECT_EQ(*d.row_ids(), std::vector<std::uint64_t>{make_row_id(1, 1)});
  auto refused = whole(1).difference(ids({make_row_id(1, 2)}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Index);
}

// --- Masks -------------------------------------------------------------------------------

TEST(RowIdMask, SelectedIndicesChecksBothLists) {
  // The allow list comes first, the block list second. The result holds positions in the slice,
  // not row ids: 3 is at 0 and 1 is at 3, while 2 is blocked and 9 is not allowed.
  const RowIdMask mask{ids({1, 2, 3}), ids({2})};
  const std::uint64_t slice[] = {3, 2, 9, 1};
  ASSERT_OK_AND_ASSIGN(auto kept, mask.selected_indices(slice));
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{0, 3}));
  ASSERT_OK_AND_ASSIGN(auto block_only, RowIdMask::from_block(ids({2})).selected_indices(slice));
  // Without an allow list, row 9 at position 2 passes as well.
  EXPECT_EQ(block_only, (std::vector<std::uint64_t>{0, 2, 3}));
  auto neither = RowIdMask::all_rows().selected_indices(slice);
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error().message(),
            "filter_row_ids called but prefilter has nothing to filter with");
}

TEST(RowIdMask, AlsoBlockAddsToTheBlockList) {
  const RowIdMask start = RowIdMask::from_allowed(ids({1, 2}));
  // Blocking nothing must leave the mask equal to the one it started from. Working on copies keeps
  // start usable for the comparison.
  EXPECT_TRUE(RowIdMask(start).also_block(RowIdTreeMap()) == start);
  const RowIdMask blocked = RowIdMask(start).also_block(ids({2}));
  EXPECT_TRUE(*blocked.block_list == ids({2}));
  const RowIdMask more = RowIdMask(blocked).also_block(ids({5}));
  EXPECT_TRUE(*more.block_list == ids({2, 5}));
  EXPECT_TRUE(*more.allow_list == ids({1, 2}));
}

TEST(RowIdMask, ArrowFormHoldsTheBlockListFirst) {
  ASSERT_OK_AND_ASSIGN(auto neither, RowIdMask::all_rows().into_arrow());
  // Two elements in every case: index 0 for the block list, index 1 for the allow list, with null
  // where a list is absent.
  ASSERT_EQ(neither->length(), 2);
  EXPECT_TRUE(neither->IsNull(0));
  EXPECT_TRUE(neither->IsNull(1));
  EXPECT_EQ(neither->total_values_length(), 0);
  ASSERT_OK_AND_ASSIGN(auto back, RowIdMask::from_arrow(*neither));
  EXPECT_TRUE(back == RowIdMask::all_rows());

  const RowIdMask allow = RowIdMask::from_allowed(ids({make_row_id(3, 5)}));
  ASSERT_OK_AND_ASSIGN(auto allow_array, allow.into_arrow());
  EXPECT_TRUE(allow_array->IsNull(0));
  EXPECT_TRUE(allow_array->IsValid(1));
  // The same 30 bytes as the byte form of a single row: 4 + 8 + 18.
  EXPECT_EQ(allow_array->value_length(1), 30);
  ASSERT_OK_AND_ASSIGN(auto allow_back, RowIdMask::from_arrow(*allow_array));
  EXPECT_TRUE(allow_back == allow);

  const RowIdMask both{ids({1, 2}), whole(4)};
  ASSERT_OK_AND_ASSIGN(auto both_array, both.into_arrow());
  // 12 bytes is a lone whole fragment, 4 + 8 without a bitmap. This proves that index 0 carries
  // the block list and not the two allowed rows.
  EXPECT_EQ(both_array->value_length(0), 12);
  ASSERT_OK_AND_ASSIGN(auto both_back, RowIdMask::from_arrow(*both_array));
  EXPECT_TRUE(both_back == both);
}

TEST(RowIdMask, FromArrowRefusesBadElements) {
  arrow::BinaryBuilder builder;
  ASSERT_TRUE(builder.Append("").ok());
  ASSERT_TRUE(builder.AppendNull().ok());
  std::shared_ptr<arrow::BinaryArray> empty_element;
  ASSERT_TRUE(builder.Finish(&empty_element).ok());
  auto r = RowIdMask::from_arrow(*empty_element);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "failed to fill whole buffer");

  ASSERT_TRUE(builder.Append("x").ok());
  std::shared_ptr<arrow::BinaryArray> one;
  // Finish resets the builder, so this array has a single element. That one byte is also too short
  // for an entry count.
  ASSERT_TRUE(builder.Finish(&one).ok());
  EXPECT_EQ(RowIdMask::from_arrow(*one).error().kind(), ErrorKind::IO);
}

// Every combination of operand forms, checked row by row over a small universe that includes
// rows of whole fragments.
std::vector<std::uint64_t> universe() {
  std::vector<std::uint64_t> rows;
  // Fragments 0 to 3 with offsets 0 to 5 give 24 rows, covering all rows named in operands() and
  // others that no list names. An operand with a larger fragment or offset needs wider bounds
  // here.
  for (std::uint32_t f = 0; f < 4; ++f) {
    for (std::uint32_t o = 0; o < 6; ++o) rows.push_back(make_row_id(f, o));
  }
  return rows;
}

// The first of each pair labels failures, and the negation test also compares it, so renaming
// w_minus_in_3 affects that test. The operand "nothing" has an empty allow list and selects no
// row, whereas "all" has no lists and selects each one.
std::vector<std::pair<std::string, RowIdMask>> operands() {
  const RowIdTreeMap a = ids({make_row_id(0, 1), make_row_id(0, 2), make_row_id(1, 3)});
  const RowIdTreeMap b = ids({make_row_id(0, 2), make_row_id(2, 4)});
  const RowIdTreeMap w = whole(3) | ids({make_row_id(0, 5)});
  const RowIdTreeMap in_3 = ids({make_row_id(3, 1)});
  return {{"all", RowIdMask::all_rows()},
          {"allow_a", RowIdMask::from_allowed(a)},
          {"allow_in_3", RowIdMask::from_allowed(in_3)},
          {"allow_w", RowIdMask::from_allowed(w)},
          {"block_b", RowIdMask::from_block(b)},
          {"block_w", RowIdMask::from_block(w)},
          {"a_minus_b", RowIdMask{a, b}},
          {"w_minus_b", RowIdMask{w, b}},
          {"w_minus_in_3", RowIdMask{w, in_3}},
          {"nothing", RowIdMask::from_allowed(RowIdTreeMap())}};
}

TEST(RowIdMaskAlgebra, IntersectionIsExact) {
  for (const auto& [xn, x] : operands()) {
    for (const auto& [yn, y] : operands()) {
      // No error path is needed: (A minus B) and (C minus D) equals (A and C) minus (B or D),
      // which again fits one allow list and one block list.
      const RowIdMask both = RowIdMask(x) & RowIdMask(y);
      for (const auto row : universe()) {
        EXPECT_EQ(both.selected(row), x.selected(row) && y.selected(row)) << xn << " & " << yn;
      }
    }
  }
}

TEST(RowIdMaskAlgebra, UnionIsExactWhenItSucceeds) {
  int refused = 0;
  for (const auto& [xn, x] : operands()) {
    for (const auto& [yn, y] : operands()) {
      auto either = unite(RowIdMask(x), RowIdMask(y));
      if (!either.has_value()) {
        EXPECT_EQ(either.error().kind(), ErrorKind::Index) << xn << " | " << yn;
        ++refused;
        continue;
      }
      for (const auto row : universe()) {
        EXPECT_EQ(either->selected(row), x.selected(row) || y.selected(row)) << xn << " | " << yn;
      }
    }
  }
  // A whole fragment minus some of its rows has no exact form: block_w | allow_in_3, and the
  // operand w_minus_in_3 itself.
  EXPECT_GT(refused, 0);
}

TEST(RowIdMaskAlgebra, NegationIsExactWhenItSucceeds) {
  for (const auto& [name, m] : operands()) {
    auto inverse = negate(RowIdMask(m));
    if (!inverse.has_value()) {
      // Its complement would have to block whole fragment 3 except for offset 1, which a block
      // list cannot hold. The other operands must all be negated successfully.
      EXPECT_EQ(name, "w_minus_in_3");
      continue;
    }
    for (const auto row : universe()) {
      EXPECT_EQ(inverse->selected(row), !m.selected(row)) << name;
    }
  }
}

// Compares the masks themselves, not just the rows they select, so the form of the result matters
// too.
TEST(RowIdMaskAlgebra, FixedUnionForms) {
  const RowIdTreeMap a = ids({1});
  const RowIdTreeMap b = ids({2});
  ASSERT_OK_AND_ASSIGN(auto allows, unite(RowIdMask::from_allowed(a), RowIdMask::from_allowed(b)));
  EXPECT_TRUE(allows == RowIdMask::from_allowed(a | b));
  // A row is left out of the union only if both sides block it, so the block lists intersect: {1,
  // 2} and {2} give {2}.
  ASSERT_OK_AND_ASSIGN(auto blocks, unite(RowIdMask::from_block(a | b), RowIdMask::from_block(b)));
  EXPECT_TRUE(blocks == RowIdMask::from_block(b));
  ASSERT_OK_AND_ASSIGN(auto everything, unite(RowIdMask::all_rows(), RowIdMask::from_allowed(a)));
  EXPECT_TRUE(everything == RowIdMask::all_rows());
  ASSERT_OK_AND_ASSIGN(auto swapped, negate(RowIdMask::from_allowed(a)));
  EXPECT_TRUE(swapped == RowIdMask::from_block(a));
}

}  // namespace
}  // namespace vrell_core::utils::mask
