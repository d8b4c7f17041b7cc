// The codec's 32-bit lists, fixed32 floats and oneof members, over a message shaped like the index
// descriptors: a float, packed float and uint32 lists, and a oneof of two messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vrell_core/proto/wire.hpp"

namespace vrell_core::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fields equal to zero are not written, so a default Left encodes to an empty body. Decoding
// touches only the fields present, which is what lets two Left bodies merge into one.
struct Left {
  std::uint32_t a = 0;
  std::uint32_t b = 0;

  void encode_fields(Encoder& out) const {
    out.put_uint32(1, a);
    out.put_uint32(2, b);
  }
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    switch (tag) {
      case 1:
        VRELL_PROTO_READ(a, in.uint32(wire), "Left", "a");
        return {};
      case 2:
        VRELL_PROTO_READ(b, in.uint32(wire), "Left", "b");
        return {};
      default:
        // Unknown tags are skipped according to their wire type, so they do not cause an error by
        // themselves.
        return in.skip(tag, wire);
    }
  }
};

struct Right {
  std::vector<float> values;

  void encode_fields(Encoder& out) const { out.put_packed_float(1, values); }
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    if (tag != 1) return in.skip(tag, wire);
    // Appends to values instead of replacing them, and the two names given here turn up in the
    // error text as "Right.values".
    VRELL_PROTO_STEP(in.repeated_float(wire, values), "Right", "values");
    return {};
  }
};

struct Holder {
  float scale = 0;
  std::vector<float> floats;
  std::vector<std::uint32_t> counts;
  // Holds at most one member. An empty optional means neither was set, which is distinct from a
  // member that is set but has default contents.
  std::optional<std::variant<Left, Right>> choice;

  void encode_fields(Encoder& out) const {
    out.put_float(1, scale);
    out.put_packed_float(2, floats);
    out.put_packed_uint32(3, counts);
    // The tag records which alternative is held, so 4 and 5 must match the cases in merge_field.
    if (choice) {
      if (const auto* left = std::get_if<Left>(&*choice)) out.put_message(4, *left);
      if (const auto* right = std::get_if<Right>(&*choice)) out.put_message(5, *right);
    }
  }
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    switch (tag) {
      case 1:
        VRELL_PROTO_READ(scale, in.float32(wire), "Holder", "scale");
        return {};
      case 2:
        VRELL_PROTO_STEP(in.repeated_float(wire, floats), "Holder", "floats");
        return {};
      case 3:
        VRELL_PROTO_STEP(in.repeated_uint32(wire, counts), "Holder", "counts");
        return {};
      case 4:
        // Receives the whole choice and not a Left, because it has to decide whether to merge into
        // the member held or to replace it.
        VRELL_PROTO_STEP(in.oneof_message<Left>(wire, choice), "Holder", "left");
        return {};
      case 5:
        VRELL_PROTO_STEP(in.oneof_message<Right>(wire, choice), "Holder", "right");
        return {};
      default:
        return in.skip(tag, wire);
    }
  }
};

TEST(ProtoWireFixed32, KnownByteStrings) {
  Holder h;
  h.scale = 1.0f;  // 0x3F800000
  h.floats = {0.5f, -2.0f};
  h.counts = {1, 300};
  // A key byte is the field number times 8 plus the wire type: 0x0D is field 1 as fixed32, 0x12
  // and 0x1A are fields 2 and 3 length-delimited. Two floats make length 8. The counts take 3
  // bytes, 01 for 1 and AC 02 for 300 = 44 + 2 * 128.
  EXPECT_EQ(encode(h), (Bytes{0x0D, 0x00, 0x00, 0x80, 0x3F,                                //
                              0x12, 0x08, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0,  //
                              0x1A, 0x03, 0x01, 0xAC, 0x02}));
  EXPECT_EQ(encoded_len(h), encode(h).size());
  // A zero float is the default and left out; negative zero has a bit set and is written.
  EXPECT_TRUE(encode(Holder{}).empty());
  Holder negative_zero;
  negative_zero.scale = -0.0f;
  EXPECT_EQ(encode(negative_zero), (Bytes{0x0D, 0x00, 0x00, 0x00, 0x80}));
  // An unzeroed buffer receives the same bytes, after what it held.
  ByteBuffer framed(2, 0xEE);
  // Returns the number of bytes added, not the new buffer size, which is 2 larger here.
  EXPECT_EQ(encode_append(h, framed), encode(h).size());
  EXPECT_EQ(Bytes(framed.begin() + 2, framed.end()), encode(h));
  EXPECT_EQ(framed[0], 0xEE);
  // A oneof member is written even when it is empty.
  Holder empty_member;
  empty_member.choice.emplace(std::in_place_type<Left>);
  // 0x22 is field 4 length-delimited and 0x00 its length. Dropping these two bytes would lose the
  // fact that a member was chosen.
  EXPECT_EQ(encode(empty_member), (Bytes{0x22, 0x00}));
}

TEST(ProtoWireFixed32, PackedAndUnpackedListsReadAlike) {
  // One list arrives in both forms and in order: 0x15 is a single fixed32 for field 2, and 0x12
  // opens a packed run for the same field. In the last varint, 0x10 is shifted by 28 bits, giving
  // 2^32 + 5.
  const Bytes unpacked = {0x15, 0x00, 0x00, 0x00, 0x3F,  // floats: 0.5
                          0x18, 0x07,                    // counts: 7
                          0x12, 0x04, 0x00, 0x00, 0x80, 0x3F, 0x18, 0x85, 0x80, 0x80, 0x80, 0x10};
  auto h = decode<Holder>(unpacked);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ(h->floats, (std::vector<float>{0.5f, 1.0f}));
  // uint32 entries keep the low 32 bits of a longer varint.
  EXPECT_EQ(h->counts, (std::vector<std::uint32_t>{7, 5}));
  Holder big;
  // Large enough that the lengths need varints of more than one byte: 4000 bytes of floats, and
  // 500 counts of 5 bytes each, 2500 in total. 3.25 is exact in binary, so equality is a fair
  // check.
  big.floats.assign(1000, 3.25f);
  big.counts.assign(500, 0xFFFFFFFFu);
  auto back = decode<Holder>(encode(big));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->floats, big.floats);
  EXPECT_EQ(back->counts, big.counts);
}

TEST(ProtoWireFixed32, ALaterOneofMemberWinsAndTheSameMemberMerges) {
  // left{a: 1}, then left{b: 2}: one Left holding both.
  auto merged = decode<Holder>(Bytes{0x22, 0x02, 0x08, 0x01, 0x22, 0x02, 0x10, 0x02});
  ASSERT_TRUE(merged.has_value());
  const auto* left = std::get_if<Left>(&*merged->choice);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->a, 1u);
  EXPECT_EQ(left->b, 2u);
  // left{a: 1}, right{0.5}, left{b: 2}: the last member starts afresh.
  auto replaced = decode<Holder>(Bytes{0x22, 0x02, 0x08, 0x01, 0x2A, 0x06, 0x0A, 0x04, 0x00, 0x00,
                                       0x00, 0x3F, 0x22, 0x02, 0x10, 0x02});
  ASSERT_TRUE(replaced.has_value());
  left = std::get_if<Left>(&*replaced->choice);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->a, 0u);
  EXPECT_EQ(left->b, 2u);
}

struct Fixed32Error {
  const char* name;
  Bytes bytes;
  // The full detail text, with the field path in front of the reason.
  std::string text;
};

class ProtoWireFixed32Errors : public ::testing::TestWithParam<Fixed32Error> {};

TEST_P(ProtoWireFixed32Errors, ReportTheFieldAndTheReason) {
  auto h = decode<Holder>(GetParam().bytes);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().detail(), GetParam().text);
}

// PackedFloatsPastTheEnd announces 8 bytes, a valid multiple of 4, but only 4 follow. In
// PackedCountRunsPastItsLength the next byte exists, yet lies outside the announced length of 1. A
// varint has at most 10 bytes, so the eleven-byte one is invalid. In OneofMemberBodyDamaged the
// outer length 3 fits, while the inner list claims 5 bytes with 1 left; the path then names the
// inner field before the outer one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtoWireFixed32Errors,
    ::testing::Values(
        Fixed32Error{"FloatCutShort", {0x0D, 0x00, 0x00}, "Holder.scale: buffer underflow"},
        Fixed32Error{"FloatAsVarint",
                     {0x08, 0x01},
                     "Holder.scale: invalid wire type: Varint (expected ThirtyTwoBit)"},
        Fixed32Error{"PackedFloatsNotAWholeNumber",
                     {0x12, 0x05, 0, 0, 0, 0, 0},
                     "Holder.floats: invalid packed length: 5 is not a multiple of 4"},
        Fixed32Error{"PackedFloatsPastTheEnd",
                     {0x12, 0x08, 0, 0, 0, 0},
                     "Holder.floats: buffer "
                     "underflow"},
        Fixed32Error{"UnpackedFloatAsFixed64",
                     {0x11, 1, 2, 3, 4, 5, 6, 7, 8},
                     "Holder.floats: invalid wire type: SixtyFourBit (expected ThirtyTwoBit)"},
        Fixed32Error{"PackedCountRunsPastItsLength",
                     {0x1A, 0x01, 0x80, 0x01},
                     "Holder.counts: delimited length exceeded"},
        Fixed32Error{"PackedCountOfElevenBytes",
                     {0x1A, 0x0B, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                     "Holder.counts: invalid varint"},
        Fixed32Error{"OneofMemberAsVarint",
                     {0x28, 0x01},
                     "Holder.right: invalid wire type: Varint (expected LengthDelimited)"},
        Fixed32Error{"OneofMemberBodyDamaged",
                     {0x2A, 0x03, 0x0A, 0x05, 0x00},
                     "Right.values: Holder.right: buffer underflow"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_core::proto
