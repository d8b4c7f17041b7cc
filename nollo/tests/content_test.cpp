/*
 * Stores documents as content rows in a catalogue and reads them back, checking the rows, the
 * status of the owning file and the JSON text of headers and metadata. A document starts as a
 * queued files row; inserting its chunks writes the rows and marks that file as written in one
 * step, or over several slices where only the last one does so. Rows then wait under a status that
 * the readers select by, until a bulk update moves them on. The size and failure tests hold the
 * insert to all or nothing, even when it needs several statements.
 */
#include "nollo/models/content.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/models/files.hpp"
#include "nollo/tests/catalogue_fixture.hpp"

namespace nollo::models::content {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The constraint limits this to types with a name member, so other values in the namespace keep
// GoogleTest's own printing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using datetime::DateTime;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a chunk whose hash is any label the test likes and is not computed from the text. With no
// text given, the text is made from the hash, so different hashes also have different texts.
Content chunk(std::string hash, std::int64_t number, std::string text = "") {
  Content content;
  content.title = "Guide";
  content.header = {"Part 1", "Setup"};
  // Reads hash, so it must come before the line that moves hash into the chunk.
  content.text = text.empty() ? "text of " + hash : std::move(text);
  content.file_name = "guide.md";
  content.hash = std::move(hash);
  // Pages count from 1 and chunks from 0, so chunk 1 is on page "2". The keys are given out of
  // alphabetical order on purpose of the comparison with the stored, sorted form.
  content.metadata = {{"page", std::to_string(number + 1)}, {"format", "markdown"}};
  content.chunk_number = number;
  return content;
}

std::vector<std::string> hashes(const std::vector<ContentRow>& rows) {
  std::vector<std::string> out;
  for (const ContentRow& row : rows) out.push_back(row.hash);
  return out;
}

class ContentTest : public nollo::testing::CatalogueTest {
 protected:
  // A queued files row for a document; returns its id.
  std::int64_t add_file(const std::string& path) {
    // The id is looked up by path afterwards, so a test must use a different path for each of its
    // files.
    files::File file;
    file.path = path;
    file.name = path;
    file.added_path = path;
    file.to_scan = std::string(files::kFileQueued);
    std::vector<files::File> batch = {file};
    EXPECT_TRUE(files::FileRepository(pool()).batch_insert(batch).has_value());
    return scalar(fmt::format("SELECT id AS n FROM files WHERE path = '{}'", path));
  }

  std::string status_of(std::int64_t file_id) {
    return text(fmt::format("SELECT to_scan AS t FROM files WHERE id = {}", file_id));
  }

  // The source type is fixed to files, which is what ties source_id to a row of the files table.
  ContentDB document(std::int64_t source_id, std::vector<Content> chunks) {
    return ContentDB{std::string(kSourceTypeFiles), std::move(chunks), source_id};
  }

  // Inserts quietly (the insert prints a line to standard output).
  platform::sqlite::Result<std::size_t> insert(const ContentDB& content) {
    ::testing::internal::CaptureStdout();
    // The result is kept and not asserted here, so the capture is ended on failure too and the
    // next one can start.
    auto result = insert_content_db(pool(), content);
    last_output_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::string last_output_;
};

// Two chunks go through the whole round trip, one with quotes, a backslash, a newline and a
// non-ASCII letter to exercise the escaping.
TEST_F(ContentTest, ChunksRoundTripWithTheirJsonForm) {
  std::int64_t file = add_file("/docs/guide.md");
  DateTime before = DateTime::now_seconds();
  ASSERT_OK_AND_ASSIGN(std::size_t count,
                       insert(document(file, {chunk("h1", 0), chunk("h2", 1, "é \"q\" \\ \n")})));
  DateTime after = DateTime::now_seconds();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(last_output_, "length 2\n");
  EXPECT_EQ(status_of(file), files::kContentWritten);

  ASSERT_OK_AND_ASSIGN(auto rows, get_content_by_status(pool(), kInitialWrite));
  ASSERT_EQ(rows.size(), 2u);
  // The second chunk, so number 1 and page "2" are expected, neither of which could pass as a
  // default value.
  const ContentRow& row = rows[1];
  EXPECT_EQ(row.title, "Guide");
  EXPECT_THAT(row.header, ElementsAre("Part 1", "Setup"));
  EXPECT_EQ(row.text, "é \"q\" \\ \n");
  EXPECT_EQ(row.path, "");
  EXPECT_EQ(row.chunk_number, 1);
  EXPECT_EQ(row.metadata, (Metadata{{"format", "markdown"}, {"page", "2"}}));
  EXPECT_EQ(row.source_id, file);
  EXPECT_EQ(row.source_type, "files");
  ASSERT_TRUE(row.created_at.has_value());
  // Both bounds are inclusive, because all three times are likely to fall within the same second.
  EXPECT_GE(*row.created_at, before);
  EXPECT_LE(*row.created_at, after);
  EXPECT_TRUE(row.updated_at.has_value());
  EXPECT_EQ(text("SELECT header AS t FROM content WHERE hash = 'h1'"), R"(["Part 1","Setup"])");
  EXPECT_EQ(text("SELECT status AS t FROM content WHERE hash = 'h1'"), "InitialWrite");

  // The stored times differ on every run, so they are replaced in a copy to allow comparing the
  // whole JSON text, key order included. Doubled braces in the pattern are fmt's way of writing a
  // single one.
  ContentRow fixed = row;
  fixed.created_at = fixed.updated_at = datetime::parse_sql_text("2024-05-06 07:08:09");
  EXPECT_EQ(
      nlohmann::ordered_json(fixed).dump(),
      fmt::format(R"({{"id":{},"title":"Guide","header":["Part 1","Setup"],)"
                  R"("text":"é \"q\" \\ \n","path":"","chunk_number":1,)"
                  R"("metadata":{{"format":"markdown","page":"2"}},"hash":"h2",)"
                  R"("source_id":{},"source_type":"files","created_at":"2024-05-06T07:08:09",)"
                  R"("updated_at":"2024-05-06T07:08:09"}})",
                  row.id, file));
}

TEST_F(ContentTest, RepeatedHashesWithinADocumentAreOfferedOnce) {
  std::int64_t file = add_file("/docs/a.md");
  ASSERT_OK_AND_ASSIGN(std::size_t count,
                       insert(document(file, {chunk("h1", 0), chunk("h2", 1), chunk("h1", 2)})));
  // Three chunks with two distinct hashes: the count and the printed length are taken after the
  // repeats are removed.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(last_output_, "length 2\n");
  ASSERT_OK_AND_ASSIGN(auto rows, get_content_by_status(pool(), kInitialWrite));
  EXPECT_THAT(hashes(rows), ElementsAre("h1", "h2"));
  EXPECT_EQ(rows[0].chunk_number, 0);  // the first of the repeats is kept
}

// Each document keeps its own row of a text it shares with another, so either can cite it and
// either can go without taking the other's.
TEST_F(ContentTest, ATextHeldByAnotherDocumentIsStoredForThisOneToo) {
  std::int64_t first = add_file("/docs/a.md");
  std::int64_t second = add_file("/docs/b.md");
  ASSERT_OK(insert(document(first, {chunk("shared", 0), chunk("a-only", 1)})));
  ASSERT_OK_AND_ASSIGN(std::size_t count,
                       insert(document(second, {chunk("shared", 0), chunk("b-only", 1)})));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(status_of(second), files::kContentWritten);
  // Two documents with two rows each; were hashes unique across the whole catalogue, there would
  // be only three.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 4);
  // The inner query sorts first so that group_concat joins the ids in a known order.
  EXPECT_EQ(text("SELECT group_concat(source_id) AS t FROM "
                 "(SELECT source_id FROM content WHERE hash = 'shared' ORDER BY source_id)"),
            fmt::format("{},{}", first, second));
}

TEST_F(ContentTest, ATextTheDocumentAlreadyStoredIsSkippedWithoutError) {
  std::int64_t file = add_file("/docs/a.md");
  ASSERT_OK(insert(document(file, {chunk("h1", 0)})));
  ASSERT_OK_AND_ASSIGN(std::size_t count, insert(document(file, {chunk("h1", 0), chunk("h2", 1)})));
  // Counts the distinct chunks offered, not the rows added: h1 was there already and only h2 is
  // new, yet the result is 2.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 2);
}

// Without the mark, a document with no text would stay queued for good.
TEST_F(ContentTest, DocumentWithoutChunksIsStillMarkedWritten) {
  std::int64_t file = add_file("/docs/empty.md");
  ASSERT_OK_AND_ASSIGN(std::size_t count, insert(document(file, {})));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(last_output_, "length 0\n");
  EXPECT_EQ(status_of(file), files::kContentWritten);
}

// Sizes around the one-statement limit (3276 chunks of ten parameters) and a large document.
class ContentInsertSizes : public ContentTest, public ::testing::WithParamInterface<int> {};

// Every chunk gets its own hash, since repeats would be dropped and the row count would fall
// short.
TEST_P(ContentInsertSizes, EveryChunkIsStoredInOrder) {
  const int chunks = GetParam();
  std::int64_t file = add_file("/docs/big.md");
  std::vector<Content> contents;
  contents.reserve(static_cast<std::size_t>(chunks));
  for (int i = 0; i < chunks; ++i) contents.push_back(chunk("h" + std::to_string(i), i));
  ASSERT_OK_AND_ASSIGN(std::size_t count, insert(document(file, std::move(contents))));
  EXPECT_EQ(count, static_cast<std::size_t>(chunks));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), chunks);
  // Rows come in document order: ids and chunk numbers rise together.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content c JOIN content d ON d.id = c.id + 1 "
                   "WHERE d.chunk_number != c.chunk_number + 1"),
            0);
  // Together with the row count and the step of one between neighbours, this fixes the numbers as
  // 0 to chunks - 1. It also covers the single chunk, where the join above has no pairs to
  // compare.
  EXPECT_EQ(scalar("SELECT max(chunk_number) AS n FROM content"), chunks - 1);
  EXPECT_EQ(status_of(file), files::kContentWritten);
}

// 3276 chunks take 32760 parameters and 3277 would take 32770, so the values lie just below, at
// and just above a full statement. 6552 is exactly two full statements with nothing left over, and
// 20000 makes six full ones and a rest of 344.
INSTANTIATE_TEST_SUITE_P(Sizes, ContentInsertSizes,
                         ::testing::Values(1, 3275, 3276, 3277, 6552, 20000),
                         [](const auto& info) { return "Chunks" + std::to_string(info.param); });

TEST_F(ContentTest, FailingInsertRollsBackTheWholeDocument) {
  std::int64_t file = add_file("/docs/bad.md");
  // ABORT undoes only the statement that failed and leaves the transaction open, so the statements
  // before it vanish only if the insert rolls back itself.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON content WHEN new.text = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused chunk'); END");
  std::vector<Content> contents;
  for (int i = 0; i < 6000; ++i) {
    // Chunk 5000 falls into the second statement, which starts at chunk 3276, so thousands of rows
    // are already written when the insert fails.
    contents.push_back(chunk("h" + std::to_string(i), i, i == 5000 ? "boom" : ""));
  }
  EXPECT_ERROR_CONTAINS(insert(document(file, std::move(contents))), "refused chunk");
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 0);
  EXPECT_EQ(status_of(file), files::kFileQueued);
}

// A document in slices: its rows wait unseen by the embedding stage until its last slice, which
// turns them all "InitialWrite" and marks the file; a hash an earlier slice stored is skipped.
TEST_F(ContentTest, ADocumentInSlicesIsWrittenWithItsLastSlice) {
  std::int64_t file = add_file("/docs/long.md");
  std::int64_t other = add_file("/docs/other.md");
  ASSERT_OK(insert(document(other, {chunk("o1", 0)})));
  // The two flags of the place say whether the slice is the first and whether it is the last of
  // its document; a middle slice has neither.
  const auto slice = [&](std::vector<Content> chunks, SlicePlace place) {
    ::testing::internal::CaptureStdout();
    auto stored = insert_content_slice(pool(), document(file, std::move(chunks)), place);
    (void)::testing::internal::GetCapturedStdout();
    return stored;
  };
  // The first slice returns 2 for its two chunks.
  ASSERT_OK_AND_ASSIGN(std::size_t first, slice({chunk("h1", 0), chunk("h2", 1)}, {true, false}));
  EXPECT_EQ(first, 2u);
  ASSERT_OK(slice({chunk("h3", 2), chunk("h1", 3)}, {false, false}));
  EXPECT_EQ(status_of(file), files::kFileQueued);
  ASSERT_OK_AND_ASSIGN(auto waiting, get_content_by_status(pool(), kInitialWrite));
  EXPECT_THAT(hashes(waiting), ElementsAre("o1"));
  // Four chunks were offered so far, but h1 came twice, so three rows wait. The other document's
  // row has been visible all along.
  EXPECT_EQ(count_content_by_status(pool(), kPartialWrite).value(), 3);

  ASSERT_OK(slice({chunk("h4", 4)}, {false, true}));
  EXPECT_EQ(status_of(file), files::kContentWritten);
  ASSERT_OK_AND_ASSIGN(auto written, get_content_by_status(pool(), kInitialWrite));
  // Rows come back in the order they were stored, and those of the early slices have changed
  // status along with h4.
  EXPECT_THAT(hashes(written), ElementsAre("o1", "h1", "h2", "h3", "h4"));
  EXPECT_EQ(count_content_by_status(pool(), kPartialWrite).value(), 0);
}

// A series cut short leaves its rows waiting; the document's next first slice drops them
// (the document comes again whole), and nothing of another document or of its written rows.
TEST_F(ContentTest, AFirstSliceDropsWhatASeriesCutShortLeft) {
  std::int64_t file = add_file("/docs/long.md");
  std::int64_t other = add_file("/docs/other.md");
  ::testing::internal::CaptureStdout();
  ASSERT_OK(insert_content_slice(pool(), document(other, {chunk("o1", 0)}), {true, false}));
  // First and last at once: a whole document in one slice, so "old" is written straight away and
  // must survive what follows.
  ASSERT_OK(insert_content_slice(pool(), document(file, {chunk("old", 0)}), {true, true}));
  ASSERT_OK(insert_content_slice(pool(), document(file, {chunk("cut", 1)}), {true, false}));
  // Another first slice for the same file. It removes "cut", which was still waiting, but neither
  // "old", which is written, nor "o1", which waits for another document.
  ASSERT_OK(insert_content_slice(pool(), document(file, {chunk("new", 1)}), {true, false}));
  exec("CREATE TRIGGER refuse BEFORE INSERT ON content WHEN new.text = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'refused chunk'); END");
  // A failed slice rolls back alone: the file is not marked, the earlier slice waits on.
  EXPECT_ERROR_CONTAINS(
      insert_content_slice(pool(), document(file, {chunk("h9", 2, "boom")}), {false, true}),
      "refused chunk");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(text("SELECT group_concat(hash || ':' || status, ' ') AS t FROM "
                 "(SELECT hash, status FROM content ORDER BY id)"),
            "o1:PartialWrite old:InitialWrite new:PartialWrite");
}

TEST_F(ContentTest, ReadsSingleRowsById) {
  std::int64_t file = add_file("/docs/a.md");
  ASSERT_OK(insert(document(file, {chunk("h1", 0)})));
  std::int64_t id = scalar("SELECT id AS n FROM content");
  ASSERT_OK_AND_ASSIGN(ContentRow row, get_content_by_id(pool(), id));
  EXPECT_EQ(row.hash, "h1");
  EXPECT_EQ(row.id, id);
  // The table holds a single row, so this id cannot exist; a missing row is an error of its own
  // kind and not an empty result.
  EXPECT_ERROR_CODE(get_content_by_id(pool(), id + 100), platform::sqlite::ErrorKind::kRowNotFound);
}

// Plain SQL is used because the normal insert would not produce such values. A field that cannot
// be read falls back to empty, 0 or no value, while the row itself is still returned with its good
// fields, such as chunk number 3. Metadata with a number for a value counts as unreadable as a
// whole.
TEST_F(ContentTest, RowReadingIsLenient) {
  exec(
      "INSERT INTO content (hash, title, header, source_id, source_type, text, status, "
      "chunk_number, metadata, created_at) VALUES ('odd', 'T', 'not json', 'seven', 'files', "
      "'x', 'InitialWrite', 3, '{\"n\": 1}', 'someday')");
  ASSERT_OK_AND_ASSIGN(auto rows, get_content_by_status(pool(), kInitialWrite));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0].header, IsEmpty());
  EXPECT_TRUE(rows[0].metadata.empty());
  EXPECT_EQ(rows[0].source_id, 0);
  EXPECT_FALSE(rows[0].created_at.has_value());
  EXPECT_EQ(rows[0].chunk_number, 3);
}

TEST_F(ContentTest, BulkStatusUpdateTakesRowsOutOfTheQueue) {
  std::int64_t file = add_file("/docs/a.md");
  ASSERT_OK(insert(document(file, {chunk("h1", 0), chunk("h2", 1), chunk("h3", 2)})));
  ASSERT_OK_AND_ASSIGN(auto queued, get_content_by_status(pool(), kInitialWrite));
  // Takes h1 and h3, leaving out the middle row, to show that the update goes by id and not by
  // range.
  std::vector<std::int64_t> done = {queued[0].id, queued[2].id};
  ASSERT_OK_AND_ASSIGN(std::uint64_t changed,
                       bulk_update_content_status(pool(), done, kContentEmbedded));
  EXPECT_EQ(changed, 2u);
  ASSERT_OK_AND_ASSIGN(auto rest, get_content_by_status(pool(), kInitialWrite));
  EXPECT_THAT(hashes(rest), ElementsAre("h2"));
  // An empty list of ids is valid and changes nothing, so callers need not check for it.
  ASSERT_OK_AND_ASSIGN(std::uint64_t none,
                       bulk_update_content_status(pool(), {}, kContentEmbedded));
  EXPECT_EQ(none, 0u);
}

struct HeaderCase {
  const char* name;
  const char* text;
  std::vector<std::string> header;
};

class HeaderDecoding : public ::testing::TestWithParam<HeaderCase> {};

// An unreadable header and an empty array both decode to an empty list, so a caller cannot tell
// the two apart.
TEST_P(HeaderDecoding, AcceptsExactlyOneArrayOfStrings) {
  EXPECT_EQ(deserialize_header(GetParam().text), GetParam().header);
}

// The whole text must be one JSON array of strings with nothing but white space around it: text
// after the array, a second array or a leading byte order mark empties the result, and no partial
// list is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDecoding,
    ::testing::Values(HeaderCase{"Compact", R"(["a","b"])", {"a", "b"}},
                      HeaderCase{"SurroundingWhiteSpace", " \t\r\n[ \"a\" ]\n ", {"a"}},
                      HeaderCase{"EmptyArray", "[]", {}},
                      HeaderCase{"Escapes", R"(["\u00e9\n\"\\"])", {"é\n\"\\"}},
                      HeaderCase{"TrailingText", R"(["a"] x)", {}},
                      HeaderCase{"TwoValues", R"(["a"]["b"])", {}},
                      HeaderCase{"NotStrings", "[1, 2]", {}},
                      HeaderCase{"Object", R"({"a":"b"})", {}},
                      HeaderCase{"NotJson", "Part 1 > Setup", {}}, HeaderCase{"Empty", "", {}},
                      HeaderCase{"ByteOrderMark", "\xEF\xBB\xBF[\"a\"]", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that is not valid UTF-8 gives an empty string for the whole value instead of an exception.
// Metadata keys come out sorted, so equal maps give equal text, and reading takes only an object
// whose values are all strings.
TEST(ContentSerialization, WritesCompactJsonAndRefusesBrokenText) {
  EXPECT_EQ(serialize_header({"a", "é \"q\" \\", "tab\there"}),
            R"(["a","é \"q\" \\","tab\there"])");
  EXPECT_EQ(serialize_header({}), "[]");
  EXPECT_EQ(serialize_header({"bad \xff byte"}), "");
  EXPECT_EQ(serialize_metadata({{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
  EXPECT_EQ(serialize_metadata({{"k", "bad \xc3"}}), "");
  EXPECT_EQ(deserialize_metadata(R"( {"a":"1","b":"2"} )"), (Metadata{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(deserialize_metadata(R"({"a":1})").empty());
  EXPECT_TRUE(deserialize_metadata(R"(["a"])").empty());
}

}  // namespace
}  // namespace nollo::models::content
