/*
 * Loads small PDF files built in memory and checks what the loader keeps, repairs, reports or
 * refuses. Helpers assemble the bytes with PdfWriter, and some tests change its recorded offsets
 * before the table is written, so that the table disagrees with the objects. The bytes then go
 * through load, and the tests compare the resulting objects, trailer, reference table and
 * diagnostics. Edits made to text in front of a table keep its length, because startxref and the
 * table hold absolute byte offsets. The cross-reference stream, object stream and substring search
 * tests skip the loader and call the decoding functions directly.
 */
#include "pdfweave/reader.hpp"

#include <gtest/gtest.h>

#include "pdfweave/object_stream.hpp"
#include "pdfweave/parser_aux.hpp"
#include "pdfweave/tests/test_documents.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace pdfweave {
namespace {

using diagnostics::Severity;
using error::XrefError;
using platform::log::Level;
using testing::diagnostic_texts;
using testing::LogCapture;
using testing::PdfWriter;

// One row of a cross-reference stream. The type decides what the other two mean: type 1 holds a
// byte offset and a generation, type 2 the number of the containing object stream and the index
// within it, and type 0 marks a free object.
struct XrefRow {
  int type;
  std::uint32_t second;
  std::uint32_t third;
};

// Bytes of a cross-reference stream's rows with field widths 1, 4 and 2.
std::string rows(std::initializer_list<XrefRow> list) {
  std::string out;
  for (const XrefRow& r : list) {
    out.push_back(static_cast<char>(r.type));
    // Fields are stored high byte first, so a second of 256 becomes 00 00 01 00.
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>(r.second >> shift));
    // Two bytes hold the low 16 bits of third; 65535 becomes FF FF.
    out.push_back(static_cast<char>(r.third >> 8));
    out.push_back(static_cast<char>(r.third));
  }
  return out;
}

// Ends a file whose newest section is a cross-reference stream: the offset is then that of the
// stream object, and there is no xref keyword or separate trailer.
std::string tail(std::size_t xref_offset) {
  return fmt::format("startxref\n{}\n%%EOF\n", xref_offset);
}

Result<Document> load(const std::string& bytes) { return Document::load_mem(bytes); }

// The valid file that many cases below damage in one place. Its version differs from the 1.4 of a
// default Document, so a version check shows that the header was read.
std::string minimal() {
  PdfWriter b("1.6");
  b.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.put(3, "<< /Type /Page /Parent 2 0 R >>");
  b.finish("/Root 1 0 R /Info << /Producer (test) >>");
  return b.bytes;
}

TEST(Reader, LoadsAMinimalDocument) {
  std::string file = minimal();
  ASSERT_OK_AND_ASSIGN(Document doc, load(file));
  EXPECT_EQ(doc.version, "1.6");
  EXPECT_EQ(doc.max_id, 3u);
  // The size counts object 0 as well, so it is one more than max_id.
  EXPECT_EQ(doc.reference_table.size, 4u);
  // The first "xref\n" is the table's own keyword, since the one inside "startxref\n" comes after
  // it.
  EXPECT_EQ(doc.xref_start, file.find("xref\n"));
  EXPECT_EQ(doc.objects.size(), 3u);
  EXPECT_EQ(doc.trailer.debug_string(), "<</Size 4/Root 1 0 R/Info <</Producer (test)>>>>");
  EXPECT_EQ(doc.get_pages().size(), 1u);
}

TEST(Reader, LoadsFromAPathAndAnOpenFile) {
  platform::testing::TempDir dir;
  std::string file = minimal();
  {
    std::FILE* f = std::fopen((dir / "a.pdf").c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    // Closing flushes the buffered bytes to disk; the loads below would otherwise risk seeing an
    // incomplete file.
    std::fclose(f);
  }
  ASSERT_OK_AND_ASSIGN(Document from_path, Document::load(dir / "a.pdf"));
  EXPECT_EQ(from_path.objects.size(), 3u);
  std::FILE* f = std::fopen((dir / "a.pdf").c_str(), "rb");
  ASSERT_OK_AND_ASSIGN(Document from_file, Document::load_internal(f));
  // The handle is still open after load_internal and the caller closes it.
  std::fclose(f);
  EXPECT_EQ(from_file.objects.size(), 3u);
  auto missing = Document::load(dir / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::IO);
  EXPECT_NE(missing.error().to_string().find("No such file"), std::string::npos);
  const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_OK(Document::load_mem(std::span<const std::uint8_t>(data, file.size())));
}

// A file that must fail to load and the error expected. An empty xref means that only the kind is
// compared.
struct SkeletonCase {
  const char* name;
  std::string file;
  ErrorKind kind;
  std::optional<XrefError> xref = {};
};

class Skeleton : public ::testing::TestWithParam<SkeletonCase> {};

TEST_P(Skeleton, FailsTheLoad) {
  auto doc = load(GetParam().file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), GetParam().kind) << doc.error().to_string();
  if (GetParam().xref) { EXPECT_EQ(doc.error().xref_error(), *GetParam().xref); }
}

// Pastes prev into the trailer as text, so a case can give a value that is negative, past the end
// or not an integer.
std::string with_prev(const std::string& prev) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  b.finish("/Root 1 0 R /Prev " + prev);
  return b.bytes;
}

// Files that hold no object to recover fail as their skeleton does.
INSTANTIATE_TEST_SUITE_P(
    Files, Skeleton,
    ::testing::Values(
        SkeletonCase{"NoHeader", "%PDX-1.4\n" + minimal().substr(9), ErrorKind::Header},
        SkeletonCase{"TinyFile", "%PDF-1.4\n%%EOF\n", ErrorKind::Xref, XrefError::Start},
        SkeletonCase{"StartxrefPastTheEnd",
                     "%PDF-1.4\n" + std::string(40, ' ') + "\nstartxref\n99999\n%%EOF\n",
                     ErrorKind::Xref, XrefError::Start},
        SkeletonCase{"NoSectionAtStartxref",
                     "%PDF-1.4\n" + std::string(40, 'x') + "\nstartxref\n3\n%%EOF\n",
                     ErrorKind::Trailer}),
    [](const auto& info) { return info.param.name; });

// A damaged file that still holds a catalog which scanning can find.
struct RebuiltCase {
  const char* name;
  std::string file;
};

class Rebuilt : public ::testing::TestWithParam<RebuiltCase> {};

// A file whose startxref, table or trailer cannot be used is read by scanning it for objects and
// trailers, with a warning that says so.
TEST_P(Rebuilt, FindsTheObjectsByScanning) {
  // Success alone would not show which path was taken, so the test also looks for the warning.
  // Other diagnostics may be present; one matching text is enough.
  ASSERT_OK_AND_ASSIGN(Document doc, load(GetParam().file));
  ASSERT_OK_AND_ASSIGN(const Dictionary* catalog, doc.catalog());
  EXPECT_TRUE(catalog->type_is("Catalog"));
  bool warned = false;
  for (const auto& d : doc.diagnostics.entries())
    warned = warned || d.text.find("rebuilt by scanning") != std::string::npos;
  EXPECT_TRUE(warned);
}

// Makes startxref point 7 bytes before the table. The 10 added to the position is the length of
// "startxref\n", which puts at on the first digit. The number lies behind the objects and the
// table, so a change in its digit count moves none of them.
std::string shifted_startxref() {
  std::string f = minimal();
  std::size_t at = f.rfind("startxref\n") + 10;
  std::size_t end = f.find('\n', at);
  f.replace(at, end - at, std::to_string(std::stoul(f.substr(at, end - at)) - 7));
  return f;
}

// Leaves neither a table nor a Root to follow, so the catalog has to be recognised among the
// scanned objects themselves. Both replacements keep the length, 4 characters for 4 and 11 for 11.
std::string without_trailer_root() {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.put(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string f = b.build(1);
  f.replace(f.find("xref"), 4, "xxxx");  // no table, and the trailer's Root is gone too
  f.replace(f.find("/Root 1 0 R"), 11, "           ");
  return f;
}

// The cases break different links of the chain. Some spoil the way to the table: 600 spaces after
// the end marker, a space instead of the line break after startxref, or a last marker more than 25
// bytes from its startxref. Others have a good newest section whose integer Prev cannot be
// followed: -1, 100000 in a much shorter file, or 3, which lies in the header.
INSTANTIATE_TEST_SUITE_P(
    Files, Rebuilt,
    ::testing::Values(RebuiltCase{"EndMarkerTooEarly", minimal() + std::string(600, ' ')},
                      RebuiltCase{"StartxrefFollowedBySpace",
                                  [] {
                                    std::string f = minimal();
                                    f.replace(f.rfind("startxref\n"), 10, "startxref ");
                                    return f;
                                  }()},
                      RebuiltCase{"StartxrefSomeBytesOff", shifted_startxref()},
                      RebuiltCase{"LaterEndMarkerTooFarFromStartxref",
                                  minimal() + "%%EOF" + std::string(30, ' ') + "%%EOF\n"},
                      RebuiltCase{"NegativePrev", with_prev("-1")},
                      RebuiltCase{"PrevPastTheEnd", with_prev("100000")},
                      RebuiltCase{"PrevAtGarbage", with_prev("3")},
                      RebuiltCase{"NoTrailerFindsTheCatalog", without_trailer_root()}),
    [](const auto& info) { return info.param.name; });

// Here the table itself is readable and one entry is wrong, so the object is repaired and the
// warning names a wrong offset.
TEST(Reader, WrongTableOffsetsAreRepairedByScanning) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.put(2, "<< /Type /Pages /Kids [] /Count 0 /Tag (found) >>");
  b.offsets[2].first += 40;  // the table points into the middle of nowhere
  b.raw(std::string(60, ' ') + "\n");
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.build(1)));
  ASSERT_OK_AND_ASSIGN(const Object* pages, doc.get_object({2, 0}));
  // The Tag value shows that the object's real dictionary was found, not merely something under
  // its number.
  EXPECT_EQ(pages->if_dict()->find("Tag")->debug_string(), "(found)");
  bool warned = false;
  for (const auto& d : doc.diagnostics.entries()) {
    // A repaired object must not be reported as an error as well.
    EXPECT_NE(d.severity, diagnostics::Severity::kError) << d.text;
    warned = warned || d.text.find("wrong offset") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

// With a three-digit table offset the startxref keyword begins 20 bytes before the second marker:
// 10 for the keyword and its line break, 4 for the number and its line break, and 6 for the first
// marker.
TEST(Reader, LaterEndMarkerIsUsed) {
  // A second marker right after the first is found; its startxref lies within 25 bytes.
  ASSERT_OK(load(minimal() + "%%EOF\n"));
}

// A Prev that is not an integer counts as no Prev at all, unlike -1 or 100000, which send the load
// to scanning. The key is also gone from the trailer.
TEST(Reader, RealPrevEndsTheChainSilently) {
  ASSERT_OK_AND_ASSIGN(Document doc, load(with_prev("12.5")));
  EXPECT_FALSE(doc.trailer.has("Prev"));
}

TEST(Reader, IncrementalUpdateWinsAndPrevLoopsEnd) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.put(2, "<< /Type /Pages /Kids [] /Count 0 /Tag (old) >>");
  // The Pad string reserves 17 characters in the older trailer, which the second half of the test
  // overwrites with a Prev entry once the newer offset is known.
  std::size_t first = b.finish("/Root 1 0 R /Pad (          )");
  b.put(2, "<< /Type /Pages /Kids [] /Count 0 /Tag (new) >>");
  b.put(3, "(added)");
  std::size_t second = b.finish(fmt::format("/Root 1 0 R /Prev {}", first));
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.bytes));
  EXPECT_EQ(doc.get_object({2, 0}).value()->debug_string(),
            "<</Type /Pages/Kids []/Count 0/Tag (new)>>");
  // Objects 1, 2 and 3: the two versions of object 2 count once.
  EXPECT_EQ(doc.objects.size(), 3u);
  EXPECT_EQ(doc.xref_start, second);

  // A section whose Prev points back at the newest one.
  std::string looped = b.bytes;
  std::string prev = fmt::format("/Prev {}", second);
  // Padding to 17 characters keeps the second section at its offset: "/Prev " with a three-digit
  // number takes 9, followed by 8 spaces. A different length would make startxref and both Prev
  // values wrong.
  looped.replace(looped.find("/Pad (          )"), 17, prev + std::string(17 - prev.size(), ' '));
  ASSERT_OK_AND_ASSIGN(Document loop, load(looped));
  // The load has to notice that a section was already visited; following Prev blindly would go
  // round between the two sections without end.
  EXPECT_EQ(loop.objects.size(), 3u);
}

// Covers three uses of XRefStm: with a valid Prev it is followed, without Prev it is left alone,
// and a negative value beside a Prev makes the load fall back to scanning.
TEST(Reader, XRefStmIsReadOnlyWithPrev) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  b.put(6, "(hybrid)");
  // The offset is saved first because the entry is erased below, before the table is written.
  auto six = static_cast<std::uint32_t>(b.offsets[6].first);
  std::size_t stm_offset =
      b.put_stream(5, "/Type /XRef /Size 7 /W [1 4 2] /Index [6 1]", rows({{1, six, 0}}));
  b.offsets.erase(6);  // only the cross-reference stream knows object 6
  std::size_t older = b.finish("/Root 1 0 R");
  // The newest section adds nothing about object 6 itself, so finding the object proves that the
  // stream at stm_offset was read.
  b.finish(fmt::format("/Root 1 0 R /Prev {} /XRefStm {}", older, stm_offset));
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.bytes));
  EXPECT_EQ(doc.get_object({6, 0}).value()->debug_string(), "(hybrid)");
  EXPECT_FALSE(doc.trailer.has("XRefStm"));
  EXPECT_FALSE(doc.trailer.has("Prev"));

  PdfWriter alone;
  alone.put(1, "<< /Type /Catalog >>");
  // Offset 5 lies inside the header line, where no stream can start. The load succeeds and the key
  // stays in the trailer, so it was not followed.
  alone.finish("/Root 1 0 R /XRefStm 5");
  ASSERT_OK_AND_ASSIGN(Document kept, load(alone.bytes));
  EXPECT_EQ(*kept.trailer.find("XRefStm")->as_i64(), 5);

  PdfWriter bad;
  bad.put(1, "<< /Type /Catalog >>");
  std::size_t prev = bad.finish("/Root 1 0 R");
  bad.finish(fmt::format("/Root 1 0 R /Prev {} /XRefStm -3", prev));
  ASSERT_OK_AND_ASSIGN(Document rebuilt, load(bad.bytes));  // by scanning the file
  EXPECT_TRUE(rebuilt.catalog().has_value());
}

TEST(Reader, SizeIsCorrectedWithOneWarning) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  b.put(9, "null");
  // The highest number in use is 9, so the correct size is 9 + 1 = 10. Objects 2 to 8 do not
  // exist, which does not lower it.
  b.finish("/Root 1 0 R", /*size=*/5);
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.bytes));
  EXPECT_EQ(doc.reference_table.size, 10u);
  EXPECT_EQ(doc.max_id, 9u);
  EXPECT_EQ(
      diagnostic_texts(doc, "pdfweave::reader", Severity::kWarning),
      std::vector<std::string>{"Size entry of trailer dictionary is 5, correct value is 10."});

  PdfWriter empty;
  // The opposite case: Size 3 is too large for a table that holds just entry 0, and is lowered to
  // 1. The text stops after startxref because the table's offset is looked up in the finished part
  // and appended next.
  empty.raw("xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 >>\nstartxref\n");
  std::string file = empty.bytes;
  file.replace(file.size(), 0, fmt::format("{}\n%%EOF\n", file.find("xref")));
  ASSERT_OK_AND_ASSIGN(Document none, load(file));
  EXPECT_EQ(none.reference_table.size, 1u);
  EXPECT_EQ(none.max_id, 0u);
  EXPECT_EQ(diagnostic_texts(none, "pdfweave::reader", Severity::kWarning).size(), 1u);
}

// Objects 2 and 3 are intact but misplaced by the table. Object 4 is placed correctly, but its
// string has no closing parenthesis anywhere after it, so searching the file cannot help.
TEST(Reader, BrokenObjectsAreRecordedAndLeftOut) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  b.put(2, "(two)");
  b.put(3, "(three)");
  b.put(4, "<< /Broken (unclosed >>");
  b.offsets[2].first -= 1;       // one byte before the object's number
  b.offsets[3].first = 1000000;  // past the end
  std::size_t four = b.offsets[4].first;
  b.finish();
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.bytes));
  // Objects the table misplaces are found where the file holds them; one that does not parse
  // there either is left out and recorded with its number and offset.
  EXPECT_EQ(doc.objects.size(), 3u);
  EXPECT_EQ(doc.get_object({3, 0}).value()->debug_string(), "(three)");
  // The doubled braces are fmt's escape for single ones, so the expected text reads "Parse {
  // offset: N }". The list has one element: the repaired objects 2 and 3 add no error.
  EXPECT_EQ(
      diagnostic_texts(doc, "pdfweave::reader", Severity::kError),
      (std::vector<std::string>{fmt::format("Object load error: Parse {{ offset: {} }}", four)}));
  for (const auto& entry : doc.diagnostics.entries()) {
    if (entry.severity != Severity::kError) continue;
    EXPECT_EQ(entry.object, (ObjectId{4, 0}));
    EXPECT_EQ(entry.offset, four);
  }
}

// The number written in front of "obj" decides the key an object is stored under, not the table
// entry that led to it.
TEST(Reader, ObjectIdComesFromTheFile) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  b.put(7, "(seven)");
  b.offsets[2] = b.offsets[7];  // entry 2 points at object 7
  b.offsets.erase(7);
  b.finish();
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.bytes));
  EXPECT_TRUE(doc.objects.contains(ObjectId{7, 0}));
  EXPECT_FALSE(doc.objects.contains(ObjectId{2, 0}));
}

// The length is kept as text because several of the values do not fit any built-in integer type.
struct AbsurdLengthCase {
  const char* name;
  const char* length;
};

class AbsurdLength : public ::testing::TestWithParam<AbsurdLengthCase> {};

// A Length no file can hold (past 64-bit integers, or past floats) keeps its stream, whose data
// is found by its "endstream".
TEST_P(AbsurdLength, StreamDataRunsToEndstream) {
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  // The filter name is never decoded here: loading keeps the stored bytes and the dictionary, as
  // the last two checks confirm.
  b.put(2, std::string("<< /Length ") + GetParam().length +
               " /Filter /None >>\nstream\nBT (data) Tj ET\nendstream");
  b.finish();
  ASSERT_OK_AND_ASSIGN(Document doc, load(b.bytes));
  ASSERT_TRUE(doc.objects.contains(ObjectId{2, 0}));
  const Stream* stream = doc.objects.at(ObjectId{2, 0}).if_stream();
  ASSERT_NE(stream, nullptr) << doc.objects.at(ObjectId{2, 0}).debug_string();
  // The line break before "endstream" does not belong to the data.
  EXPECT_EQ(stream->content, "BT (data) Tj ET");
  EXPECT_TRUE(stream->dict.has("Filter"));
}

// The values cross different limits. 9223372036854775807 still fits a signed 64-bit integer, but
// adding the data's position to it would overflow. The next one no longer fits signed, the third
// not even unsigned, and the fourth exceeds a 32-bit float's maximum of about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AbsurdLength,
    ::testing::Values(AbsurdLengthCase{"LargestInteger", "9223372036854775807"},
                      AbsurdLengthCase{"TwoToThe63", "9223372036854775808"},
                      AbsurdLengthCase{"TwoToThe64", "18446744073709551616"},
                      AbsurdLengthCase{"TenToThe40", "10000000000000000000000000000000000000000"},
                      AbsurdLengthCase{"HugeNegative", "-99999999999999999999"}),
    [](const auto& info) { return info.param.name; });

// A document whose objects 4 and 5 live in an object stream (object 3), with object 4 also
// stored directly.
std::string with_object_stream() {
  std::string members = "(packed four) 40 ";
  // Pairs of object number and offset, counted from First. "(packed four)" takes 13 characters and
  // a space follows, so the 40 of object 5 starts at 14. First is the length of this index, 9.
  std::string index = "4 0 5 14 ";
  PdfWriter b;
  b.put(1, "<< /Type /Catalog >>");
  b.put(4, "(direct four)");
  b.put_stream(3, fmt::format("/Type /ObjStm /N 2 /First {}", index.size()), index + members);
  // A directly stored stream whose length is object 5, found only inside the object stream.
  b.put(6, "<< /Length 5 0 R >>\nstream\n" + std::string(40, 'D') + "\nendstream");
  std::size_t table = b.bytes.size();
  // Without an Index key the rows describe objects 0 to 7 in order, so a row's position is its
  // object number. The row for object 4 names its direct copy, and {2, 3, 1} places object 5 in
  // stream 3 at index 1.
  std::string xref_rows = rows({{0, 0, 65535},
                                {1, static_cast<std::uint32_t>(b.offsets[1].first), 0},
                                {0, 0, 0},
                                {1, static_cast<std::uint32_t>(b.offsets[3].first), 0},
                                {1, static_cast<std::uint32_t>(b.offsets[4].first), 0},
                                {2, 3, 1},
                                {1, static_cast<std::uint32_t>(b.offsets[6].first), 0},
                                {7, 99, 99}});
  b.put_stream(8, "/Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R", xref_rows);
  b.raw(tail(b.offsets[8].first));
  (void)table;
  return b.bytes;
}

TEST(Reader, ObjectStreamsAndCrossReferenceStreams) {
  ASSERT_OK_AND_ASSIGN(Document doc, load(with_object_stream()));
  // The packed copy of object 4 must not replace the one the table points to.
  EXPECT_EQ(doc.get_object({4, 0}).value()->debug_string(), "(direct four)");
  EXPECT_EQ(*doc.get_object({5, 0}).value()->as_i64(), 40);
  const Stream* late = doc.get_object({6, 0}).value()->if_stream();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->content, std::string(40, 'D'));
  // The reference 5 0 R has been replaced by the number it leads to, which is known only after the
  // object stream has been unpacked.
  EXPECT_EQ(*late->dict.find("Length")->as_i64(), 40);
  // The type-7 row is dropped; the trailer is the stream's dictionary without its table keys.
  EXPECT_EQ(doc.trailer.debug_string(), "<</Type /XRef/Size 8/Root 1 0 R>>");
  // Objects 1, 3, 4, 5 and 6. The free rows 0 and 2 are not counted, and object 8 has no row.
  EXPECT_EQ(doc.reference_table.entries.size(), 5u);
  const Stream* container = doc.get_object({3, 0}).value()->if_stream();
  EXPECT_FALSE(container->dict.has("Filter"));
}

TEST(XrefStream, RowsFieldsAndErrors) {
  Dictionary d;
  d.set("Size", Object::integer(3));
  d.set("W", Object(Array{Object::integer(1), Object::integer(2), Object::integer(1)}));
  d.set("Index", Object(Array{Object::integer(0), Object::integer(3)}));
  // Each row takes 1 + 2 + 1 = 4 bytes, so three rows need 12. With 8 the third row has no data,
  // and the decoder must fail instead of returning two rows.
  Stream short_data(d, std::string(8, '\x01'));
  auto failed = parser_aux::decode_xref_stream(short_data);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "failed to fill whole buffer");

  // W of 0 for the type gives type 1; a wide field keeps its low 32 bits; odd Index is ignored.
  Dictionary wide;
  wide.set("Size", Object::integer(10));
  wide.set("W", Object(Array{Object::integer(0), Object::integer(5), Object::integer(0)}));
  wide.set("Index", Object(Array{Object::integer(7), Object::integer(1), Object::integer(9)}));
  // The five bytes read as 0x0100000100, which is 256 once cut to 32 bits. The explicit length is
  // needed because the data contains zero bytes. The Index gives one row for object 7, and the
  // lone 9 has no count to go with it.
  Stream s(wide, std::string("\x01\x00\x00\x01\x00", 5));
  ASSERT_OK_AND_ASSIGN(auto section, parser_aux::decode_xref_stream(s));
  EXPECT_EQ(std::get<xref::Normal>(*section.first.get(7)), (xref::Normal{256, 0}));

  Dictionary no_w;
  no_w.set("Size", Object::integer(1));
  Stream bad(no_w, "");
  EXPECT_EQ(parser_aux::decode_xref_stream(bad).error().xref_error(), XrefError::Parse);
  Dictionary negative = wide;
  negative.set("W", Object(Array{Object::integer(1), Object::integer(-1), Object::integer(1)}));
  Stream neg(negative, "");
  EXPECT_EQ(parser_aux::decode_xref_stream(neg).error().xref_error(), XrefError::Parse);
}

// Rows of zero bytes use up no data, so running out of input can never end the loop; with a count
// of INT64_MAX the decoder has to refuse the widths or the count up front.
TEST(XrefStream, ZeroWidthRowsCannotRunForever) {
  Dictionary d;
  d.set("Size", Object::integer(5));
  d.set("W", Object(Array{Object::integer(0), Object::integer(0), Object::integer(0)}));
  d.set("Index", Object(Array{Object::integer(0), Object::integer(INT64_MAX)}));
  Stream s(d, "");
  auto result = parser_aux::decode_xref_stream(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().xref_error(), XrefError::Parse);
}

TEST(ObjectStream, PairsOffsetsAndErrors) {
  // N is 4 for every stream made here, although none holds four complete pairs, so the checks also
  // show that N is not relied on for the number of members.
  auto make = [](const std::string& content, std::optional<std::int64_t> first) {
    Stream s;
    if (first) s.dict.set("First", Object::integer(*first));
    s.dict.set("N", Object::integer(4));
    s.content = content;
    return s;
  };
  std::string index = "10 0 11 5 12 9 13";
  // First is 18, just past the index and one space. From there (a) is at 0, (b) at 5 and (c) at 9.
  // Number 13 has no offset and is dropped, although (d) is there.
  Stream seven = make(index + " (a)  (b) (c) (d)", static_cast<std::int64_t>(index.size() + 1));
  ASSERT_OK_AND_ASSIGN(auto members, object_stream::ObjectStream::from_stream(seven));
  ASSERT_EQ(members.objects.size(), 3u);
  EXPECT_EQ(members.objects.at({11, 0}).debug_string(), "(b)");
  EXPECT_FALSE(members.objects.contains({13, 0}));

  // The index and its line break take 13 characters, and the strings start at 0, 4 and 8. Number 1
  // is listed twice and the later entry wins; "+2" is read as 2.
  Stream repeated = make("1 0 1 4 +2 8\n(x) (y) (z)", 13);
  ASSERT_OK_AND_ASSIGN(auto later, object_stream::ObjectStream::from_stream(repeated));
  EXPECT_EQ(later.objects.at({1, 0}).debug_string(), "(y)");
  EXPECT_EQ(later.objects.at({2, 0}).debug_string(), "(z)");

  Stream no_first = make("1 0 x", std::nullopt);
  EXPECT_ERROR_CODE(object_stream::ObjectStream::from_stream(no_first), ErrorKind::DictKey);
  // First lies beyond the 3 bytes of content, and the error names it.
  Stream short_content = make("1 0", 10);
  auto offset = object_stream::ObjectStream::from_stream(short_content);
  ASSERT_FALSE(offset);
  EXPECT_EQ(offset.error().to_string(), "Invalid file offset: 10");
  Stream invalid = make("1 \xFF 0 (x)", 5);
  EXPECT_ERROR_CODE(object_stream::ObjectStream::from_stream(invalid), ErrorKind::UTF8);
  // With no content a missing First is no error, unlike in no_first above.
  Stream empty = make("", std::nullopt);
  ASSERT_OK_AND_ASSIGN(auto none, object_stream::ObjectStream::from_stream(empty));
  EXPECT_TRUE(none.objects.empty());
}

// The last match wins, even when matches could overlap, and the search ignores text before start:
// from 4, "bcab" holds no "abc". A start equal to the text's length finds nothing.
TEST(Reader, SearchSubstringFindsTheLastOccurrenceFromStart) {
  using reader::Reader;
  EXPECT_EQ(Reader::search_substring("abcabcab", "abc", 0), 3u);
  EXPECT_EQ(Reader::search_substring("abcabcab", "abc", 4), std::nullopt);
  EXPECT_EQ(Reader::search_substring("aaab", "aab", 0), 1u);
  EXPECT_EQ(Reader::search_substring("abc", "abc", 3), std::nullopt);
}

TEST(Reader, NestedStreamsCannotMultiplyMemory) {
  // Each stream's data holds the next stream object, so their lengths add up to many times
  // the file's size; loading copies no more than its budget.
  const int count = 100;
  std::string inner(100000, 'y');
  // Indexed by object number, so slot 0 stays unused.
  std::vector<std::size_t> prefix_sizes(count + 1);
  // Built from the innermost stream outwards, since a prefix needs the length of all it encloses.
  // Every one of the 100 lengths is at least 100000, over 10 million bytes in sum, in a file only
  // slightly larger than 100000 bytes.
  for (int i = count; i >= 1; --i) {
    std::string prefix = fmt::format("{} 0 obj <</Length {}>> stream\n", i, inner.size());
    prefix_sizes[i] = prefix.size();
    inner = prefix + inner + "\nendstream\nendobj\n";
  }
  std::string file = "%PDF-1.4\n" + inner;
  std::size_t xref = file.size();
  file += fmt::format("xref\n0 {}\n0000000000 65535 f \n", count + 1);
  // Object 1 follows the 9-byte header. Each further object starts where the data of the one
  // around it starts, one prefix later.
  std::size_t offset = 9;
  for (int i = 1; i <= count; ++i) {
    file += fmt::format("{:010} 00000 n \n", offset);
    offset += prefix_sizes[i];
  }
  file += fmt::format("trailer\n<< /Size {} >>\nstartxref\n{}\n%%EOF\n", count + 1, xref);
  auto doc = load(file);
  // Exceeding the budget fails the whole load; it is not recorded as a diagnostic with the object
  // left out.
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().to_string(),
            fmt::format("stream contents of this {}-byte file exceed its budget of {} bytes",
                        file.size(), limits::copy_budget_for(file.size())));
}

}  // namespace
}  // namespace pdfweave
