/*
 * Tests the protobuf wire encoder and decoder through two hand-written message types, one nesting
 * the other and itself. Encoding goes through encode_fields, which puts the fields in number
 * order; decoding hands each tag to merge_field, which reads into the matching member or skips an
 * unknown field. The first tests pin exact bytes and a round trip. Two parameterised suites then
 * feed hand-built bytes to the decoder, one checking the resulting tree and the other the exact
 * error text. The last tests fix the nesting budget at 100 levels, for groups and for messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/proto/wire.hpp"

namespace vrell_core::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two small messages shaped like the engine's: a leaf and a message that nests it.
struct Leaf {
  std::string name;
  std::uint64_t size = 0;

  void encode_fields(Encoder& out) const {
    out.put_string(1, name);
    out.put_uint64(2, size);
  }
  // The caller has already consumed the key, so only the value is left in the decoder. The wire
  // type is passed on because each typed read checks it before taking bytes.
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    switch (tag) {
      case 1:
        // On failure the macro returns early with the message and field name added to the error;
        // this is where the "Leaf.name" link in the error texts comes from.
        VRELL_PROTO_READ(name, in.string(wire), "Leaf", "name");
        return {};
      case 2:
        VRELL_PROTO_READ(size, in.uint64(wire), "Leaf", "size");
        return {};
      default:
        // Skipping must consume the whole value, or the next read would take the middle of it for
        // a key.
        return in.skip(tag, wire);
    }
  }
};

struct Tree {
  std::int32_t id = 0;
  std::vector<std::int32_t> offsets;
  // Optional, so that an absent leaf (no bytes) stays distinct from one that is set but holds only
  // defaults (1A 00).
  std::optional<Leaf> leaf;
  std::vector<Tree> children;
  bool flag = false;
  std::map<std::string, Bytes> meta;

  void encode_fields(Encoder& out) const {
    out.put_int32(1, id);
    out.put_packed_int32(2, offsets);
    // Presence alone decides, not content: a leaf with an empty name and size 0 is still written.
    if (leaf) out.put_message(3, *leaf);
    for (const Tree& c : children) out.put_message(4, c);
    out.put_bool(5, flag);
    out.put_string_bytes_map(6, meta);
  }
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    switch (tag) {
      case 1:
        VRELL_PROTO_READ(id, in.int32(wire), "Tree", "id");
        return {};
      case 2:
        // The reader appends to the vector, so one field may arrive as a packed block (key 0x12),
        // as single varints (key 0x10), or spread over several occurrences.
        VRELL_PROTO_STEP(in.repeated_int32(wire, offsets), "Tree", "offsets");
        return {};
      case 3:
        // Created only on the first occurrence. Emplacing again would wipe what an earlier
        // occurrence set, and SecondMessageOccurrenceMerges would lose the name "a".
        if (!leaf) leaf.emplace();
        VRELL_PROTO_STEP(in.message(wire, *leaf), "Tree", "leaf");
        return {};
      case 4:
        // Unlike the leaf, each occurrence starts a new element. It is added first so that the
        // message can be read in place.
        children.emplace_back();
        VRELL_PROTO_STEP(in.message(wire, children.back()), "Tree", "children");
        return {};
      case 5:
        VRELL_PROTO_READ(flag, in.boolean(wire), "Tree", "flag");
        return {};
      case 6:
        VRELL_PROTO_STEP(in.string_bytes_map_entry(wire, meta), "Tree", "meta");
        return {};
      default:
        return in.skip(tag, wire);
    }
  }
};

TEST(ProtoWire, DefaultsEncodeToNothingAndNothingDecodesToDefaults) {
  EXPECT_TRUE(encode(Tree{}).empty());
  auto t = decode<Tree>(Bytes{});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->id, 0);
  EXPECT_FALSE(t->leaf.has_value());
}

TEST(ProtoWire, KnownByteStrings) {
  Tree t;
  t.offsets = {0, 1024, 2048};
  // 0x12 is field 2, length-delimited (2 * 8 + 2), and 0x05 counts the payload bytes. 0 takes one
  // byte, 1024 = 8 * 128 becomes 80 08, and 2048 = 16 * 128 becomes 80 10. The untouched id, flag
  // and map add nothing.
  EXPECT_EQ(encode(t), (Bytes{0x12, 0x05, 0x00, 0x80, 0x08, 0x80, 0x10}));

  Tree negative;
  // A negative int32 is sign-extended to 64 bits before it is written, so -1 takes ten bytes: nine
  // of FF carry 63 bits and the final 01 carries the last one.
  negative.id = -1;
  EXPECT_EQ(encode(negative),
            (Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

  Tree empty_leaf;
  empty_leaf.leaf.emplace();  // a set message is written even when empty
  EXPECT_EQ(encode(empty_leaf), (Bytes{0x1A, 0x00}));
  EXPECT_EQ(encoded_len(empty_leaf), 2u);
}

TEST(ProtoWire, RoundTripsNestedMessagesAndMaps) {
  Tree t;
  t.id = 7;
  t.flag = true;
  t.leaf = Leaf{"x", 300};
  Tree child;
  child.id = -5;
  child.offsets = {1, 2};
  t.children.push_back(child);
  t.meta["k"] = Bytes{'v'};
  // An empty value must come back as a present key, which the comparison of the whole map at the
  // end checks.
  t.meta["empty"] = Bytes{};
  const Bytes bytes = encode(t);
  EXPECT_EQ(bytes.size(), encoded_len(t));
  auto back = decode<Tree>(bytes);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->id, 7);
  EXPECT_TRUE(back->flag);
  EXPECT_EQ(back->leaf->name, "x");
  EXPECT_EQ(back->leaf->size, 300u);
  ASSERT_EQ(back->children.size(), 1u);
  EXPECT_EQ(back->children[0].id, -5);
  EXPECT_EQ(back->children[0].offsets, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(back->meta, t.meta);
}

// One accepted input. The name becomes the test's suffix, so it may hold only letters, digits and
// underscores.
struct ReadCase {
  const char* name;
  Bytes bytes;
  std::function<void(const Tree&)> check;
};

class ProtoWireReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProtoWireReading, FollowsTheReadingRules) {
  auto t = decode<Tree>(GetParam().bytes);
  ASSERT_TRUE(t.has_value()) << t.error().to_string();
  GetParam().check(*t);
}

// Int32KeepsLow32Bits: the first byte gives 5 and the last gives 0x10 << 28 = 2^32, which the cut
// to 32 bits drops. In the unknown-field case the keys 0x78 to 0x7D are 15 * 8 plus the wire type;
// the known field at the end reads as 3 only if each skip stopped at exactly the right byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtoWireReading,
    ::testing::Values(
        ReadCase{"UnpackedRepeatedEqualsPacked",
                 {0x10, 0x00, 0x10, 0x01, 0x10, 0x02},
                 [](const Tree& t) {
                   EXPECT_EQ(t.offsets, (std::vector<int32_t>{0, 1, 2}));
                 }},
        ReadCase{
            "LaterScalarWins", {0x08, 0x01, 0x08, 0x02}, [](const Tree& t) { EXPECT_EQ(t.id, 2); }},
        ReadCase{"Int32KeepsLow32Bits",
                 {0x08, 0x85, 0x80, 0x80, 0x80, 0x10},  // 2^32 + 5
                 [](const Tree& t) { EXPECT_EQ(t.id, 5); }},
        ReadCase{"AnyNonZeroBoolIsTrue", {0x28, 0x07}, [](const Tree& t) { EXPECT_TRUE(t.flag); }},
        ReadCase{"SecondMessageOccurrenceMerges",
                 {0x1A, 0x03, 0x0A, 0x01, 'a', 0x1A, 0x02, 0x10, 0x09},
                 [](const Tree& t) {
                   // The first occurrence carries only the name and the second only the size, so
                   // both survive only if the second is merged into the first.
                   EXPECT_EQ(t.leaf->name, "a");
                   EXPECT_EQ(t.leaf->size, 9u);
                 }},
        ReadCase{"UnknownFieldsOfEveryWireTypeAreSkipped",
                 {0x78, 0x05,                             // 15 varint
                  0x79, 1,    2,    3,    4, 5, 6, 7, 8,  // 15 fixed64
                  0x7A, 0x02, 9,    9,                    // 15 bytes
                  0x7B, 0x08, 0x01, 0x7C,                 // 15 group {1: 1}
                  0x7D, 1,    2,    3,    4,              // 15 fixed32
                  0x08, 0x03},
                 [](const Tree& t) { EXPECT_EQ(t.id, 3); }},
        ReadCase{"RepeatedMapKeyKeepsLastValue",
                 {0x32, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'a', 0x32, 0x06, 0x0A, 0x01, 'k', 0x12,
                  0x01, 'b'},
                 [](const Tree& t) { EXPECT_EQ(t.meta.at("k"), Bytes{'b'}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The text leaves out the prefix common to all decode errors, which the test body adds.
struct ErrorCase {
  const char* name;
  Bytes bytes;
  std::string text;
};

class ProtoWireErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProtoWireErrors, ReportTheFixedTextWithTheFieldChain) {
  auto t = decode<Tree>(GetParam().bytes);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().to_string(), "failed to decode Protobuf message: " + GetParam().text);
}

Bytes deep_groups(int levels) {
  Bytes b;
  for (int i = 0; i < levels; ++i) b.push_back(0x7B);  // start group 15
  for (int i = 0; i < levels; ++i) b.push_back(0x7C);  // end group 15
  return b;
}

// In TenthVarintByteAboveOne, nine bytes already carry 63 bits, so the tenth may add just one more
// and 0x02 would overflow. KeyAbove32Bits encodes 0x10 << 28 = 4294967296. In
// FieldRunsPastNestedLength the leaf's length of 1 covers the key 0x10 but not its value, although
// the buffer still has a byte. MismatchedEndGroup closes group 14 (0x74) while 15 is open. Field
// chains list the innermost field first, as the UTF-8 case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtoWireErrors,
    ::testing::Values(
        ErrorCase{"TruncatedVarint", {0x08, 0x80}, "Tree.id: invalid varint"},
        ErrorCase{"ElevenByteVarint",
                  {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                  "Tree.id: invalid varint"},
        ErrorCase{"TenthVarintByteAboveOne",
                  {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
                  "Tree.id: invalid varint"},
        ErrorCase{"TagZero", {0x00, 0x01}, "invalid tag value: 0"},
        ErrorCase{
            "KeyAbove32Bits", {0x80, 0x80, 0x80, 0x80, 0x10}, "invalid key value: 4294967296"},
        ErrorCase{"WireTypeSix", {0x0E}, "invalid wire type value: 6"},
        ErrorCase{"WrongWireTypeForMessage",
                  {0x18, 0x00},
                  "Tree.leaf: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"WrongWireTypeForScalar",
                  {0x0A, 0x00},
                  "Tree.id: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"LengthPastTheEnd", {0x1A, 0x05, 0x0A}, "Tree.leaf: buffer underflow"},
        ErrorCase{"FieldRunsPastNestedLength",
                  {0x1A, 0x01, 0x10, 0x05},
                  "Tree.leaf: delimited length exceeded"},
        ErrorCase{"InvalidUtf8InNestedString",
                  {0x22, 0x05, 0x1A, 0x03, 0x0A, 0x01, 0xFF},
                  "Leaf.name: Tree.leaf: Tree.children: invalid string value: data is not UTF-8 "
                  "encoded"},
        ErrorCase{"StrayEndGroup", {0x7C}, "unexpected end group tag"},
        ErrorCase{"MismatchedEndGroup", {0x7B, 0x74}, "unexpected end group tag"},
        ErrorCase{"SkippedFixedPastTheEnd", {0x79, 1, 2}, "buffer underflow"},
        ErrorCase{"GroupsDeeperThanTheBudget", deep_groups(101), "recursion limit reached"}),
    [](const auto& info) { return std::string(info.param.name); });

/// `levels` nested groups whose innermost holds one varint field.
Bytes deep_groups_with_value(int levels) {
  Bytes b;
  for (int i = 0; i < levels; ++i) b.push_back(0x7B);
  b.insert(b.end(), {0x78, 0x01});  // field 15, varint 1
  for (int i = 0; i < levels; ++i) b.push_back(0x7C);
  return b;
}

TEST(ProtoWire, GroupsUpToTheBudgetAreSkipped) {
  // Exactly 100 levels pass, while the error table above uses 101; together they pin both sides of
  // the limit.
  EXPECT_TRUE(decode<Tree>(deep_groups(100)).has_value());
  // Only entering a level counts: a scalar inside the hundredth group is read.
  auto filled = decode<Tree>(deep_groups_with_value(100));
  EXPECT_TRUE(filled.has_value()) << filled.error().to_string();
  auto deeper = decode<Tree>(deep_groups_with_value(101));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().description(), "recursion limit reached");
  EXPECT_TRUE(decode<Tree>(Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})
                  .has_value());  // a full ten-byte varint is accepted
}

TEST(ProtoWire, MessagesDeeperThanTheBudgetFail) {
  // 101 nested children: the innermost one is entered with no budget left.
  Tree t;
  // Each pass wraps the tree in a new parent, so the root ends up with a chain of 101 descendants.
  // The root itself uses none of the budget.
  for (int i = 0; i < 101; ++i) {
    Tree parent;
    parent.children.push_back(std::move(t));
    t = std::move(parent);
  }
  auto back = decode<Tree>(encode(t));
  ASSERT_FALSE(back.has_value());
  // Compares description() rather than to_string(), which would also carry the chain of field
  // names.
  EXPECT_EQ(back.error().description(), "recursion limit reached");
  // Dropping the root leaves 100 nested children, the deepest tree that still decodes.
  Tree shallow = std::move(t.children[0]);
  EXPECT_TRUE(decode<Tree>(encode(shallow)).has_value());
}

}  // namespace
}  // namespace vrell_core::proto
