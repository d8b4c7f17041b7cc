#include "platform/blake3/blake3.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"

namespace {

using platform::blake3::Hasher;
using platform::blake3::to_hex;

// The official test-vector input: byte i is i mod 251.
std::string vector_input(std::size_t n) {
  std::string input(n, '\0');
  for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<char>(i % 251);
  return input;
}

// The reference digest of `input`, extended to `length` bytes, from the b3sum tool.
std::string reference_hex(const std::string& input, std::size_t length) {
  platform::testing::TempDir dir;
  const auto file = dir / "input.bin";
  std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  const std::string command =
      "b3sum --no-names --length " + std::to_string(length) + " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string extended_hex(const std::string& input, std::size_t length) {
  Hasher hasher;
  hasher.update(input);
  std::vector<std::uint8_t> out(length);
  hasher.finalize(out);
  return to_hex(out);
}

class Blake3Vectors : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Blake3Vectors, MatchesReferenceTool) {
  const std::string input = vector_input(GetParam());
  const std::string expected = reference_hex(input, 131);
  ASSERT_EQ(expected.size(), 262u) << "b3sum is needed (scripts/install-deps installs it)";
  EXPECT_EQ(extended_hex(input, 131), expected);
  EXPECT_EQ(to_hex(platform::blake3::hash(input)), expected.substr(0, 64));
}

// The lengths of the official vector set: block, chunk and tree-shape boundaries.
INSTANTIATE_TEST_SUITE_P(OfficialLengths, Blake3Vectors,
                         ::testing::Values(0, 1, 63, 64, 65, 127, 128, 129, 1023, 1024, 1025,
                                           2048, 2049, 3072, 3073, 4096, 4097, 5120, 5121, 6144,
                                           6145, 7168, 7169, 8192, 8193, 16384, 31744, 102400),
                         [](const auto& info) { return "len" + std::to_string(info.param); });

TEST(Blake3, EmptyInputDigestIsTheWellKnownOne) {
  EXPECT_EQ(to_hex(platform::blake3::hash("")),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, SplitUpdatesGiveTheSameDigest) {
  const std::string input = vector_input(5000);
  const auto whole = platform::blake3::hash(input);
  for (std::size_t step : {1u, 7u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 4999u}) {
    Hasher hasher;
    for (std::size_t at = 0; at < input.size(); at += step) {
      hasher.update(std::string_view(input).substr(at, step));
    }
    EXPECT_EQ(to_hex(hasher.finalize()), to_hex(whole)) << "step " << step;
  }
}

TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  Hasher hasher;
  hasher.update("abc");
  const auto first = hasher.finalize();
  EXPECT_EQ(hasher.finalize(), first);
  hasher.update("def");
  EXPECT_EQ(hasher.finalize(), platform::blake3::hash("abcdef"));
}

}  // namespace
