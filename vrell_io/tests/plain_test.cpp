// The plain encoding: page bytes, reads by range and by positions, and damaged inputs.
#include "vrell_io/encodings/plain.hpp"

#include <gtest/gtest.h>

#include "vrell_arrow/arrays.hpp"
#include "vrell_io/tests/page_fixtures.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_io::encodings::plain {
namespace {

using testing::Backend;
using testing::PageFile;
using vrell_core::error::ErrorKind;
using Range = std::pair<std::uint64_t, std::uint64_t>;

// Going through unsigned char keeps bytes from 0x80 up in the range 80 to ff, so each byte gives
// exactly two digits.
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// A test calls encode first, which writes the page, finishes the file and sets reader_; decoder
// then dereferences reader_ and reads the same page back. The parameter picks the backend the file
// lives on.
class PlainTest : public ::testing::TestWithParam<Backend> {
 protected:
  /// Encodes `arrays` after a 3-byte lead; returns (page position, page bytes).
  std::pair<std::uint64_t, std::string> encode(const ArrayVec& arrays) {
    auto pos = PlainEncoder::write(file_.writer(), arrays);
    // EXPECT and not ASSERT, because the ASSERT macros return void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(pos.has_value()) << platform::testing::describe_result(pos);
    reader_ = &file_.finish();
    return {*pos, file_.bytes().substr(3)};
  }
  // The 3 is the length of the lead, so this fits a page that was written first in the file.
  // `length` counts rows, not bytes.
  PlainDecoder decoder(std::shared_ptr<arrow::DataType> type, std::uint64_t length) {
    return PlainDecoder(*reader_, std::move(type), 3, length);
  }

  PageFile file_{GetParam()};
  // Borrowed from file_ and null until encode has run.
  testing::RecordingReader* reader_ = nullptr;
};

// Bits fill each byte from the lowest up. Values 0, 2 and 3 are true, giving 1 + 4 + 8 = 0x0d, and
// values 8 and 9 give 0x03 in the second byte.
TEST_P(PlainTest, BooleansArePackedAcrossArrays) {
  auto [pos, bytes] =
      encode({testing::bools({true, false, true, true, false, false, false, false, true, true})});
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(hex(bytes), "0d03");
  // Rows 5 to 8 straddle both bytes, so the read covers file bytes 3 to 5 and the result has to
  // start at bit 5 of the first one.
  ASSERT_OK_AND_ASSIGN(auto got, decoder(arrow::boolean(), 10).get_range(5, 9));
  EXPECT_TRUE(got->Equals(testing::bools({false, false, false, true})));
  EXPECT_EQ(reader_->ranges().back(), Range(3, 5));
}

// The second array continues at bit 3, with no padding to a byte. The bits 1,0,1 followed by five
// ones make 0xfd, and the sixth one lands in 0x01. The null comes back as a plain false, since the
// page keeps no validity.
TEST_P(PlainTest, NullBooleansBecomeFalseAndPackTightly) {
  auto [pos, bytes] = encode({testing::bools({true, std::nullopt, true}),
                              testing::bools({true, true, true, true, true, true})});
  EXPECT_EQ(hex(bytes), "fd01");
  ASSERT_OK_AND_ASSIGN(auto got, decoder(arrow::boolean(), 9).decode());
  EXPECT_EQ(got->null_count(), 0);
  EXPECT_TRUE(got->Equals(testing::bools({true, false, true, true, true, true, true, true, true})));
}

TEST_P(PlainTest, ValuesBackToBackSlicesAndNullSlotsZeroed) {
  // The slice starts at offset 2 of its buffer, so an encoder that ignored the offset would write
  // 10, 11, 12 where the test wants 12, 13, 14.
  auto ints = testing::i64({10, 11, 12, 13, 14, 15})->Slice(2, 3);
  auto with_null = testing::i32({7, std::nullopt, 9});
  // Whatever the builder left in the null slot, the page holds zero there.
  std::memset(with_null->data()->buffers[1]->mutable_data() + 4, 0x5a, 4);
  auto [pos, bytes] = encode({ints});
  EXPECT_EQ(bytes.size(), 24u);
  ASSERT_OK_AND_ASSIGN(auto got, decoder(arrow::int64(), 3).decode());
  EXPECT_TRUE(got->Equals(testing::i64({12, 13, 14})));

  // A second file is needed because encode has already finished file_.
  PageFile other(GetParam());
  ASSERT_OK(PlainEncoder::write(other.writer(), {with_null}));
  auto& r = other.finish();
  // Three little-endian int32 values: 7, then the null slot as four zero bytes where 0x5a had been
  // put, then 9.
  EXPECT_EQ(hex(other.bytes().substr(3)), "070000000000000009000000");
  ASSERT_OK_AND_ASSIGN(auto back, PlainDecoder(r, arrow::int32(), 3, 3).decode());
  EXPECT_EQ(back->null_count(), 0);
}

// Row numbers run on across the arrays: 3 + 2 floats take 20 bytes, and row 3 is the first value
// of the second array.
TEST_P(PlainTest, TwoFloatArraysMakeOnePage) {
  auto [pos, bytes] = encode({testing::f32({1, 2, 3}), testing::f32({4, 5})});
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(bytes.size(), 20u);
  ASSERT_OK_AND_ASSIGN(auto got, decoder(arrow::float32(), 5).get(ReadBatchParams::range_from(3)));
  EXPECT_TRUE(got->Equals(testing::f32({4, 5})));
}

// Values count up through all rows, so row r starts with r * dim and a read from the wrong row
// shows up in the comparison.
std::shared_ptr<arrow::Array> vectors(int rows, int dim) {
  arrow::FloatBuilder b;
  for (int i = 0; i < rows * dim; ++i) EXPECT_TRUE(b.Append(static_cast<float>(i)).ok());
  return *vrell_arrow::try_new_fixed_size_list_array(*b.Finish(), dim);
}

TEST_P(PlainTest, VectorPagesOfTheApplication) {
  // Each row takes 384 * 4 = 1536 bytes, so ten rows take 15360.
  auto [pos, bytes] = encode({vectors(10, 384)});
  EXPECT_EQ(bytes.size(), 15360u);
  const auto type = arrow::fixed_size_list(arrow::field("item", arrow::float32()), 384);
  auto d = decoder(type, 10);
  // Drops the ranges recorded so far, so the exact comparison below sees just the read made by
  // get_range.
  reader_->clear();
  ASSERT_OK_AND_ASSIGN(auto got, d.get_range(2, 4));
  // Rows 2 and 3 occupy page bytes 2 * 1536 = 3072 to 4 * 1536 = 6144, shifted by the lead. One
  // read covers both rows and nothing around them.
  EXPECT_EQ(reader_->ranges(),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3 + 3072, 3 + 6144}}));
  EXPECT_TRUE(got->Equals(vectors(10, 384)->Slice(2, 2)));
  EXPECT_EQ(got->null_count(), 0);
  // The error counts floats and not rows: 11 rows of 384 are 4224 items, against the 3840 the page
  // holds.
  auto range_error = d.get_range(0, 11);
  EXPECT_ERROR_CODE(range_error, ErrorKind::IO);
  EXPECT_EQ(range_error.error().message(),
            "PlainDecoder: request([0..4224]) out of range: [0..3840]");
}

TEST_P(PlainTest, NullListRowsAreZeroFilled) {
  auto list = vectors(3, 2);
  // The validity bitmap is put on a copy of the array data. The bitmap starts all zero, so setting
  // bits 0 and 2 leaves row 1 null, and null_count has to agree with that.
  auto data = list->data()->Copy();
  std::shared_ptr<arrow::Buffer> validity = *arrow::AllocateEmptyBitmap(3);
  arrow::bit_util::SetBit(validity->mutable_data(), 0);
  arrow::bit_util::SetBit(validity->mutable_data(), 2);
  data->buffers[0] = validity;
  data->null_count = 1;
  auto with_null = arrow::MakeArray(data);
  auto [pos, bytes] = encode({with_null});
  ASSERT_EQ(bytes.size(), 24u);
  // A row is two floats, so row 1 is bytes 8 to 16. Its child values are 2 and 3, not zero, so the
  // zeros can only come from the encoder applying the list's validity to the child.
  EXPECT_EQ(bytes.substr(8, 8), std::string(8, '\0'));
}

TEST_P(PlainTest, FixedSizeBinaryRange) {
  arrow::FixedSizeBinaryBuilder builder(arrow::fixed_size_binary(16));
  for (char c : {'a', 'b', 'c'}) ASSERT_TRUE(builder.Append(std::string(16, c)).ok());
  auto values = *builder.Finish();
  auto [pos, bytes] = encode({values});
  auto d = decoder(arrow::fixed_size_binary(16), 3);
  reader_->clear();
  ASSERT_OK_AND_ASSIGN(auto got, d.get_range(1, 3));
  // With 16 bytes per value, rows 1 and 2 are page bytes 16 to 48.
  EXPECT_EQ(reader_->ranges().back(), Range(3 + 16, 3 + 48));
  EXPECT_TRUE(got->Equals(values->Slice(1, 2)));
}

struct SelectionCase {
  const char* name;
  ReadBatchParams params;
  // An empty vector is different from none: it means the read succeeds and gives zero rows.
  std::optional<std::vector<std::optional<std::int32_t>>> expected;  // none: the range error
};

class PlainSelectionTest : public ::testing::TestWithParam<std::tuple<Backend, SelectionCase>> {};

// Each row holds its own position as its value, so the expected lists can be read as the positions
// that were selected.
TEST_P(PlainSelectionTest, ResolvesAgainstTheLength) {
  const auto& [backend, c] = GetParam();
  PageFile file(backend);
  ASSERT_OK(PlainEncoder::write(file.writer(), {testing::i32({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})}));
  auto& reader = file.finish();
  auto got = PlainDecoder(reader, arrow::int32(), 3, 10).get(c.params);
  if (!c.expected) {
    EXPECT_ERROR_CODE(got, ErrorKind::IO);
    EXPECT_EQ(got.error().message(), "PlainDecoder: request([0..11]) out of range: [0..10]");
    return;
  }
  ASSERT_OK(got);
  EXPECT_TRUE((*got)->Equals(testing::i32(*c.expected))) << (*got)->ToString();
}

// An open-ended start past the length gives no rows, as does a reversed range, but an explicit end
// past it is an error: from 12 is empty, while 0 to 11 fails on ten rows. Positions may repeat,
// and each repeat gives a row.
INSTANTIATE_TEST_SUITE_P(
    Selections, PlainSelectionTest,
    ::testing::Combine(
        ::testing::Values(Backend::kLocal, Backend::kMemory),
        ::testing::Values(SelectionCase{"Range", ReadBatchParams::range(2, 5),
                                        std::vector<std::optional<std::int32_t>>{2, 3, 4}},
                          SelectionCase{"Full", ReadBatchParams::full(),
                                        std::vector<std::optional<std::int32_t>>{0, 1, 2, 3, 4, 5,
                                                                                 6, 7, 8, 9}},
                          SelectionCase{"To", ReadBatchParams::range_to(2),
                                        std::vector<std::optional<std::int32_t>>{0, 1}},
                          SelectionCase{"ToZero", ReadBatchParams::range_to(0),
                                        std::vector<std::optional<std::int32_t>>{}},
                          SelectionCase{"From", ReadBatchParams::range_from(8),
                                        std::vector<std::optional<std::int32_t>>{8, 9}},
                          SelectionCase{"FromLength", ReadBatchParams::range_from(10),
                                        std::vector<std::optional<std::int32_t>>{}},
                          SelectionCase{"FromBeyond", ReadBatchParams::range_from(12),
                                        std::vector<std::optional<std::int32_t>>{}},
                          SelectionCase{"Reversed", ReadBatchParams::range(5, 3),
                                        std::vector<std::optional<std::int32_t>>{}},
                          SelectionCase{"PastTheEnd", ReadBatchParams::range(0, 11), std::nullopt},
                          SelectionCase{"Indices", ReadBatchParams::of_positions({2, 2, 7}),
                                        std::vector<std::optional<std::int32_t>>{2, 2, 7}},
                          SelectionCase{"NoIndices", ReadBatchParams::of_positions({}),
                                        std::vector<std::optional<std::int32_t>>{}})),
    [](const auto& info) {
      // gtest needs unique names, and the same case name occurs once for each backend, so the
      // backend goes in front.
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// A chunk is a half-open pair of places in the index list, not of row positions. With 8-byte
// values, a 4096-byte block spans 512 rows. Distance is measured from the chunk's first position:
// 600 is just 500 past its neighbour 100, yet it starts a new chunk because it is 600 past 0.
TEST(PlainTakeTest, ChunksFollowTheBlockSize) {
  const auto idx = [](std::vector<std::uint32_t> v) {
    return ReadBatchParams::of_positions(v).indices;
  };
  using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(plan_take(*idx({0, 1, 2, 100, 600}), 8, 4096), (Chunks{{0, 4}, {4, 5}}));
  // A distance of exactly 512 still joins the chunk, and 513 splits it.
  EXPECT_EQ(plan_take(*idx({0, 512}), 8, 4096), (Chunks{{0, 2}}));
  EXPECT_EQ(plan_take(*idx({0, 513}), 8, 4096), (Chunks{{0, 1}, {1, 2}}));
  EXPECT_EQ(plan_take(*idx({7}), 8, 4096), (Chunks{{0, 1}}));
  // For booleans a block spans 4096 * 8 = 32768 rows, and here a distance of exactly that many
  // already splits, unlike the fixed-width case above.
  EXPECT_EQ(plan_take_boolean(*idx({0, 32767, 32768}), 4096), (Chunks{{0, 2}, {2, 3}}));
}

TEST_P(PlainTest, TakeReadsOneRangePerChunkAndKeepsOrder) {
  arrow::Int64Builder b;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(b.Append(i * 3).ok());
  auto values = *b.Finish();
  encode({values});
  auto d = decoder(arrow::int64(), 1000);
  reader_->clear();
  ASSERT_OK_AND_ASSIGN(auto got,
                       d.take(*ReadBatchParams::of_positions({0, 1, 2, 100, 600}).indices));
  EXPECT_TRUE(got->Equals(testing::i64({0, 3, 6, 300, 1800})));
  auto ranges = reader_->ranges();
  // Sorted so that the comparison does not depend on the order in which the chunks were read.
  std::sort(ranges.begin(), ranges.end());
  // 4 KiB blocks split the far position off; 64 KiB blocks merge it into one read.
  if (reader_->block_size() == 4096) {
    // A chunk is read from its first position through its last, gaps included: positions 0 to 100
    // cost 101 * 8 bytes although four values are wanted.
    EXPECT_EQ(ranges, (std::vector<Range>{{3, 3 + 101 * 8}, {3 + 600 * 8, 3 + 601 * 8}}));
  } else {
    EXPECT_EQ(ranges, (std::vector<Range>{{3, 3 + 601 * 8}}));
  }
  // Position 1000 is one past the last row, and it fails the whole take even though 5 is valid.
  EXPECT_ERROR_CODE(d.take(*ReadBatchParams::of_positions({5, 1000}).indices), ErrorKind::IO);
}

// Positions 32767 and 32768 are the last bit of page byte 4095 and the first bit of byte 4096, so
// they sit on either side of a 4 KiB boundary. Multiples of three are true: 0 and 69999 = 3 *
// 23333.
TEST_P(PlainTest, BooleanTake) {
  arrow::BooleanBuilder b;
  for (int i = 0; i < 70000; ++i) ASSERT_TRUE(b.Append(i % 3 == 0).ok());
  encode({*b.Finish()});
  ASSERT_OK_AND_ASSIGN(
      auto got, decoder(arrow::boolean(), 70000)
                    .take(*ReadBatchParams::of_positions({0, 1, 32767, 32768, 69999}).indices));
  EXPECT_TRUE(got->Equals(testing::bools({true, false, false, false, true})));
}

TEST_P(PlainTest, EncodeRefusesAListOfTheWrongKind) {
  file_.finish();
  std::vector<std::uint8_t> out;
  auto writer = testing::vector_writer(&out);
  PlainEncoder encoder(*writer, arrow::fixed_size_list(arrow::float32(), 2));
  // The first array is valid and the second is not. The output must still be empty, so types are
  // checked before the first array is written.
  auto r = encoder.encode({vectors(1, 2), testing::f32({1})});
  EXPECT_ERROR_CODE(r, ErrorKind::Schema);
  EXPECT_EQ(r.error().message(), "Needed a FixedSizeListArray but got Float32");
  EXPECT_TRUE(out.empty());
  // Writing no arrays succeeds and gives the current position. That it is 0 also shows the refused
  // encode did not move the writer.
  ASSERT_OK_AND_ASSIGN(auto pos, PlainEncoder::write(*writer, {}));
  EXPECT_EQ(pos, 0u);
  EXPECT_TRUE(out.empty());
}

TEST(BytesToArrayTest, LayoutAndAlignment) {
  // The length is given explicitly because the literal contains zero bytes, which would otherwise
  // end the string early.
  auto bytes = arrow::Buffer::FromString(std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03", 9));
  EXPECT_ERROR_CODE(bytes_to_array(arrow::utf8(), bytes, 1, 0), ErrorKind::Internal);
  // The slice begins at byte 1, which is no multiple of four. Its first four bytes are 00 00 00
  // 02, which read as little-endian give 0x02000000.
  auto unaligned = arrow::SliceBuffer(bytes, 1, 8);
  ASSERT_OK_AND_ASSIGN(auto ints, bytes_to_array(arrow::int32(), unaligned, 2, 0));
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*ints).Value(0), 0x02000000);
  // Three int32 values need 12 bytes and the buffer has 9, so the length is checked against the
  // bytes at hand.
  EXPECT_ERROR_CODE(bytes_to_array(arrow::int32(), bytes, 3, 0), ErrorKind::Arrow);
}

TEST(FixedStrideTest, RefusesOtherTypesBeforeReading) {
  std::vector<std::uint8_t> none;
  testing::StoreFixture fx(Backend::kMemory);
  fx.write("f", "0123456789abcdef");
  auto reader = std::move(*fx.store.open(fx.at("f")));
  // month_interval is refused although Arrow stores it at a fixed width, so a fixed width alone
  // does not make a type readable here.
  for (const auto& type : {arrow::utf8(), arrow::month_interval(), arrow::list(arrow::int32())}) {
    auto r = utils::read_fixed_stride_array(*reader, type, 0, 1, ReadBatchParams::full());
    EXPECT_ERROR_CODE(r, ErrorKind::Schema);
    EXPECT_THAT(r.error().message(), ::testing::EndsWith(" is not a fixed stride type"));
  }
  EXPECT_EQ(utils::read_fixed_stride_array(*reader, arrow::utf8(), 0, 1, ReadBatchParams::full())
                .error()
                .message(),
            "Utf8 is not a fixed stride type");
  // The same 16-byte file reads well as two rows of two floats: a list of fixed size over a
  // fixed-width item has a fixed stride of its own, here 8 bytes.
  ASSERT_OK_AND_ASSIGN(auto vecs, utils::read_fixed_stride_array(
                                      *reader, arrow::fixed_size_list(arrow::float32(), 2), 0, 2,
                                      ReadBatchParams::full()));
  EXPECT_EQ(vecs->length(), 2);
}

// `position` and `length` stand for what a page table claims, and the file behind them has just 64
// bytes.
struct DamagedCase {
  const char* name;
  std::uint64_t position;
  std::uint64_t length;
  ReadBatchParams params;
};

class PlainDamagedTest : public ::testing::TestWithParam<std::tuple<Backend, DamagedCase>> {};

TEST_P(PlainDamagedTest, PageTableValuesBeyondTheFileGiveIoErrors) {
  const auto& [backend, c] = GetParam();
  testing::StoreFixture fx(backend);
  fx.write("f", std::string(64, 'x'));
  auto reader = std::move(*fx.store.open(fx.at("f")));
  // The types differ in how rows become bytes: whole values, packed bits, byte strings and
  // 1536-byte vectors. A size calculation that wraps for one may not wrap for another.
  for (const auto& type : {arrow::int64(), arrow::boolean(), arrow::fixed_size_binary(8),
                           arrow::fixed_size_list(arrow::float32(), 384)}) {
    auto r = utils::read_fixed_stride_array(*reader, type, c.position, c.length, c.params);
    EXPECT_ERROR_CODE(r, ErrorKind::IO);
  }
}

// Several values are chosen to wrap in 64 bits. 2^61 rows of 8 bytes come to 2^64, which wraps to
// 0, and a start of 2^64 - 5 plus 16 bytes wraps to 11, inside the file. TakePastFile asks for a
// row within the claimed length, so the bounds of the file itself have to stop it.
INSTANTIATE_TEST_SUITE_P(
    Pages, PlainDamagedTest,
    ::testing::Combine(
        ::testing::Values(Backend::kLocal, Backend::kMemory),
        ::testing::Values(DamagedCase{"PositionPastEnd", 1000, 1, ReadBatchParams::full()},
                          DamagedCase{"HugeLength", 0, 1ull << 61, ReadBatchParams::full()},
                          DamagedCase{"MaxLength", 0, ~0ull, ReadBatchParams::range(0, ~0ull)},
                          DamagedCase{"PositionNearMax", ~0ull - 4, 2, ReadBatchParams::full()},
                          DamagedCase{"TakePastFile", 0, 1ull << 40,
                                      ReadBatchParams::of_positions({1u << 31})})),
    [](const auto& info) {
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Backends, PlainTest, ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell_io::encodings::plain
