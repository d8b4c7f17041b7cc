/*
 * Checks how a Stream undoes its filters: reading the Filter entry, running a chain of decoders,
 * and undoing PNG row predictors. Test data is made by encoders, among them the LZW encoder below,
 * or written byte by byte, and then decoded through Stream. Three outcomes are kept apart:
 * success, damaged data that keeps its decoded start and raises a warning, and a filter that
 * cannot be applied, which is an error. Several tests read warnings from the shared LogCapture, so
 * they empty it before the step they check.
 */
#include <gtest/gtest.h>

#include "pdfweave/filters/decoders.hpp"
#include "pdfweave/filters/png.hpp"
#include "pdfweave/object.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "pdfweave/tests/test_documents.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

using platform::log::Level;
using testing::ascii85;
using testing::deflate;
using testing::LogCapture;

Dictionary dict_of(std::initializer_list<std::pair<const char*, Object>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

// Builds the array form of a Filter entry; an empty list gives an empty array, which the tests
// treat as a case of its own.
Object names(std::initializer_list<const char*> list) {
  Array a;
  for (const char* n : list) a.push_back(Object::name(n));
  return Object(std::move(a));
}

// Takes integers so that bytes above 127 and zeros can be written as numbers; the length comes
// from the list, so a zero does not cut the string short.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// An LZW encoder of the same variant, to check the decoder on longer data.
std::string lzw_encode(const std::string& data, bool early) {
  std::map<std::string, int> table;
  auto reset = [&] {
    table.clear();
    for (int i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = i;
  };
  reset();
  // Codes 0 to 255 stand for single bytes, 256 clears the table and 257 ends the data, so the
  // first free code is 258 and codes start 9 bits wide.
  int next = 258, width = 9;
  std::string out;
  std::uint64_t buffer = 0;
  int bits = 0;
  // Packs codes with the highest bit first. Fewer than 8 bits are left over between calls and a
  // code has at most 12, so the pending bits fit the buffer easily; bits already written drift
  // upwards and are masked off.
  auto put = [&](int code) {
    buffer = (buffer << width) | static_cast<unsigned>(code);
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  };
  put(256);
  std::string w;
  for (char c : data) {
    std::string wc = w + c;
    if (table.count(wc)) {
      w = wc;
      continue;
    }
    // w is the longest string already in the table. Its code goes out before the longer string
    // gets a code, because a decoder learns that string only from what follows.
    put(table[w]);
    table[wc] = next++;
    // Here the two variants part. With early set, codes grow to 10 bits once next reaches 512;
    // without it, once next reaches 513, one code later. Encoder and decoder must agree on this,
    // or the codes after the change are misread.
    if (next + (early ? 1 : 0) > (1 << width) && width < 12) ++width;
    if (next == 4094) {
      // The clear code must go out at the current width, before reset and the return to 9 bits,
      // since the decoder is still reading wide codes. Clearing at 4094 keeps the codes within 12
      // bits.
      put(256);
      reset();
      next = 258;
      width = 9;
    }
    w = std::string(1, c);
  }
  if (!w.empty()) put(table[w]);
  put(257);
  // The leftover bits move to the top of a last byte, with zeros filling the rest.
  if (bits > 0) out.push_back(static_cast<char>((buffer << (8 - bits)) & 0xFF));
  return out;
}

// A single name and an array of names give the same kind of list. An absent entry, an empty array
// and a wrong type stay distinct: filters() fails with DictKey when Filter is absent but returns
// an empty list for an empty array, for which filter() gives ObjectNotFound. One element that is
// no name spoils the whole array, and a name that is not valid UTF-8 is a Type error too.
TEST(Filters, ListsNamesOrFailsWithType) {
  Stream s;
  EXPECT_ERROR_CODE(s.filters(), ErrorKind::DictKey);
  s.dict.set("Filter", Object::name("FlateDecode"));
  EXPECT_EQ(*s.filters(), std::vector<std::string>{"FlateDecode"});
  EXPECT_EQ(*s.filter(), "FlateDecode");
  s.dict.set("Filter", names({"LZWDecode", "FlateDecode"}));
  EXPECT_EQ(*s.filters(), (std::vector<std::string>{"LZWDecode", "FlateDecode"}));
  s.dict.set("Filter", names({}));
  EXPECT_TRUE(s.filters()->empty());
  EXPECT_ERROR_CODE(s.filter(), ErrorKind::ObjectNotFound);
  s.dict.set("Filter", Object(Array{Object::name("FlateDecode"), Object::integer(1)}));
  EXPECT_ERROR_CODE(s.filters(), ErrorKind::Type);
  s.dict.set("Filter", Object::name("\xFF"));
  EXPECT_ERROR_CODE(s.filters(), ErrorKind::Type);
  s.dict.set("Filter", Object::string("FlateDecode"));
  EXPECT_ERROR_CODE(s.filter(), ErrorKind::Type);
}

// When error is set, the expected text is not looked at.
struct ChainCase {
  const char* name;
  Object filter;
  std::string content;
  std::optional<ErrorKind> error;
  std::string expected;
};

class FilterChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FilterChain, Decodes) {
  Stream s(dict_of({{"Filter", GetParam().filter}}), GetParam().content);
  auto decoded = s.decompressed_content();
  if (GetParam().error) {
    EXPECT_ERROR_CODE(decoded, *GetParam().error);
  } else {
    ASSERT_OK(decoded);
    EXPECT_EQ(*decoded, GetParam().expected);
  }
}

// Filters are undone in list order, so data for LZWDecode then FlateDecode is deflated first and
// LZW-encoded last. In hex data an odd last digit is padded with a zero: "41 4>" gives 41 and 40,
// or "A@". In ASCII85 a z stands for four zero bytes, and a final group of three characters gives
// two bytes. In the run-length row the 2 copies three bytes, 254 repeats the next byte 257 - 254 =
// 3 times, and 128 ends the data, so the z after it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Chains, FilterChain,
    ::testing::Values(
        ChainCase{"Flate", Object::name("FlateDecode"), deflate("hello"), {}, "hello"},
        ChainCase{"FlateTwice",
                  names({"FlateDecode", "FlateDecode"}),
                  deflate(deflate("twice")),
                  {},
                  "twice"},
        ChainCase{"FlateEmptyInput", Object::name("FlateDecode"), "", {}, ""},
        ChainCase{"LzwSpecExample",
                  Object::name("LZWDecode"),
                  bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}),
                  {},
                  "-----A---B"},
        ChainCase{"LzwThenFlate",
                  names({"LZWDecode", "FlateDecode"}),
                  lzw_encode(deflate("nested"), true),
                  {},
                  "nested"},
        ChainCase{"AbbreviatedName", Object::name("Fl"), deflate("x"), {}, "x"},
        ChainCase{"AsciiHex", Object::name("ASCIIHexDecode"), "48 65\n6c6C 6f>", {}, "Hello"},
        ChainCase{"AsciiHexOddDigits", Object::name("AHx"), "41 4>", {}, "A@"},
        ChainCase{
            "Ascii85", Object::name("ASCII85Decode"), "87cURD_*#TDfTZ)~>", {}, "Hello, world"},
        ChainCase{"Ascii85ZeroGroupAndWhiteSpace",
                  Object::name("A85"),
                  "z @:\nB~>",
                  {},
                  std::string("\0\0\0\0ab", 6)},
        ChainCase{"Ascii85ThenFlate",
                  names({"ASCII85Decode", "FlateDecode"}),
                  ascii85(deflate("ReportLab writes this chain")),
                  {},
                  "ReportLab writes this chain"},
        ChainCase{"RunLength",
                  Object::name("RunLengthDecode"),
                  bytes({2, 'a', 'b', 'c', 254, 'x', 128, 'z'}),
                  {},
                  "abcxxx"},
        ChainCase{"ImageFilter", Object::name("DCTDecode"), "\xFF\xD8", ErrorKind::Type, ""},
        ChainCase{"UnknownFilter", Object::name("FooDecode"), "41>", ErrorKind::Type, ""},
        ChainCase{"EmptyList", names({}), "abc", ErrorKind::Type, ""}),
    [](const auto& info) { return info.param.name; });

// kept is the exact output expected from before the fault, not merely a prefix of it.
struct DamagedCase {
  const char* name;
  const char* filter;
  std::string content;
  std::string kept;
};

class DamagedFilterData : public ::testing::TestWithParam<DamagedCase> {};

// Damaged data keeps what decoded before the fault, with the fault as a warning.
TEST_P(DamagedFilterData, KeepsWhatDecodedAndWarns) {
  Stream s(dict_of({{"Filter", Object::name(GetParam().filter)}}), GetParam().content);
  ASSERT_OK_AND_ASSIGN(DecodedContent decoded, s.decode(1 << 20));
  EXPECT_EQ(decoded.bytes, GetParam().kept);
  EXPECT_TRUE(decoded.warning.has_value());
}

// In "87cURD" with a bad byte, the five characters 87cUR give "Hell" and the lone D gives nothing.
// When only the end marker is missing, the last partial group still counts: D_* adds "o,". The
// short run-length literal announces six bytes and has two, and both are kept. The run-length
// strings are split after the escape because a and b are hex digits and would be read into it.
INSTANTIATE_TEST_SUITE_P(
    Filters, DamagedFilterData,
    ::testing::Values(DamagedCase{"HexBadDigit", "ASCIIHexDecode", "4142zz>", "AB"},
                      DamagedCase{"HexNoEnd", "ASCIIHexDecode", "4142", "AB"},
                      DamagedCase{"A85BadByte", "ASCII85Decode", "87cURD\x7F~>", "Hell"},
                      DamagedCase{"A85NoEnd", "ASCII85Decode", "87cURD_*", "Hello,"},
                      DamagedCase{"RunLengthShortLiteral", "RunLengthDecode",
                                  "\x05"
                                  "ab",
                                  "ab"},
                      DamagedCase{"RunLengthNoEnd", "RunLengthDecode",
                                  "\x01"
                                  "ab",
                                  "ab"}),
    [](const auto& info) { return info.param.name; });

// The reason is a phrase for people, so these rows fix its exact wording.
struct FailureCase {
  const char* name;
  Object filter;
  const char* reason;
};

class DecodeFailure : public ::testing::TestWithParam<FailureCase> {};

// What a reader is told about a stream that does not decode names the filter in the way.
TEST_P(DecodeFailure, NamesTheFilter) {
  Stream s(dict_of({{"Filter", GetParam().filter}}), "41>");
  auto decoded = s.decode(1 << 20);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(s.decode_failure(decoded.error()), GetParam().reason);
}

// The blame falls on the filter that cannot be applied and not on the first in the list:
// ASCIIHexDecode can read "41>", so Bar is named. A name with a line break is quoted and escaped,
// which keeps the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Chains, DecodeFailure,
    ::testing::Values(
        FailureCase{"Crypt", Object::name("Crypt"),
                    "unsupported filter /Crypt (its data is encrypted)"},
        FailureCase{"Unknown", Object::name("FooDecode"), "unsupported filter /FooDecode"},
        FailureCase{"UnknownAfterAKnownOne", names({"ASCIIHexDecode", "Bar"}),
                    "unsupported filter /Bar"},
        FailureCase{"NameWithALineBreak", Object::name("Foo\nBar"),
                    "unsupported filter \"/Foo\\nBar\""},
        FailureCase{"ImageFilter", Object::name("DCTDecode"),
                    "image data (/DCTDecode) is not decoded"},
        FailureCase{"EmptyList", names({}), "its Filter is an empty array"},
        FailureCase{"NotAName", Object::integer(5),
                    "its Filter is not a name or an array of names"}),
    [](const auto& info) { return info.param.name; });

// An image filter is recognised behind another filter too: the second chain wraps JPXDecode in
// ASCII85Decode.
TEST(FilterChain, ImageDataIsRecognised) {
  EXPECT_TRUE(Stream(dict_of({{"Filter", Object::name("DCTDecode")}}), "").is_image_data());
  EXPECT_TRUE(
      Stream(dict_of({{"Filter", names({"ASCII85Decode", "JPXDecode"})}}), "").is_image_data());
  EXPECT_FALSE(Stream(dict_of({{"Filter", Object::name("FlateDecode")}}), "").is_image_data());
}

// FlateDecode alone would be decodable; it is the Subtype Image that makes the call fail.
TEST(FilterChain, ImageStreamsAreNotDecoded) {
  Stream s(dict_of({{"Subtype", Object::name("Image")}, {"Filter", Object::name("FlateDecode")}}),
           deflate("pixels"));
  EXPECT_ERROR_CODE(s.decompressed_content(), ErrorKind::Type);
}

TEST(Lzw, RoundTripsLongDataInBothCodeWidthModes) {
  std::string data;
  // The twelve-letter pattern shifts by 0, 1 or 2 every 997 bytes, so the table keeps meeting new
  // strings as well as long repeats.
  for (int i = 0; i < 20000; ++i) data += static_cast<char>("abcabcabdxyz"[i % 12] + (i / 997) % 3);
  for (bool early : {true, false}) {
    Dictionary d = dict_of({{"Filter", Object::name("LZWDecode")}});
    if (!early) d.set("DecodeParms", Object(dict_of({{"EarlyChange", Object::integer(0)}})));
    Stream s(d, lzw_encode(data, early));
    ASSERT_OK_AND_ASSIGN(auto decoded, s.decompressed_content());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 20,000-byte strings.
    EXPECT_TRUE(decoded == data) << "early change " << early;
  }
}

// Only the integer 0 selects the late width change; 1, 2 and even a name act as the default. The
// last check reads the same bytes with 0 and must get something else, which shows that the data is
// long enough to pass a width change.
TEST(Lzw, EarlyChangeOtherThanZeroBehavesLikeTheDefault) {
  std::string data(3000, 'q');
  for (int i = 0; i < 3000; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  std::string encoded = lzw_encode(data, true);
  for (Object value : {Object::integer(1), Object::integer(2), Object::name("No")}) {
    Stream s(dict_of({{"Filter", Object::name("LZWDecode")},
                      {"DecodeParms", Object(dict_of({{"EarlyChange", value}}))}}),
             encoded);
    EXPECT_TRUE(*s.decompressed_content() == data);
  }
  Stream late(dict_of({{"Filter", Object::name("LZWDecode")},
                       {"DecodeParms", Object(dict_of({{"EarlyChange", Object::integer(0)}}))}}),
              encoded);
  EXPECT_FALSE(*late.decompressed_content() == data);
}

TEST(DamagedData, KeepsPartialOutputAndWarns) {
  // The capture is shared by the whole process, so messages left by earlier tests must go before
  // warnings are counted.
  LogCapture::instance().take();
  std::string data(5000, 'z');
  std::uint32_t seed = 7;
  for (char& c : data) {
    // A fixed generator makes letters that compress poorly, so the deflated data is far longer
    // than 200 bytes and the cut really falls inside the stream. The same seed gives the same data
    // on each run.
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  std::string truncated = deflate(data).substr(0, 200);
  Stream s(dict_of({{"Filter", Object::name("FlateDecode")}}), truncated);
  ASSERT_OK_AND_ASSIGN(auto partial, s.decompressed_content());
  EXPECT_FALSE(partial.empty());
  // What was decoded must be a true prefix of the original; its length is left open because it
  // depends on how far the cut data reaches.
  EXPECT_EQ(data.substr(0, partial.size()), partial);
  auto warnings = LogCapture::instance().take_messages("pdfweave::object", Level::kWarn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "deflate stream ended before its end marker");

  std::string corrupt = deflate(data);
  // Changing the first byte breaks the check in the zlib header, so nothing is decoded at all.
  // That is still a success with empty content and a warning, not an error.
  corrupt[0] = 'A';
  Stream bad(dict_of({{"Filter", Object::name("FlateDecode")}}), corrupt);
  ASSERT_OK_AND_ASSIGN(auto none, bad.decompressed_content());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(LogCapture::instance().take_messages("pdfweave::object", Level::kWarn),
            std::vector<std::string>{"incorrect header check"});

  std::string lzw = lzw_encode(data, true);
  Stream cut(dict_of({{"Filter", Object::name("LZWDecode")}}), lzw.substr(0, lzw.size() / 2));
  ASSERT_OK_AND_ASSIGN(auto half, cut.decompressed_content());
  EXPECT_EQ(data.substr(0, half.size()), half);
  EXPECT_GT(half.size(), 0u);
  EXPECT_EQ(LogCapture::instance().take_messages("pdfweave::object", Level::kWarn).size(), 1u);
}

// The decoded size must be bounded while decoding, since about a million zeros compress to very
// little input. Reaching the limit is handled like damage: exactly 4096 bytes come back with one
// warning. The LZW decoder is also called directly, to show that it keeps to its own limit.
TEST(DamagedData, DecodedSizeIsCappedLikeDamage) {
  LogCapture::instance().take();
  std::string bomb = deflate(std::string(1 << 20, '\0'));
  Stream s(dict_of({{"Filter", Object::name("FlateDecode")}}), bomb);
  ASSERT_OK_AND_ASSIGN(auto capped, s.decompressed_content(/*limit=*/4096));
  EXPECT_EQ(capped.size(), 4096u);
  auto warnings = LogCapture::instance().take_messages("pdfweave::object", Level::kWarn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "decoded stream exceeds the limit of 4096 bytes");
  EXPECT_EQ(filters::lzw_decode(lzw_encode(std::string(10000, 'a'), true), true, 100).bytes.size(),
            100u);
}

// On success Filter and DecodeParms go, because they no longer describe the content, Length
// becomes the 10 bytes of "plain text", and unrelated entries such as Extra stay. If a filter
// cannot be undone, content and dictionary must both stay as they were, or the data could no
// longer be matched to its filter.
TEST(Decompress, ReplacesContentOnlyOnSuccess) {
  Stream ok(dict_of({{"Filter", Object::name("FlateDecode")},
                     {"DecodeParms", Object(Dictionary())},
                     {"Extra", Object::integer(1)}}),
            deflate("plain text"));
  ok.decompress();
  EXPECT_EQ(ok.content, "plain text");
  EXPECT_EQ(ok.dict.debug_string(), "<</Extra 1/Length 10>>");

  Stream unsupported(dict_of({{"Filter", Object::name("DCTDecode")}}), "jpeg");
  Dictionary before = unsupported.dict;
  unsupported.decompress();
  EXPECT_EQ(unsupported.content, "jpeg");
  EXPECT_TRUE(unsupported.dict == before);
}

// params is passed by pointer to decompress_predictor as a stream's DecodeParms would be. The
// error text is compared only when output is absent.
struct PredictorCase {
  const char* name;
  Dictionary params;
  std::string input;
  std::optional<std::string> output;  // none: fails
  const char* error = "";
};

// Colors and BitsPerComponent are left out unless given, so the rows that omit them also test the
// defaults of one color and 8 bits.
Dictionary png(std::int64_t predictor, std::int64_t columns,
               std::optional<std::int64_t> colors = {}, std::optional<std::int64_t> bits = {}) {
  Dictionary d =
      dict_of({{"Predictor", Object::integer(predictor)}, {"Columns", Object::integer(columns)}});
  if (colors) d.set("Colors", Object::integer(*colors));
  if (bits) d.set("BitsPerComponent", Object::integer(*bits));
  return d;
}

class Predictor : public ::testing::TestWithParam<PredictorCase> {};

TEST_P(Predictor, UndoesRows) {
  auto got = Stream::decompress_predictor(GetParam().input, &GetParam().params);
  if (GetParam().output) {
    ASSERT_OK(got);
    EXPECT_EQ(*got, *GetParam().output);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::IO);
    EXPECT_EQ(got.error().to_string(), GetParam().error);
  }
}

// Each row starts with a byte for its filter type, which decides over the Predictor value: with
// Predictor 10 a row of type 1 still adds the left neighbour, 5 and 5 + 3 = 8. For Average, 2 + (0
// + 10) / 2 = 7, then 2 + (7 + 20) / 2 = 15, rounding the half down. For Paeth both bytes take the
// value above: 1 + 10 = 11 and 1 + 20 = 21. Pixels of 1 bit count as a byte each, so 8 columns
// need 8 bytes. The huge rows must fail by arithmetic or for lack of input, before a buffer of
// that size is made.
INSTANTIATE_TEST_SUITE_P(
    Rows, Predictor,
    ::testing::Values(
        PredictorCase{"UpRows", png(12, 4), bytes({2, 1, 2, 3, 4, 2, 1, 1, 1, 1}),
                      bytes({1, 2, 3, 4, 2, 3, 4, 5})},
        PredictorCase{"ShortLastRow", png(12, 4), bytes({2, 1, 2, 3, 4, 2, 1}), std::nullopt,
                      "failed to fill whole buffer"},
        PredictorCase{"TiffPredictorLeavesBytes", png(2, 4), bytes({9, 9, 9}), bytes({9, 9, 9})},
        PredictorCase{"TypeFromDataNotFromPredictor", png(10, 2), bytes({1, 5, 3}), bytes({5, 8})},
        PredictorCase{"SubUsesBytesPerPixel", png(15, 2, 3, 8), bytes({1, 1, 2, 3, 10, 20, 30}),
                      bytes({1, 2, 3, 11, 22, 33})},
        PredictorCase{"SmallBitsCountAsEight", png(12, 8, 1, 1), bytes({0, 1, 2, 3, 4, 5, 6, 7, 8}),
                      bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        PredictorCase{"Average", png(13, 2), bytes({0, 10, 20, 3, 2, 2}), bytes({10, 20, 7, 15})},
        PredictorCase{"Paeth", png(14, 2), bytes({0, 10, 20, 4, 1, 1}), bytes({10, 20, 11, 21})},
        PredictorCase{"InvalidFilterType", png(12, 1), bytes({5, 1}), std::nullopt,
                      "invalid PNG filter type (5)"},
        PredictorCase{"EmptyInput", png(12, 4), "", std::string()},
        PredictorCase{"OverflowingRowIsAnError",
                      png(12, std::int64_t{1} << 62, std::int64_t{1} << 20, 64), bytes({0, 1}),
                      std::nullopt, "PNG predictor row length overflows"},
        PredictorCase{"HugeRowIsNotAllocated", png(12, std::int64_t{1} << 40), bytes({0, 1, 2}),
                      std::nullopt, "failed to fill whole buffer"}),
    [](const auto& info) { return info.param.name; });

// With the parameters in an array the row comes back with its type byte 2 still in front. With the
// same parameters as a plain dictionary, that byte goes and the row above counts as zeros, so 1 2
// 3 4 remain.
TEST(Predictor, ArrayOfParametersMeansNoPredictor) {
  Stream s(dict_of({{"Filter", Object::name("FlateDecode")},
                    {"DecodeParms", Object(Array{Object(png(12, 4))})}}),
           deflate(bytes({2, 1, 2, 3, 4})));
  EXPECT_EQ(*s.decompressed_content(), bytes({2, 1, 2, 3, 4}));
  Stream with(
      dict_of({{"Filter", Object::name("FlateDecode")}, {"DecodeParms", Object(png(12, 4))}}),
      deflate(bytes({2, 1, 2, 3, 4})));
  EXPECT_EQ(*with.decompressed_content(), bytes({1, 2, 3, 4}));
}

}  // namespace
}  // namespace pdfweave
