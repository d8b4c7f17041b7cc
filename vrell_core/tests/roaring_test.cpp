/*
 * Checks reading and writing of roaring bitmaps in the portable format. Bitmaps are written
 * without run containers, while reading accepts array, bit set and run containers. Round trips and
 * hand-written hex cover valid input; a table of malformed bytes then pins the refusal texts.
 * read_portable returns plain text errors and reports how many bytes it used, whereas
 * read_portable_exact also refuses leftover bytes and returns a typed error.
 */
#include "vrell_core/utils/roaring.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_core/tests/bytes.hpp"

namespace vrell_core::utils::roaring {
namespace {

using testing::hex;

// Sizes the buffer with portable_size and expects the writer to fill exactly that much, so each
// test that writes through here also checks that the two agree.
std::vector<std::uint8_t> portable(const Bitmap& b) {
  std::vector<std::uint8_t> out(portable_size(b));
  EXPECT_EQ(write_portable(b, out), out.size());
  return out;
}

std::vector<std::uint32_t> values(const Bitmap& b) {
  std::vector<std::uint32_t> out;
  for_each(b, [&](std::uint32_t v) { out.push_back(v); });
  return out;
}

TEST(RoaringPortable, WritesTheRunFreeFormEvenForRunContainers) {
  Bitmap runs;
  // The range is half-open: 100 to 19999, hence 19900 values. runOptimize turns it into a run
  // container, which the writer then has to expand.
  runs.addRange(100, 20000);
  runs.runOptimize();
  const auto bytes = portable(runs);
  EXPECT_EQ(testing::to_hex({bytes.begin(), bytes.begin() + 4}), "3a 30 00 00");
  ASSERT_OK_AND_ASSIGN(auto back, read_portable_exact(bytes));
  EXPECT_EQ(back.cardinality(), 19900u);
}

TEST(RoaringPortable, ReadsTheVariantWithRunContainers) {
  // cookie 12347 with one container, run flag set, key 0 with 10 values, one run 5..14.
  const auto bytes = hex("3b 30 00 00  01  00 00 09 00  01 00 05 00 09 00");
  // Cardinality and run length are both stored less one: 09 00 in the header means ten values, and
  // a run of 05 00 09 00 covers 5 to 5 + 9 = 14.
  ASSERT_OK_AND_ASSIGN(auto bitmap, read_portable_exact(bytes));
  EXPECT_EQ(values(bitmap), (std::vector<std::uint32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // Read back without run containers: it writes as the run-free form.
  EXPECT_EQ(portable(bitmap)[0], 0x3a);
}

TEST(RoaringPortable, ReadsRunContainersThatTheLibraryWrites) {
  Bitmap runs;
  // Containers hold 65536 values each, so this range fills key 0 and puts 4464 values in key 1;
  // 1,000,000 falls under key 15. The input thus mixes runs with a container holding a single
  // value.
  runs.addRange(0, 70000);
  runs.add(1'000'000);
  runs.runOptimize();
  std::vector<std::uint8_t> bytes(runs.getSizeInBytes(true));
  runs.write(reinterpret_cast<char*>(bytes.data()), true);
  // Makes sure that the library really wrote the run variant; otherwise the test would pass
  // without reading a run.
  ASSERT_EQ(bytes[0], 0x3b);
  ASSERT_OK_AND_ASSIGN(auto back, read_portable_exact(bytes));
  EXPECT_EQ(back.cardinality(), 70001u);
  EXPECT_TRUE(back.contains(1'000'000));
  EXPECT_TRUE(back.contains(69999));
}

TEST(RoaringPortable, ReadsBitSetContainers) {
  Bitmap dense;
  // 5000 even values in one container exceed the 4096 that an array container may hold, so this
  // one is stored as a bit set.
  for (std::uint32_t v = 0; v < 10000; v += 2) dense.add(v);
  ASSERT_OK_AND_ASSIGN(auto back, read_portable_exact(portable(dense)));
  EXPECT_TRUE(back == dense);
}

// Here the bytes are hex text, which the test body converts.
struct BadCase {
  const char* name;
  std::string bytes;
  std::string message;
};

class RoaringPortableRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(RoaringPortableRefuses, MalformedInput) {
  auto read = read_portable(hex(GetParam().bytes));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), GetParam().message);
}

// Counts are stored less one here too. short_data announces two values (01 00) but supplies one.
// too_many_containers asks for 65537, one more than there are 16-bit keys. run_past_range starts
// at 65535 and would reach 65536. run_population announces ten values, while its run holds four.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoaringPortableRefuses,
    ::testing::Values(
        BadCase{"empty", "", "failed to fill whole buffer"},
        BadCase{"unknown_cookie", "39 30 00 00 00 00 00 00", "unknown cookie value"},
        BadCase{"too_many_containers", "3a 30 00 00 01 00 01 00", "size is greater than supported"},
        BadCase{"short_header", "3a 30 00 00 01 00 00 00 00 00", "failed to fill whole buffer"},
        BadCase{"short_data", "3a 30 00 00 01 00 00 00 00 00 01 00 10 00 00 00 05 00",
                "failed to fill whole buffer"},
        BadCase{"unsorted_array", "3a 30 00 00 01 00 00 00 00 00 01 00 10 00 00 00 05 00 03 00",
                "array container values are not strictly ascending"},
        BadCase{"repeated_array_value",
                "3a 30 00 00 01 00 00 00 00 00 01 00 10 00 00 00 05 00 05 00",
                "array container values are not strictly ascending"},
        BadCase{
            "keys_out_of_order",
            "3a 30 00 00 02 00 00 00 02 00 00 00 01 00 00 00 18 00 00 00 1a 00 00 00 01 00 01 00",
            "container keys are not strictly ascending"},
        BadCase{"run_past_range", "3b 30 00 00 01 00 00 01 00 01 00 ff ff 01 00",
                "run container run goes past the container's range"},
        BadCase{"run_population", "3b 30 00 00 01 00 00 09 00 01 00 05 00 03 00",
                "run container population differs from its cardinality"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoaringPortable, RefusesABitSetWhosePopulationDiffersFromItsCardinality) {
  // One container announced with 5000 values whose bit set holds none.
  std::vector<std::uint8_t> bytes = hex("3a 30 00 00 01 00 00 00 00 00 87 13 10 00 00 00");
  // A bit set takes 65536 bits, or 8192 bytes. With the full length present, reading gets as far
  // as comparing the population, 0, with the announced 0x1387 + 1 = 5000.
  bytes.resize(bytes.size() + 8192, 0);
  auto read = read_portable(bytes);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "bitmap container population differs from its cardinality");
}

TEST(RoaringPortable, ExactReadingRefusesTrailingBytes) {
  auto bytes = hex("3a 30 00 00 00 00 00 00 ff");
  auto r = read_portable_exact(bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), error::ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "bitmap takes 8 of 9 bytes");
  // The lenient reader accepts the same bytes: cookie and container count make an empty bitmap of
  // 8 bytes, and consumed tells the caller where the rest begins.
  auto lenient = read_portable(bytes);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->consumed, 8u);
}

}  // namespace
}  // namespace vrell_core::utils::roaring
