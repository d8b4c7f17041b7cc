// The binary encoding: page bytes, nulls, ranges, takes and their chunks, damaged positions.
#include "vrell_io/encodings/binary.hpp"

#include <gtest/gtest.h>

#include "vrell_io/tests/page_fixtures.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_io::encodings::binary {
namespace {

using testing::Backend;
using testing::PageFile;
using vrell_core::error::ErrorKind;

// Reads `n` 64-bit integers from byte `at`. They are copied out because the positions can start at
// an odd offset, such as 3, where a direct cast would be misaligned.
std::vector<std::int64_t> positions_of(const std::string& bytes, std::size_t at, std::size_t n) {
  std::vector<std::int64_t> out(n);
  std::memcpy(out.data(), bytes.data() + at, n * 8);
  return out;
}

class BinaryTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Writes one page, finishes the file and returns the offset of the page's positions. `reader_`
  // is null until this has run, so a decoder can be made only afterwards.
  std::uint64_t encode(const ArrayVec& arrays) {
    BinaryEncoder encoder(file_.writer());
    auto pos = encoder.encode(arrays);
    EXPECT_TRUE(pos.has_value()) << platform::testing::describe_result(pos);
    reader_ = &file_.finish();
    return *pos;
  }
  PageFile file_{GetParam()};
  testing::RecordingReader* reader_ = nullptr;
};

TEST_P(BinaryTest, PageLayoutAcrossArraysAndSlices) {
  // The slice leaves out "skip", so the encoder has to honour the array's offset and not start
  // from the first value of the buffer.
  auto sliced = testing::strs({"skip", "cd", "", "efg"})->Slice(1, 3);
  const std::uint64_t pos = encode({testing::strs({"ab"}), sliced});
  const std::string bytes = file_.bytes();
  EXPECT_EQ(bytes.substr(3, 7), "abcdefg");
  EXPECT_EQ(pos, 10u);
  // The page starts at byte 3 of the file, and positions are absolute: 3, then 3+2=5 after "ab", 7
  // after "cd", 7 again for the empty string, 10 after "efg". Four values give five positions,
  // which run on across the two arrays.
  EXPECT_EQ(positions_of(bytes, 10, 5), (std::vector<std::int64_t>{3, 5, 7, 7, 10}));
  EXPECT_EQ(bytes.size(), 10u + 5 * 8);
}

TEST_P(BinaryTest, EmptyPageHasOnePosition) {
  const std::uint64_t pos = encode({testing::strs({})});
  // With no value bytes the positions begin where the page does, and the single position holds
  // that same offset, 3.
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(positions_of(file_.bytes(), 3, 1), (std::vector<std::int64_t>{3}));
  BinaryDecoder d(*reader_, arrow::utf8(), pos, 0, true);
  // Forgets earlier reads, so that the count below covers decode alone.
  reader_->clear();
  ASSERT_OK_AND_ASSIGN(auto got, d.decode());
  EXPECT_EQ(got->length(), 0);
  EXPECT_EQ(reader_->ranges().size(), 1u);  // the one position, no value bytes
}

// The page stores a null and an empty string alike, as two equal positions. The decoder's nullable
// flag decides how both read back: as nulls when true, as empty strings when false.
TEST_P(BinaryTest, NullsAndEmptiesByNullability) {
  const std::uint64_t pos = encode({testing::strs({"a", std::nullopt, "", "b"})});
  ASSERT_OK_AND_ASSIGN(auto nullable,
                       BinaryDecoder(*reader_, arrow::utf8(), pos, 4, true).decode());
  EXPECT_TRUE(nullable->Equals(testing::strs({"a", std::nullopt, std::nullopt, "b"})));
  ASSERT_OK_AND_ASSIGN(auto plain, BinaryDecoder(*reader_, arrow::utf8(), pos, 4, false).decode());
  EXPECT_TRUE(plain->Equals(testing::strs({"a", "", "", "b"})));
  // A column that is not nullable comes back with no validity bitmap at all, not with one whose
  // bits are all set.
  EXPECT_EQ(plain->null_bitmap_data(), nullptr);
}

TEST_P(BinaryTest, NullSlotsSpanningBytesAreWrittenEmpty) {
  // Arrow lets a null slot span bytes ("def", "hi" here); the page keeps none of them.
  auto data = testing::strs({"def", "", "g", "hi"})->data()->Copy();
  auto bitmap = arrow::AllocateEmptyBitmap(4).ValueOrDie();
  // Bits 1 and 2 mark "" and "g" as valid, so slots 0 and 3 become null while their offsets still
  // span "def" and "hi".
  for (const int i : {1, 2}) arrow::bit_util::SetBit(bitmap->mutable_data(), i);
  data->buffers[0] = std::move(bitmap);
  // The count copied from the source array says there are no nulls; marking it unknown makes Arrow
  // count them from the new bitmap.
  data->null_count = arrow::kUnknownNullCount;
  const std::uint64_t pos = encode({testing::strs({"x"}), arrow::MakeArray(data)});
  const std::string bytes = file_.bytes();
  EXPECT_EQ(bytes.substr(3, 2), "xg");
  EXPECT_EQ(pos, 5u);
  // "x" moves the position from 3 to 4, the null "def" and the empty string keep it at 4, "g"
  // moves it to 5, and the null "hi" keeps it there.
  EXPECT_EQ(positions_of(bytes, 5, 6), (std::vector<std::int64_t>{3, 4, 4, 4, 5, 5}));
  ASSERT_OK_AND_ASSIGN(auto got, BinaryDecoder(*reader_, arrow::utf8(), pos, 5, true).decode());
  EXPECT_TRUE(got->Equals(testing::strs({"x", std::nullopt, std::nullopt, "g", std::nullopt})))
      << got->ToString();
}

TEST_P(BinaryTest, RangesReadPositionsThenOneByteRange) {
  const std::uint64_t pos = encode({testing::strs({"zero", "one", "two", "three"})});
  BinaryDecoder d(*reader_, arrow::utf8(), pos, 4, true);
  reader_->clear();
  // Rows 1 and 2 need positions 1 to 3, which is the first read; the second fetches "onetwo" in
  // one piece.
  ASSERT_OK_AND_ASSIGN(auto got, d.get(ReadBatchParams::range(1, 3)));
  EXPECT_TRUE(got->Equals(testing::strs({"one", "two"})));
  EXPECT_EQ(reader_->ranges().size(), 2u);
  reader_->clear();
  // An empty range still reads a position but asks for no value bytes, hence one read.
  ASSERT_OK_AND_ASSIGN(auto none, d.get(ReadBatchParams::range(2, 2)));
  EXPECT_EQ(none->length(), 0);
  EXPECT_EQ(reader_->ranges().size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto tail, d.get(ReadBatchParams::range_from(3)));
  EXPECT_TRUE(tail->Equals(testing::strs({"three"})));
  auto past = d.get(ReadBatchParams::range(0, 5));
  EXPECT_ERROR_CODE(past, ErrorKind::IO);
  // The message counts positions, not rows: 5 rows need 6 positions, and a page of 4 values has 5.
  EXPECT_EQ(past.error().message(), "PlainDecoder: request([0..6]) out of range: [0..5]");
}

TEST_P(BinaryTest, TakeWithRepeatsAndLargeTypes) {
  const auto values = testing::strs({"a", "bb", "ccc", "dddd", "eeeee"});
  const std::uint64_t pos = encode({values});
  // One encoded page serves the four types. The type given to the decoder decides the type of the
  // array it builds, not how the page is read.
  for (const auto& type :
       {arrow::utf8(), arrow::binary(), arrow::large_utf8(), arrow::large_binary()}) {
    BinaryDecoder d(*reader_, type, pos, 5, true);
    ASSERT_OK_AND_ASSIGN(auto got, d.take(*ReadBatchParams::of_positions({1, 1, 3, 4, 4}).indices));
    ASSERT_EQ(got->type()->id(), type->id());
    ASSERT_EQ(got->length(), 5);
    // Values are compared as scalar text, so that the same checks work for the four array classes.
    auto text = [&](int i) { return got->GetScalar(i).ValueOrDie()->ToString(); };
    EXPECT_EQ(text(0), "bb");
    EXPECT_EQ(text(1), "bb");
    EXPECT_EQ(text(4), "eeeee");
    ASSERT_OK_AND_ASSIGN(auto empty, d.take(*ReadBatchParams::of_positions({}).indices));
    EXPECT_EQ(empty->length(), 0);
    // Index 5 is one past the last row, 4, and fails the whole take although index 2 is valid.
    EXPECT_ERROR_CODE(d.take(*ReadBatchParams::of_positions({2, 5}).indices), ErrorKind::IO);
  }
}

TEST_P(BinaryTest, TakeOfALongRunIsOneRequest) {
  arrow::StringBuilder b;
  // 3000 values of 1000 bytes make 3,000,000 bytes, and the indices ask for them without a gap.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(b.Append(std::string(1000, 'a' + i % 26)).ok());
  const std::uint64_t pos = encode({*b.Finish()});
  std::vector<std::uint32_t> all(3000);
  for (std::uint32_t i = 0; i < 3000; ++i) all[i] = i;
  BinaryDecoder d(*reader_, arrow::utf8(), pos, 3000, false);
  reader_->clear();
  ASSERT_OK_AND_ASSIGN(auto got, d.take(*ReadBatchParams::of_positions(all).indices));
  EXPECT_EQ(got->length(), 3000);
  EXPECT_EQ(reader_->ranges().size(), 2u);  // positions, then the whole run
}

TEST(PlanTakeChunksTest, SplitsOnlyBeyondTheMinimumRead) {
  // Values of 65536 bytes each: value i starts at 65536 * i.
  std::vector<std::int64_t> positions;
  for (std::int64_t i = 0; i <= 8; ++i) positions.push_back(65536 * i);
  auto plan = [&](std::vector<std::uint32_t> idx, std::vector<std::int64_t> pos) {
    return *plan_take_chunks(std::span<const std::int64_t>(pos),
                             *ReadBatchParams::of_positions(idx).indices, 65536);
  };
  // Value 2 starts 65536 bytes after value 0, which equals the minimum read, so both stay in one
  // chunk. It is not contiguous, because index 1 is skipped. In the next plan the distance is
  // 65537, one more than the minimum, and the take splits.
  auto two_apart = plan({0, 2}, {0, 1, 65536, 65537});
  ASSERT_EQ(two_apart.size(), 1u);
  EXPECT_FALSE(two_apart[0].contiguous);
  auto split = plan({0, 2}, {0, 1, 65537, 65538});
  ASSERT_EQ(split.size(), 2u);
  // Chunk indices are relative to the first index of the whole take, not of the chunk: here 2 - 0
  // = 2, and below 3, 4, 5, 6 become 0, 1, 2, 3.
  EXPECT_EQ(split[1].indices, std::vector<std::uint32_t>{2});
  // Four neighbouring values span 262144 bytes, well beyond the minimum read, yet a run without
  // gaps is not split.
  auto run = plan({3, 4, 5, 6}, positions);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_TRUE(run[0].contiguous);
  EXPECT_EQ(run[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // A repeated index breaks the run, since contiguous means that each index is one more than the
  // last.
  auto repeat = plan({0, 0, 1}, positions);
  ASSERT_EQ(repeat.size(), 1u);
  EXPECT_FALSE(repeat[0].contiguous);
}

TEST(BinaryEncoderTest, RefusesOtherTypesBeforeWriting) {
  std::vector<std::uint8_t> out;
  auto writer = testing::vector_writer(&out);
  auto r = BinaryEncoder(*writer).encode({testing::i32({1})});
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "Binary encoder does not support Int32");
  EXPECT_TRUE(out.empty());
  testing::StoreFixture fx(Backend::kMemory);
  fx.write("f", "x");
  auto reader = std::move(*fx.store.open(fx.at("f")));
  // No rows are asked for, and the type is refused all the same, so the check does not depend on
  // there being data to read.
  auto read =
      utils::read_binary_array(*reader, arrow::int32(), true, 0, 0, ReadBatchParams::full());
  EXPECT_ERROR_CODE(read, ErrorKind::IO);
  EXPECT_EQ(read.error().message(), "Unsupported binary type: Int32");
}

/// A page whose positions are written by hand.
struct DamagedCase {
  const char* name;
  std::string values;
  std::vector<std::int64_t> positions;  // absolute, the page starts at 0
  ReadBatchParams params;
  ErrorKind kind;
};

class BinaryDamagedTest : public ::testing::TestWithParam<std::tuple<Backend, DamagedCase>> {};

TEST_P(BinaryDamagedTest, GivesAnErrorWithoutCrashing) {
  const auto& [backend, c] = GetParam();
  testing::StoreFixture fx(backend);
  std::string file = c.values;
  // The positions follow the values directly, so they start at values.size(), the offset given to
  // the read below.
  file.append(reinterpret_cast<const char*>(c.positions.data()), c.positions.size() * 8);
  fx.write("bad", file);
  auto reader = std::move(*fx.store.open(fx.at("bad")));
  // A page of n values has n + 1 positions, so a case must list at least one or this subtraction
  // wraps.
  const auto n = c.positions.size() - 1;
  auto r = utils::read_binary_array(*reader, arrow::utf8(), true, c.values.size(), n, c.params);
  EXPECT_ERROR_CODE(r, c.kind);
}

// The IO cases have positions that run backwards, are negative, point far past the file, or are
// too few for the rows asked. InvalidUtf8 has sound positions and fails on its middle value
// instead, hence the Arrow kind. Its literal is split before "b" because a hex escape would
// otherwise take that letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Pages, BinaryDamagedTest,
    ::testing::Combine(
        ::testing::Values(Backend::kLocal, Backend::kMemory),
        ::testing::Values(
            DamagedCase{"Descending", "abcd", {0, 3, 1, 4}, ReadBatchParams::full(), ErrorKind::IO},
            DamagedCase{"Negative", "abcd", {-8, 2, 4}, ReadBatchParams::full(), ErrorKind::IO},
            DamagedCase{"PastPositionsArray",
                        "abcd",
                        {0, 2, 1ll << 40},
                        ReadBatchParams::full(),
                        ErrorKind::IO},
            DamagedCase{"TakeHugeValue",
                        "abcd",
                        {0, 2, 1ll << 50},
                        ReadBatchParams::of_positions({1, 1}),
                        ErrorKind::IO},
            DamagedCase{"InvalidUtf8",
                        "a\xff\xfe"
                        "b",
                        {0, 1, 3, 4},
                        ReadBatchParams::full(),
                        ErrorKind::Arrow},
            DamagedCase{
                "LengthPastFile", "abcd", {0, 4}, ReadBatchParams::range(0, 9), ErrorKind::IO})),
    [](const auto& info) {
      // Joins backend and case name. GoogleTest needs the result to be unique and made of letters,
      // digits and underscores, so a new case name must keep to that.
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Backends, BinaryTest, ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell_io::encodings::binary
