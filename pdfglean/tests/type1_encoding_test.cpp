/*
 * Feeds small font programs, built as strings on a common header, to read_type1_encoding and
 * checks the code-to-name map or the error.
 */
#include "pdfglean/type1_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pdfglean {
namespace {

// Holds no /Encoding, so by itself it also serves as the error case.
const char* kHeader = "%!PS-AdobeFont-1.0: Test 001\n/FontName /Test def\n";

// Only 97 and 32 may remain: the put inside the for loop has no dup three tokens before it, 33 is
// set to .notdef, and the entry for 98 lies past eexec.
TEST(ReadType1Encoding, ArrayOfPuts) {
  std::string prog = std::string(kHeader) +
                     "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                     "dup 97 /A put\ndup 32 /space put\ndup 33 /.notdef put\nreadonly def\n"
                     "currentdict end\ncurrentfile eexec\n\x8f\x12 dup 98 /B put";
  auto enc = read_type1_encoding(prog);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  EXPECT_EQ(enc->size(), 2u);
  EXPECT_EQ(enc->at(97), "A");
  EXPECT_EQ(enc->at(32), "space");
}

TEST(ReadType1Encoding, StandardEncoding) {
  auto enc = read_type1_encoding(std::string(kHeader) + "/Encoding StandardEncoding def\n");
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->at(39), "quoteright");
  EXPECT_EQ(enc->at(174), "fi");
  EXPECT_EQ(enc->count(0), 0u);
}

TEST(ReadType1Encoding, PfbSegmentHeaderIsSkipped) {
  std::string body = std::string(kHeader) + "/Encoding 256 array dup 65 /Alpha put readonly def\n";
  std::string pfb = "\x80\x01";
  uint32_t n = static_cast<uint32_t>(body.size());
  // The segment length is little-endian: this body of 100 bytes gives 64 00 00 00.
  for (int i = 0; i < 4; ++i) pfb.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  auto enc = read_type1_encoding(pfb + body);
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->at(65), "Alpha");
}

TEST(ReadType1Encoding, MissingEncodingIsAnError) {
  EXPECT_FALSE(read_type1_encoding(kHeader).has_value());
  EXPECT_FALSE(read_type1_encoding("").has_value());
  // A name after /Encoding is neither StandardEncoding nor the number that begins an array, and no
  // put follows.
  EXPECT_FALSE(read_type1_encoding(std::string(kHeader) + "/Encoding /Foo def").has_value());
}

}  // namespace
}  // namespace pdfglean
