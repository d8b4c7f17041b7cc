#include "nollo/text_process/heading_bounds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nollo::text_process {
namespace {

struct HeadingCase {
  const char* name;
  std::string heading;
  std::size_t expected_bytes;
};

class BoundedHeading : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(BoundedHeading, KeepsTheStartUpToTheLimitAtACharacterBoundary) {
  const HeadingCase& c = GetParam();
  const std::string bounded = bounded_heading(c.heading);
  EXPECT_EQ(bounded.size(), c.expected_bytes);
  EXPECT_EQ(bounded, c.heading.substr(0, c.expected_bytes));
}

// "é" is two bytes: 1023 bytes of "a" then "é" does not fit whole, so the cut is before it.
const HeadingCase kHeadingCases[] = {
    {"Short", "Introduction", 12},
    {"ExactlyTheLimit", std::string(kMaxHeadingBytes, 'a'), kMaxHeadingBytes},
    {"OneMebibyte", std::string(1 << 20, 'a'), kMaxHeadingBytes},
    {"TwoByteCharacterAcrossTheLimit",
     std::string(kMaxHeadingBytes - 1, 'a') + "\xC3\xA9" + "tail", kMaxHeadingBytes - 1},
    {"FourByteCharacters", [] {
       std::string s;
       while (s.size() < 2 * kMaxHeadingBytes) s += "\xF0\x9F\x98\x80";
       return s;
     }(), kMaxHeadingBytes},
    {"InvalidBytesCountAsOne", std::string(kMaxHeadingBytes + 5, '\xFF'), kMaxHeadingBytes},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundedHeading, ::testing::ValuesIn(kHeadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollo::text_process
