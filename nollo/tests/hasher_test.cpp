/*
 * Checks a hash of whole texts and a sampled hash of files, both BLAKE3 written as hex. For files,
 * the expected value is built by feeding the platform hasher the byte windows listed in each case,
 * taken from the same bytes in memory. The remaining tests cover paths that cannot be hashed: a
 * missing file, a folder and a named pipe.
 */
#include "nollo/fileops/hasher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/blake3/blake3.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using nollo::fileops::hasher::file_sample_hash;
using nollo::fileops::hasher::text_blake3_hash;

// Gives 7, 38, 69 and so on. As 31 is odd, all 256 byte values occur before the pattern repeats,
// so a window read from a slightly wrong offset changes the hash.
std::string patterned(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 256);
  return bytes;
}

TEST(TextBlake3Hash, EmptyTextIsTheHashOfZeroBytes) {
  EXPECT_EQ(text_blake3_hash(""),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The text is hashed as it is, without trimming.
TEST(TextBlake3Hash, TrailingSpaceChangesTheHash) {
  const std::string hash = text_blake3_hash("chunk text");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(hash, text_blake3_hash("chunk text "));
}

struct SampleCase {
  const char* name;
  std::size_t size;
  // The windows the hasher must see, as [begin, end) byte ranges, in order.
  std::vector<std::pair<std::size_t, std::size_t>> windows;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class FileSampleHash : public ::testing::TestWithParam<SampleCase> {};

TEST_P(FileSampleHash, HashesTheThreeWindowsAsOneStream) {
  const SampleCase& c = GetParam();
  platform::testing::TempDir dir;
  const std::string bytes = patterned(c.size);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // hashed.
  std::ofstream(dir / "f.bin", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  // The windows form one stream, so bytes in an overlap are hashed once for each window that holds
  // them.
  platform::blake3::Hasher expected;
  for (auto [begin, end] : c.windows)
    expected.update(std::string_view(bytes).substr(begin, end - begin));

  ASSERT_OK_AND_ASSIGN(std::string hash, file_sample_hash(dir / "f.bin"));
  EXPECT_EQ(hash, platform::blake3::to_hex(expected.finalize()));
}

// Windows start at 0, 65% and 95% of the size, rounded down, and hold at most 5120 bytes, cut at
// the end of the file. For 2001 bytes the starts are 0, 1300 and 1900; for 100000 the second
// window is 65000 to 70120. An empty file hashes as zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FileSampleHash,
    ::testing::Values(SampleCase{"TenThousand", 10000, {{0, 5120}, {6500, 10000}, {9500, 10000}}},
                      SampleCase{"TwoThousandOne", 2001, {{0, 2001}, {1300, 2001}, {1900, 2001}}},
                      SampleCase{"Large", 100000, {{0, 5120}, {65000, 70120}, {95000, 100000}}},
                      SampleCase{"Empty", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSampleHashErrors, MissingFileNamesThePath) {
  platform::testing::TempDir dir;
  EXPECT_ERROR_CONTAINS(file_sample_hash(dir / "missing.bin"), "missing.bin");
}

// A folder must give an error, not the hash of an empty stream.
TEST(FileSampleHashErrors, DirectoryCannotBeRead) {
  platform::testing::TempDir dir;
  EXPECT_FALSE(file_sample_hash(dir.path()).has_value());
}

// An entry replaced by a named pipe after the walk saw it: an ordinary open would wait for a
// writer for ever.
TEST(FileSampleHashErrors, ANamedPipeIsRefusedWithoutWaiting) {
  platform::testing::TempDir dir;
  const auto fifo = dir / "queued.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_ERROR_CONTAINS(file_sample_hash(fifo), "Not a regular file");
}

}  // namespace
