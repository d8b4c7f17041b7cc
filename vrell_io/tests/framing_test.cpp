// Framed messages and the file footer: exact bytes on writing, and reads of good and damaged
// files through both back ends.
#include <gtest/gtest.h>

#include "vrell_io/tests/fixtures.hpp"
#include "vrell_io/tests/wire_fixtures.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_io {
namespace {

using testing::Backend;
using testing::StringValue;
using vrell_core::error::ErrorKind;
using Version = std::pair<std::int16_t, std::int16_t>;

// Narrows each int to a byte, so byte lists can mix numbers, hex and characters without casts.
std::vector<std::uint8_t> u8(std::initializer_list<int> v) {
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

StringValue string_value(std::string text) { return StringValue{std::move(text)}; }

TEST(WriteFramingTest, EmptyMessageIsFourZeroBytes) {
  // The vector already holds two bytes that did not pass through the writer. The returned position
  // is 3, not 5, because it counts the writer's own bytes.
  std::vector<std::uint8_t> out{9, 9};
  auto writer = testing::vector_writer(&out);
  ASSERT_OK(traits::write_all(*writer, u8({1, 2, 3})));
  ASSERT_OK_AND_ASSIGN(auto pos, traits::write_protobuf(*writer, StringValue()));
  EXPECT_EQ(pos, 3u);
  // An unset string field is not serialized, so the payload is empty and the frame is just its
  // four-byte length, 0.
  EXPECT_EQ(out, u8({9, 9, 1, 2, 3, 0, 0, 0, 0}));
}

// With three bytes accepted per write, each eight-byte frame or longer piece gets through only if
// the writing code loops over partial writes.
TEST(WriteFramingTest, MessagesBackToBackAndFooterBytes) {
  std::vector<std::uint8_t> out;
  auto writer = testing::vector_writer(&out, 3);  // a sink that takes 3 bytes at a time
  ASSERT_OK_AND_ASSIGN(auto first, traits::write_protobuf(*writer, string_value("ab")));
  ASSERT_OK_AND_ASSIGN(auto second, traits::write_protobuf(*writer, string_value("xyz")));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 4u + 4u);  // field tag, length, "ab"
  // The footer is 16 bytes: the offset in eight little-endian bytes, two version numbers of two
  // bytes each, then the four magic bytes.
  ASSERT_OK(traits::write_magics(*writer, 0x0102030405060708ull, 0, 2, traits::kMagic));
  const std::vector<std::uint8_t> expected_head = u8({4, 0, 0, 0, 0x0a, 2, 'a', 'b'});
  EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), out.begin()));
  const std::vector<std::uint8_t> footer(out.end() - 16, out.end());
  EXPECT_EQ(footer, u8({8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 2, 0, 'V', 'R', 'E', 'L'}));
  EXPECT_EQ(*utils::read_metadata_offset(footer), 0x0102030405060708ull);
  EXPECT_EQ(*utils::read_version(footer), Version(0, 2));
}

TEST(WriteFramingTest, WriterThatAcceptsNothingFailsWithWriteZero) {
  std::vector<std::uint8_t> out;
  // A step of 0 makes the sink report success with zero bytes taken. The write loop must turn that
  // into an error, or it would never end.
  auto writer = testing::vector_writer(&out, 0);
  auto r = traits::write_protobuf(*writer, string_value("a"));
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "write zero");
}

TEST(FooterReadTest, ShortBuffersNameTheirBytes) {
  // One byte short of the 16-byte footer. The bytes are picked to cover each form of escape in the
  // message: plain text, quote, backslash, newline, zero and two-digit hex.
  const auto fifteen = u8({'a', '"', '\\', '\n', 0, 0x7f, 0xff, 1, 2, 3, 4, 5, 6, 7, 8});
  auto r = utils::read_metadata_offset(fifteen);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_EQ(r.error().message(),
            "does not have sufficient data, len: 15, bytes: "
            "b\"a\\\"\\\\\\n\\0\\x7f\\xff\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\"");
  // The version needs only the last eight bytes, and the four in the magic's place are not
  // compared here: zeros are accepted. Seven bytes are too few.
  EXPECT_OK(utils::read_version(u8({1, 2, 3, 0, 0, 0, 0, 0})));
  EXPECT_ERROR_CODE(utils::read_version(u8({1, 2, 3, 0, 0, 0, 0})), ErrorKind::IO);
  // Version numbers are signed 16-bit values, so ff ff reads as -1.
  EXPECT_EQ(*utils::read_version(u8({0xff, 0xff, 0, 0, 'V', 'R', 'E', 'L'})), Version(-1, 0));
}

TEST(FrameBufferTest, TrailingBytesIgnoredShortBuffersRefused) {
  // Length 2 covers 0a 00, which is field 1 with an empty string. The two bytes after it lie
  // outside the frame.
  auto good = u8({2, 0, 0, 0, 0x0a, 0, 0xde, 0xad});
  ASSERT_OK_AND_ASSIGN(auto m, utils::read_message_from_buf<StringValue>(good));
  EXPECT_EQ(m.value, "");
  // Three ways to be too short: the length itself is cut, the payload ends before the stated 9
  // bytes, and a complete payload holds a string that claims 9 bytes it does not have.
  EXPECT_ERROR_CODE(utils::read_message_from_buf<StringValue>(u8({2, 0, 0})), ErrorKind::IO);
  EXPECT_ERROR_CODE(utils::read_message_from_buf<StringValue>(u8({9, 0, 0, 0, 0x0a})),
                    ErrorKind::IO);
  EXPECT_ERROR_CODE(utils::read_message_from_buf<StringValue>(u8({2, 0, 0, 0, 0x0a, 9})),
                    ErrorKind::IO);
}

/// An in-memory value with a protobuf form.
struct Named {
  using Proto = StringValue;
  std::string name;
  StringValue to_proto() const { return string_value(name); }
  static vrell_core::Result<Named> from_proto(StringValue m) { return Named{std::move(m.value)}; }
};

class FileFramingTest : public ::testing::TestWithParam<Backend> {
 protected:
  /// Writes `messages`, then a footer pointing at the last one.
  std::vector<std::uint64_t> write_file(const std::vector<std::string>& messages) {
    // `messages` must not be empty, since the footer takes its offset from the last position.
    // Checks use EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    auto writer = *fx_.store.create(fx_.at("f.bin"));
    std::vector<std::uint64_t> positions;
    for (const auto& m : messages) {
      auto pos = traits::write_struct(*writer, Named{m});
      EXPECT_TRUE(pos.has_value());
      positions.push_back(*pos);
    }
    EXPECT_OK(traits::write_magics(*writer, positions.back(), 0, 1, traits::kMagic));
    EXPECT_TRUE(writer->shutdown().has_value());
    return positions;
  }
  std::unique_ptr<traits::Reader> reader() { return std::move(*fx_.store.open(fx_.at("f.bin"))); }

  testing::StoreFixture fx_{GetParam()};
};

TEST_P(FileFramingTest, FooterAndMainMessageFromTheLastBlock) {
  const auto positions = write_file({"first", "main"});
  auto r = reader();
  ASSERT_OK_AND_ASSIGN(auto block, utils::read_last_block(*r));
  const std::span<const std::uint8_t> tail(block->data(), static_cast<std::size_t>(block->size()));
  ASSERT_OK_AND_ASSIGN(auto offset, utils::read_metadata_offset(tail));
  EXPECT_EQ(offset, positions.back());
  EXPECT_EQ(*utils::read_version(tail), Version(0, 1));
  const std::uint64_t size = *r->size();
  // The main message can be parsed from the block only if it starts inside it; otherwise the
  // subtraction below would wrap.
  ASSERT_GE(offset, size - tail.size());
  // `size - tail.size()` is the file offset of the block's first byte, so subtracting it turns a
  // file offset into an index in the block. The frames take 11 and 10 bytes and the footer 16; if
  // the block covers all 37, the index is simply 11.
  ASSERT_OK_AND_ASSIGN(
      auto main, utils::read_struct_from_buf<Named>(tail.subspan(offset - (size - tail.size()))));
  EXPECT_EQ(main.name, "main");
  ASSERT_OK_AND_ASSIGN(auto first, utils::read_struct<Named>(*r, positions[0]));
  EXPECT_EQ(first.name, "first");
}

TEST_P(FileFramingTest, LongMessageNeedsTwoReads) {
  // The frame takes 10007 bytes: four for the length, one for the field tag, two for the string
  // length and 10000 for the text.
  const std::string big(10000, 'q');
  const auto positions = write_file({big});
  auto r = reader();
  ASSERT_OK_AND_ASSIGN(auto m, utils::read_message<StringValue>(*r, positions[0]));
  EXPECT_EQ(m.value, big);
}

TEST_P(FileFramingTest, LastBlockOfShortAndLongFiles) {
  for (std::size_t size : {10u, 4096u, 65536u, 70000u}) {
    fx_.write("blk", std::string(size, 'b'));
    auto r = std::move(*fx_.store.open(fx_.at("blk")));
    ASSERT_OK_AND_ASSIGN(auto block, utils::read_last_block(*r));
    // A file shorter than a block comes back whole; a longer one gives exactly one block.
    EXPECT_EQ(static_cast<std::uint64_t>(block->size()),
              std::min<std::uint64_t>(size, r->block_size()));
  }
}

struct CorruptCase {
  // Becomes part of the gtest name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::uint8_t> file;
  std::uint64_t position;
  // A substring of the expected error, not the whole text.
  const char* message_part;
};

// Combine pairs both back ends with all eight cases, giving 16 tests.
class CorruptMessageTest : public ::testing::TestWithParam<std::tuple<Backend, CorruptCase>> {};

TEST_P(CorruptMessageTest, IsAnIoError) {
  const auto& [backend, c] = GetParam();
  testing::StoreFixture fx(backend);
  // Building the string from iterators keeps the zero bytes that a C string would stop at.
  fx.write("bad", std::string(c.file.begin(), c.file.end()));
  auto r = std::move(*fx.store.open(fx.at("bad")));
  auto m = utils::read_message<StringValue>(*r, c.position);
  EXPECT_ERROR_CODE(m, ErrorKind::IO);
  EXPECT_ERROR_CONTAINS(m, c.message_part);
}

// The first three cases leave fewer than four bytes for the length, even at position 5 of a
// five-byte file. The next two state more payload than follows: the largest 32-bit length, then 4
// where only 3 bytes remain. The last three have a correct length but a bad payload: a string
// claiming 9 bytes, tag 0f, which is field 1 with wire type 7, and a byte that is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptMessageTest,
    ::testing::Combine(
        ::testing::Values(Backend::kLocal, Backend::kMemory),
        ::testing::Values(
            CorruptCase{"PositionPastEnd", u8({1, 0, 0, 0, 8}), 6, "file size is too small"},
            CorruptCase{"PositionAtEnd", u8({1, 0, 0, 0, 8}), 5, "file size is too small"},
            CorruptCase{"LengthCutShort", u8({1, 0, 0}), 0, "file size is too small"},
            CorruptCase{"LengthBeyondFile", u8({0xff, 0xff, 0xff, 0xff, 0x0a, 1, 'x'}), 0,
                        "runs past the end"},
            CorruptCase{"LengthOneTooLong", u8({4, 0, 0, 0, 0x0a, 1, 'x'}), 0, "runs past the end"},
            CorruptCase{"NotAMessage", u8({3, 0, 0, 0, 0x0a, 9, 'x'}), 0,
                        "failed to decode Protobuf message: StringValue.value: buffer underflow"},
            CorruptCase{"WrongWireType", u8({2, 0, 0, 0, 0x0f, 0x01}), 0,
                        "failed to decode Protobuf message: invalid wire type value: 7"},
            CorruptCase{"NotUtf8", u8({3, 0, 0, 0, 0x0a, 1, 0xff}), 0,
                        "failed to decode Protobuf message: StringValue.value: invalid string "
                        "value: data is not UTF-8 encoded"})),
    [](const auto& info) {
      // Joins both parameters, as in "LocalPositionPastEnd", to keep the names distinct across
      // back ends.
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Backends, FileFramingTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell_io
