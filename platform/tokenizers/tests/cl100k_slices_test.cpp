// The slice encoder against encode_ordinary on each slice alone, with slices taken as a chunker
// takes them: from each start the rest of the text stopped after some tokens, then longer and
// shorter prefixes, the start moving forward by about a chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tests/generated_text.hpp"

namespace {

using platform::tokenizers::Cl100k;
using namespace platform::tokenizers::testing;

const Cl100k& encoder() {
  static const Cl100k instance = *Cl100k::load();
  return instance;
}

// The first `stop` tokens of `encode`'s visits.
template <typename Encode>
std::vector<std::uint32_t> first_tokens(std::size_t stop, const Encode& encode) {
  std::vector<std::uint32_t> ids;
  encode([&](std::uint32_t id, std::size_t) {
    ids.push_back(id);
    return ids.size() < stop;
  });
  return ids;
}

struct SliceCase {
  TextCase text;
  std::uint32_t window;  // prefixes end within this many bytes of their start
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.text.name; }

class Cl100kSlices : public ::testing::TestWithParam<SliceCase> {};

TEST_P(Cl100kSlices, EncodeEachSliceAsItWouldBeEncodedAlone) {
  const std::string text = generate(GetParam().text, 1);
  const std::uint32_t window = GetParam().window;
  Cl100k::SliceEncoder slices(encoder(), text);
  Generator g(7);
  const auto check = [&](std::size_t offset, std::size_t length, std::size_t stop) {
    const auto got =
        first_tokens(stop, [&](const auto& visit) { slices.encode(offset, length, visit); });
    const auto want = first_tokens(stop, [&](const auto& visit) {
      encoder().encode_ordinary(std::string_view(text).substr(offset, length), visit);
    });
    return first_difference(encoder(), got, want);
  };
  for (std::size_t start = 0; start < text.size(); start += 1 + g.next(window / 2)) {
    ASSERT_EQ(check(start, text.size() - start, 300), "") << "the rest from " << start;
    for (int i = 0; i < 12; ++i) {
      const std::size_t length = std::min<std::size_t>(g.next(window), text.size() - start);
      ASSERT_EQ(check(start, length, SIZE_MAX), "") << "from " << start << ", " << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedText, Cl100kSlices,
    ::testing::Values(
        // One run of letters: pieces end at the length limit, and the next start falls inside
        // the piece before.
        SliceCase{{"OneRunOfLetters", {kAscii}, 100, 60'000}, 3'000},
        SliceCase{{"OneRunOfManyScripts", {kLetters}, 100, 60'000}, 3'000},
        SliceCase{{"WordsOfLetters", {kAscii, kAscii, kSpace}, 40, 60'000}, 2'000},
        SliceCase{{"RepeatedLetters", {kRepeats, kAscii}, 3'000, 60'000}, 3'000},
        SliceCase{
            {"Everything",
             {kAscii, kLetters, kRepeats, kNumber, kSymbol, kSpace, kContraction, kInvalidBytes},
             60,
             60'000},
            2'000},
        // Long enough that the pieces behind the slices are forgotten on the way.
        SliceCase{{"LongTextForgetsBehind", {kAscii, kAscii, kSpace}, 40, 400'000}, 3'000}),
    [](const auto& info) { return std::string(info.param.text.name); });

TEST(Cl100kSlices, SlicesOfAnEmptyTextAndEmptySlices) {
  Cl100k::SliceEncoder empty(encoder(), "");
  EXPECT_TRUE(first_tokens(SIZE_MAX, [&](const auto& v) { empty.encode(0, 0, v); }).empty());
  const std::string text = "some words";
  Cl100k::SliceEncoder slices(encoder(), text);
  EXPECT_TRUE(first_tokens(SIZE_MAX, [&](const auto& v) { slices.encode(4, 0, v); }).empty());
}

}  // namespace
