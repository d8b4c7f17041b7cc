#include "pdfweave/stream_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pdfweave/content.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "pdfweave/tests/test_documents.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

using testing::deflate;

std::string read_all(StreamReader& reader, std::size_t piece) {
  std::string out;
  while (reader.read(out, piece)) {
  }
  return out;
}

std::string sample(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

struct ReaderCase {
  const char* name;
  Dictionary dict;
  std::string content;
};

class StreamReaderPieces : public ::testing::TestWithParam<ReaderCase> {};

// Read a piece at a time, a stream gives what decoding it whole gives, warning included.
TEST_P(StreamReaderPieces, GiveWhatDecodeGives) {
  Stream stream(GetParam().dict, GetParam().content);
  DecodedContent whole{stream.content, std::nullopt};  // a stream without filters is as stored
  if (stream.dict.has("Filter")) {
    ASSERT_OK_AND_ASSIGN(whole, stream.decode(50000));
  }
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    ASSERT_OK_AND_ASSIGN(auto reader, StreamReader::open(stream, 50000));
    EXPECT_EQ(read_all(*reader, piece), whole.bytes) << piece;
    EXPECT_EQ(reader->warning().has_value(), whole.warning.has_value()) << piece;
  }
}

Dictionary filter(const char* name) {
  Dictionary d;
  d.set("Filter", Object::name(name));
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamReaderPieces,
    ::testing::Values(
        ReaderCase{"Flate", filter("FlateDecode"), deflate(sample(20000))},
        ReaderCase{"FlatePastTheLimit", filter("FlateDecode"), deflate(sample(80000))},
        ReaderCase{"FlateTruncated", filter("FlateDecode"), deflate(sample(20000)).substr(0, 300)},
        ReaderCase{"FlateCorrupt", filter("FlateDecode"), "\x78\x9c not deflate"},
        ReaderCase{"Unfiltered", Dictionary(), sample(3000)},
        ReaderCase{"AsciiHexDecodedWhole", filter("ASCIIHexDecode"), "48656C6C6F>"}),
    [](const auto& info) { return info.param.name; });

TEST(StreamReader, UndecodableStreamsFailToOpen) {
  EXPECT_ERROR_CODE(StreamReader::open(Stream(filter("FooDecode"), "x"), 100), ErrorKind::Type);
  EXPECT_ERROR_CODE(StreamReader::open(Stream(filter("DCTDecode"), "x"), 100), ErrorKind::Type);
}

// Content split into pieces at every place reads as the same operations.
TEST(StreamingOperationReader, ReadsWhatOperationReaderReads) {
  const std::string content =
      "  BT /F1 12 Tf 72 700 Td [(Hel) -20 (lo)] TJ T* (next line) ' % a comment\n"
      "BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI ET 1 0 0 1 5 5 cm q Q (trailing) Tj   ";
  std::vector<std::string> expected;
  content::OperationReader whole(content);
  for (content::Operation op; whole.next(op);) expected.push_back(op.operator_);
  ASSERT_EQ(expected.size(), 14u);
  for (std::size_t piece = 1; piece <= content.size(); ++piece) {
    std::size_t at = 0;
    content::StreamingOperationReader reader([&](std::string& out) {
      if (at >= content.size()) return false;
      out.append(content, at, piece);
      at += piece;
      return true;
    });
    std::vector<std::string> got;
    for (content::Operation op; reader.next(op);) got.push_back(op.operator_);
    EXPECT_EQ(got, expected) << "pieces of " << piece;
  }
}

// "0 0 ... " of `n` zeros.
std::string zeros(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "0 ";
  return out;
}

// Each operation as its operator and the values of its operands when it passed the limit.
template <class Reader>
std::vector<std::pair<std::string, std::uint64_t>> read_over_limit(Reader& reader) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (content::Operation op; reader.next(op);) out.emplace_back(op.operator_, reader.over_limit());
  return out;
}

// A refill that hands out `content` in pieces of `piece` bytes and notes the most it held.
content::StreamingOperationReader::Refill pieces_of(const std::string& content, std::size_t piece,
                                                    std::size_t& largest) {
  return [&content, piece, &largest, at = std::size_t{0}](std::string& out) mutable {
    largest = std::max(largest, out.size());
    if (at >= content.size()) return false;
    out.append(content, at, piece);
    at += piece;
    return true;
  };
}

// An operation past the limit is skipped as OperationReader skips it, wherever the pieces end;
// one below it is not, however often its long array is read again as more of it arrives.
TEST(StreamingOperationReader, SkipsAnOperationPastTheLimitAsOperationReaderDoes) {
  constexpr std::size_t kLimit = limits::kMaxOperationValues;
  for (const std::string& content :
       {"q " + zeros(300000) + "re Q", "q [" + zeros(kLimit) + "] TJ Q",
        "q [" + zeros(200000) + "] TJ Q",
        "/K " + zeros(kLimit) + "<< /A (x ] >>) /B [1 <41> [2]] >> BDC EMC"}) {
    content::OperationReader whole(content);
    auto expected = read_over_limit(whole);
    ASSERT_EQ(expected.size(), content.starts_with("/K") ? 2u : 3u);
    for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}}) {
      std::size_t largest = 0;
      content::StreamingOperationReader reader(pieces_of(content, piece, largest));
      EXPECT_EQ(read_over_limit(reader), expected) << "pieces of " << piece;
    }
  }
}

// An operation of exactly the limit whose array's last piece has not come yet is not taken for
// one past it.
TEST(StreamingOperationReader, AnArrayAtTheLimitCutBeforeItsEndIsKept) {
  const std::string first = "q [" + zeros(limits::kMaxOperationValues - 1);
  const std::string second = "] TJ Q";
  std::size_t calls = 0;
  content::StreamingOperationReader reader([&](std::string& out) {
    if (calls == 2) return false;
    out += calls++ == 0 ? first : second;
    return true;
  });
  content::Operation op;
  ASSERT_TRUE(reader.next(op));
  ASSERT_TRUE(reader.next(op));
  EXPECT_EQ(op.operator_, "TJ");
  EXPECT_EQ(reader.over_limit(), 0u);
  ASSERT_EQ(op.operands.size(), 1u);
  EXPECT_EQ(op.operands[0].if_array()->size(), limits::kMaxOperationValues - 1);
}

// Past the limit an array is counted element by element: what is held is one token, not the
// array, which may be longer than the reader's longest token.
TEST(StreamingOperationReader, CountsALongArrayWithoutHoldingIt) {
  const std::string content = "q [" + zeros(2000000) + "] TJ Q";
  std::size_t largest = 0;
  content::StreamingOperationReader reader(pieces_of(content, 4096, largest),
                                           /*max_token=*/1 << 20);
  EXPECT_EQ(read_over_limit(reader),
            (std::vector<std::pair<std::string, std::uint64_t>>{
                {"q", 0}, {"TJ", 2000001}, {"Q", 0}}));
  EXPECT_FALSE(reader.gave_up());
  EXPECT_LE(largest, std::size_t{2} << 20);
}

struct HeldCase {
  const char* name;
  std::string first;  // the first piece
  char filler;        // what the 100 pieces after it hold
  std::vector<std::string> operators;
  bool held;  // the filler lies inside a token that may end later: it is held, as it must be
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class ReaderReadsOn : public ::testing::TestWithParam<HeldCase> {};

// Space (NUL and form feed included) and stray bytes are read past to the end, whatever their
// length, and never held: a gigabyte hole of a sparse file is read through at the cost of its
// bytes, and the operations after it are read. Only a token that may still end is held.
TEST_P(ReaderReadsOn, HoldingOnlyATokenThatMayEnd) {
  std::size_t pieces = 0;
  std::size_t largest = 0;
  content::StreamingOperationReader reader([&](std::string& out) {
    largest = std::max(largest, out.size());
    if (pieces == 101) return false;
    out += pieces++ == 0 ? GetParam().first : std::string(1000, GetParam().filler);
    return true;
  });
  std::vector<std::string> got;
  for (content::Operation op; reader.next(op);) got.push_back(op.operator_);
  EXPECT_EQ(got, GetParam().operators);
  EXPECT_EQ(pieces, 101u);
  if (GetParam().held) {
    EXPECT_GT(largest, 50000u);
  } else {
    EXPECT_LE(largest, 2000u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ReaderReadsOn,
    ::testing::Values(HeldCase{"NulBytes", "BT ET ", '\0', {"BT", "ET"}, false},
                      HeldCase{"FormFeedAfterAnOperand", "q 1 ", '\x0C', {"q"}, false},
                      HeldCase{"ClosingBracket", "q ", ']', {"q"}, false},
                      HeldCase{"ControlBytesInsideAnOperation", "q 1 ", '\x01', {"q"}, false},
                      HeldCase{"StringThatMayEndLater", "q (", 'x', {"q"}, true},
                      HeldCase{"ArrayThatMayEndLater", "q [", '\0', {"q"}, true}),
    [](const auto& info) { return info.param.name; });

// What follows a long run of space or stray bytes is read.
TEST(StreamingOperationReader, ReadsTheOperationsAfterAHole) {
  std::size_t pieces = 0;
  content::StreamingOperationReader reader([&](std::string& out) {
    ++pieces;
    if (pieces == 1) out += "BT 1 ";
    if (pieces > 1 && pieces < 200) out += std::string(1000, pieces % 2 ? '\0' : '\x01');
    if (pieces == 200) out += "2 Td ET";
    return pieces <= 200;
  });
  std::vector<std::string> got;
  for (content::Operation op; reader.next(op);) got.push_back(op.operator_);
  EXPECT_EQ(got, (std::vector<std::string>{"BT", "Td", "ET"}));
  EXPECT_EQ(reader.skipped(), 99u * 1000u);
}

TEST(StreamingOperationReader, LongSpaceRunsAreNotHeld) {
  std::size_t pieces = 0;
  std::size_t largest = 0;
  content::StreamingOperationReader reader([&](std::string& out) {
    largest = std::max(largest, out.size());
    if (pieces == 1000) return false;
    out += ++pieces == 1 ? std::string("BT ET") + std::string(1000, ' ') : std::string(1000, ' ');
    return true;
  });
  content::Operation op;
  ASSERT_TRUE(reader.next(op));
  ASSERT_TRUE(reader.next(op));
  EXPECT_FALSE(reader.next(op));
  EXPECT_LE(largest, 2000u);
}

}  // namespace
}  // namespace pdfweave
