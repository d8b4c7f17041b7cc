/*
 * Checks the EPUB extraction at three levels: one document's text turned into chunks, a whole book
 * run from archive to sink, and the limits of the archive reader beneath. Document cases go
 * through `process_document` and are compared as rows of title, heading path and text. Book cases
 * write a small ZIP into a temporary folder, run `process_epub` on it and look at what the
 * recording sinks received, or at the error returned. Standard output is captured around most of
 * those runs, since the extraction prints its progress and failures there. The remaining tests
 * cover entry selection, the sweep of old temporary folders, unsafe names, inflation bounds and
 * damaged input.
 */
#include "nollo/text_process/epub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "nollo/fileops/hasher.hpp"
#include "nollo/tests/section_rows.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/archive.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "textcleave/chunk_size/cl100k.hpp"

namespace {

using nollo::models::content::Content;
using nollo::testing::rows;
using Row = nollo::testing::SectionRow;
namespace epub = nollo::text_process::epub;

// The tokenizer is loaded on the first call and then shared by reference, so the many document
// passes below don't each load it again.
const platform::tokenizers::Cl100k& encoder() {
  static const auto e = *platform::tokenizers::Cl100k::load();
  return e;
}

// Runs one document without an archive or a sink, keeping just the chunks of the result.
std::vector<Content> pass(const std::string& document) {
  return epub::process_document(document, encoder()).chunks;
}

// Records the statuses an extractor sets.
struct StatusRecorder {
  // Pairs of source id and status in the order they were set; a status set twice shows up twice.
  std::vector<std::pair<std::int64_t, std::string>> set;
  nollo::text_process::StatusSink sink() {
    // The sink holds a pointer to this recorder, which must therefore outlive every call. A
    // temporary `StatusRecorder{}` is enough where the sink is used within the same full
    // expression, as in the `process_epub` calls below.
    return [this](std::int64_t id, std::string_view status) {
      // The status arrives as a view, so it is copied here to stay valid after the call.
      set.emplace_back(id, std::string(status));
    };
  }
};

// Title and body go in unescaped, so a case can pass entities, bytes that are not UTF-8 or broken
// tags straight to the parser. There is no DOCTYPE: a case that needs HTML's entity names declared
// has to write its own document.
std::string xhtml(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
         title + "</title></head><body>" + body + "</body></html>";
}

// One document and the rows expected of it, each row being the title, the heading path and the
// text.
struct PassCase {
  const char* name;
  std::string document;
  std::vector<Row> rows;
};
// GoogleTest finds this by argument lookup and prints the case's name on a failure, where it would
// otherwise dump the struct's bytes.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

// The instantiated tests run as `Cases/EpubDocumentPass`, so the plain `TEST`s of the same suite
// name further down form a suite of their own and have no parameter.
class EpubDocumentPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(EpubDocumentPass, BuildsBlocksUnderHeadings) {
  // Rows are compared in order, so a block that is right but out of place fails too.
  EXPECT_EQ(rows(pass(GetParam().document)), GetParam().rows);
}

// In "Chapter" the spaces in `Second   para!!!!!` shrink to one and the five exclamation marks to
// three, giving `Second para!!!`. In "NoBodyGivesOneLeftOverBlock" the same kind of text keeps
// both spaces and all five marks, because left-over text is not cleaned. An empty title or heading
// stays open until some text fills it, which is why `first` becomes the title and is missing from
// the block. In "NotUtf8EmptiesTheText" one undecodable paragraph is lost while its neighbour
// stays. The names become parts of test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpubDocumentPass,
    ::testing::Values(
        PassCase{"Chapter",
                 xhtml("Book", "<h1>Chapter</h1><p>First para.</p><p>Second   para!!!!!</p>"),
                 {{"Book", {"Chapter"}, "First para. Second para!!!"}}},
        PassCase{"HeadingTextsJoinWithoutSpace",
                 xhtml("B", "<h1>Chapter<em>One</em></h1><p>x</p>"),
                 {{"B", {"ChapterOne"}, "x"}}},
        PassCase{"DeepHeadingUnderOneEntry",
                 xhtml("B", "<h1>A</h1><h3>C</h3><p>x</p>"),
                 {{"B", {"A", "C"}, "x"}}},
        PassCase{"NoBodyGivesOneLeftOverBlock",
                 "<notes><n>alpha</n><n>beta  !!!!!</n></notes>",
                 {{"", {}, "alpha beta  !!!!!"}}},
        PassCase{"EmptyTitleTakesTheFirstBodyText",
                 xhtml("", "<p>first</p><p>second</p>"),
                 {{"first", {}, "second"}}},
        // Without a DOCTYPE that declares them, HTML's names are unknown: kept as written.
        PassCase{"UnknownEntityIsKeptAsWritten",
                 xhtml("B", "<p>kept</p><p>a&nbsp;b &bogus;</p><p>also &amp; kept</p>"),
                 {{"B", {}, "kept a&nbsp;b &bogus; also & kept"}}},
        PassCase{"DoctypeDeclaringHtmlEntities",
                 "<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                 "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html><head><title>Caf&eacute;"
                 "</title></head><body><h1>One&mdash;Two</h1><p>a&nbsp;b &bogus; &amp</p>"
                 "</body></html>",
                 {{"Caf\u00E9", {"One\u2014Two"}, "a b &bogus; &amp"}}},
        PassCase{
            "NotUtf8EmptiesTheText", xhtml("B", "<p>kept</p><p>caf\xE9</p>"), {{"B", {}, "kept"}}},
        PassCase{"HeadingWithoutTextTakesTheNextText",
                 xhtml("B", "<h2></h2><p>becomes heading</p><p>body</p>"),
                 {{"B", {"becomes heading"}, "body"}}},
        // A rule captures nothing: the text after it is body text, not a lost heading. The
        // last heading has no text of its own: its words are kept under its path.
        PassCase{"RuleBeforeAHeading",
                 xhtml("B", "<p>before the rule</p><hr><p>after the rule words</p><h2>Next</h2>"),
                 {{"B", {}, "before the rule after the rule words"}, {"B", {"Next"}, "Next"}}},
        // Each section is a block under its own path, its text cleaned as the body's was.
        PassCase{"EverySectionUnderItsOwnPath",
                 xhtml("B",
                       "<h1>One</h1><p>a!!!!!</p><h2>Two</h2><p>b</p><p>c</p><h2>Three</h2>"
                       "<p>d</p><h1>Four</h1><p>e</p>"),
                 {{"B", {"One"}, "a!!!"},
                  {"B", {"One", "Two"}, "b c"},
                  {"B", {"One", "Three"}, "d"},
                  {"B", {"Four"}, "e"}}},
        // A heading that no section's text follows before the next one leaves the path is kept
        // as its own words under it; one followed by a deeper heading is copied by its path.
        PassCase{"HeadingsWithoutTextOfTheirOwn",
                 xhtml("B",
                       "<h1>Part</h1><h2>Gone</h2><h2>Kept</h2><h3>Deeper</h3><p>x</p>"
                       "<h1>Alone</h1><h1>Next</h1><p>y</p><h2>Last</h2>"),
                 {{"B", {"Part", "Gone"}, "Gone"},
                  {"B", {"Part", "Kept", "Deeper"}, "x"},
                  {"B", {"Alone"}, "Alone"},
                  {"B", {"Next"}, "y"},
                  {"B", {"Next", "Last"}, "Last"}}},
        // A section that only repeats its title or a heading is kept whole, not cleaned.
        PassCase{"SectionRepeatingAHeadingIsKeptWhole",
                 xhtml("Same", "<h1>A</h1><p>A</p><h1>B</h1><p>Same</p><h1>C</h1><p>c</p>"),
                 {{"Same", {"A"}, "A"}, {"Same", {"B"}, "Same"}, {"Same", {"C"}, "c"}}},
        PassCase{"RulesKeepParagraphsApart",
                 xhtml("B", "<p>words</p><hr/><p>more</p><hr><p>last</p>"),
                 {{"B", {}, "words more last"}}},
        PassCase{
            "BodyEqualToTitleIsLeftOver", xhtml("Same", "<p>Same</p>"), {{"Same", {}, "Same"}}},
        PassCase{"StyleAndScriptAreNotText",
                 "<html><head><title>B</title><style>@page { margin: 0; }</style>"
                 "<script>var x = 1;</script></head><body><p>kept</p><script>alert(2)</script>"
                 "<style type=\"text/css\">p { color: red; }</style><p>also kept</p></body></html>",
                 {{"B", {}, "kept also kept"}}},
        PassCase{"MalformedMarkupIsSkipped",
                 xhtml("B", "<p>one <b>bold</p></i><p>two</p>") + "<p>tail <unclosed",
                 {{"B", {}, "one bold two"}, {"B", {}, "tail"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One chapter with four sections of fifty paragraphs, long enough that the text has to be split.
TEST(EpubDocumentPass, ChunksFitAndCountFromZero) {
  std::string body = "<h1>Long</h1>";
  for (int i = 0; i < 200; ++i) {
    // True for 0, 50, 100 and 150.
    if (i % 50 == 0) body += "<h2>Section " + std::to_string(i) + "</h2>";
    body += "<p>Paragraph " + std::to_string(i) + " has several words in it.</p>";
  }
  const auto chunks = pass(xhtml("T", body));
  // Guards the loop below, which would pass without checking anything if there were no chunks.
  ASSERT_GT(chunks.size(), 2u);
  // Measures with the same encoder the pass was given, so both count tokens alike.
  const textcleave::chunk_size::cl100k::Cl100kSizer sizer(encoder());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Numbers run on through the whole document and do not start again at each section.
    EXPECT_EQ(chunks[i].chunk_number, static_cast<std::int64_t>(i));
    // The hash has to be that of the final chunk text, after cleaning and splitting.
    EXPECT_EQ(chunks[i].hash, nollo::fileops::hasher::text_blake3_hash(chunks[i].text));
    // The pass is handed a document's text and no path, so it has no file name to fill in.
    EXPECT_TRUE(chunks[i].file_name.empty());
    ASSERT_OK_AND_ASSIGN(auto size, sizer.chunk_size(chunks[i].text, 300));
    // A chunk may fill the 300 tokens exactly.
    EXPECT_LE(size.size, 300u);
  }
}

// The extension is matched without regard to case, so `ch2.XHTML` is read while `ch4.htm` and
// `content.opf` are not. `container.xml` holds no text and so can add no row. The entry that
// climbs out with `..` is left out, and the book is still extracted. In the broken chapter the
// paragraph after `</html>` is kept as a block of its own, still under the heading "Three".
TEST(ProcessEpub, BookWithChaptersAndABrokenDocument) {
  platform::testing::TempDir dir;
  nollo::testing::write_zip(
      dir / "book.epub",
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml", "<?xml version=\"1.0\"?><container><rootfiles/></container>"},
       {"OEBPS/content.opf", "<package><metadata>ignored text</metadata></package>"},
       {"OEBPS/ch1.xhtml", xhtml("Book", "<h1>One</h1><p>Chapter one text.</p>")},
       {"OEBPS/ch2.XHTML", xhtml("Book",
                                 "<h1>Two</h1><h2>Part</h2><p>Chapter two text.</p><h2>Other</h2>"
                                 "<p>More of two.</p><h3>Deep</h3><p>Deepest.</p>")},
       {"OEBPS/broken.xhtml",
        xhtml("Book", "<h1>Three</h1><p>Broken <b>chapter</p>") + "<p>never <closed"},
       {"OEBPS/ch4.htm", xhtml("Book", "<p>not read</p>")},
       {"../escape.xhtml", xhtml("Evil", "<p>outside</p>")}});
  // Both recorders are named variables because their contents are read after the call.
  nollo::testing::RecordingSink recorder;
  StatusRecorder statuses;
  ::testing::internal::CaptureStdout();
  // On failure this leaves the test at once, as the checks below need a finished run.
  ASSERT_OK(epub::process_epub((dir / "book.epub").string(), 11, recorder.sink(), statuses.sink()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::HasSubstr("epub_path: \"" + (dir / "book.epub").string() + "\""));
  EXPECT_THAT(out, ::testing::HasSubstr(" files processed"));
  // The whole book reaches the sink in a single call, not in one call per document.
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].source_id, 11);
  // In the archive's document order.
  EXPECT_EQ(rows(recorder.calls[0].contents),
            (std::vector<Row>{{"Book", {"One"}, "Chapter one text."},
                              {"Book", {"Two", "Part"}, "Chapter two text."},
                              {"Book", {"Two", "Other"}, "More of two."},
                              {"Book", {"Two", "Other", "Deep"}, "Deepest."},
                              {"Book", {"Three"}, "Broken chapter"},
                              {"Book", {"Three"}, "never"}}));
  // A run that succeeds sets no status.
  EXPECT_TRUE(statuses.set.empty());
}

TEST(ProcessEpub, NotAnArchiveFails) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "page.html", "<html><body><p>plain page</p></body></html>");
  // A page that could be parsed as a document by itself is still refused, because the input has to
  // open as an archive first.
  EXPECT_ERROR_CONTAINS(
      epub::process_epub((dir / "page.html").string(), 1, nollo::testing::RecordingSink{}.sink(),
                         StatusRecorder{}.sink()),
      "ZIP archive");
}

// One chapter and what the whole extraction must make of it.
struct OutcomeCase {
  const char* name;
  std::string chapter;
  bool fails;
  const char* message;
  // The expected status texts in order; the ids that come with them are not compared.
  std::vector<std::string> statuses;
  // The number of blocks in the one sink call. A case that fails expects no call, so its value is
  // then not looked at.
  std::size_t stored;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ProcessEpubOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// A book whose every text fails to decode is told apart from one that has no text.
TEST_P(ProcessEpubOutcome, DecodedNothingIsNotNoText) {
  const OutcomeCase& c = GetParam();
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "b.epub",
                            {{"mimetype", "application/epub+zip"}, {"ch.xhtml", c.chapter}});
  nollo::testing::RecordingSink recorder;
  StatusRecorder statuses;
  ::testing::internal::CaptureStdout();
  auto done = epub::process_epub((dir / "b.epub").string(), 5, recorder.sink(), statuses.sink());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done.has_value(), !c.fails);
  if (c.fails) {
    EXPECT_EQ(done.error().message(), c.message);
  }
  std::vector<std::string> set;
  for (const auto& [id, status] : statuses.set) set.push_back(status);
  EXPECT_EQ(set, c.statuses);
  // Separates the two ways of storing nothing: a failed book never reaches the sink, while a book
  // without text reaches it once with an empty list.
  EXPECT_EQ(recorder.calls.size(), c.fails ? 0u : 1u);
  if (!recorder.calls.empty()) {
    EXPECT_EQ(recorder.calls[0].contents.size(), c.stored);
  }
}

// In the first case no text is valid UTF-8: `\xE9` announces a longer sequence that `<` cuts off,
// `\xFF` cannot occur at all, and `\xA9` is a continuation byte with no lead. The second has just
// white space and an image, which is a success with nothing stored. In the third one readable
// paragraph is enough for success, and the bad one costs only its own text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessEpubOutcome,
    ::testing::Values(
        OutcomeCase{"EveryTextUndecodable",
                    xhtml("caf\xE9", "<p>a\xFF</p><p>\xA9 2024</p>"),
                    true,
                    "No text could be decoded",
                    {"ContentWriteFailed"},
                    0},
        OutcomeCase{"NoTextAtAll", xhtml("", "<p> </p><img src=\"x.png\"/>"), false, "", {}, 0},
        OutcomeCase{
            "SomeTextUndecodable", xhtml("T", "<p>a\xFF</p><p>plain words</p>"), false, "", {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An error from the sink must come back as the extraction's result and also be printed, so both
// are checked.
TEST(ProcessEpub, AFailedStoreFailsTheExtraction) {
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "b.epub", {{"ch.xhtml", xhtml("T", "<p>words</p>")}});
  // Stands in for a database that refuses the insert, without needing one.
  const nollo::text_process::ContentSink failing =
      [](const nollo::models::content::ContentDB&) -> platform::sqlite::Result<std::size_t> {
    return std::unexpected(platform::sqlite::Error::configuration("database is locked"));
  };
  ::testing::internal::CaptureStdout();
  EXPECT_ERROR_CONTAINS(
      epub::process_epub((dir / "b.epub").string(), 1, failing, StatusRecorder{}.sink()),
      "database is locked");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("Error inserting content: database is locked"));
}

// In the death test's child: reads `path` with the address space capped at 32 MiB beyond what
// the process holds, printing the extraction's error. The pool runs the passes on this thread
// alone: a worker thread started under the cap could not be.
int extract_capped(const std::string& path) {
  // The limit holds as long as this object lives, so it is a named variable that spans the whole
  // extraction.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  // The first number in `statm` is the process's total virtual size in pages, the same quantity
  // that `RLIMIT_AS` bounds.
  std::ifstream status("/proc/self/statm");
  std::size_t pages = 0;
  status >> pages;
  // With 50000 pages of 4096 bytes, for example, the cap is 204800000 + 33554432 = 238354432
  // bytes. The cast makes the product one of `rlim_t` values.
  const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32u << 20);
  const rlimit limit{cap, cap};
  // The exit codes tell the outcomes apart: 3 when the cap could not be set, 4 when the extraction
  // succeeded after all, and 0 for the expected failure.
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  auto done =
      epub::process_epub(path, 1, nollo::testing::RecordingSink{}.sink(), StatusRecorder{}.sink());
  if (done) return 4;
  // The death test matches its pattern against the child's standard error, so the message has to
  // go there.
  std::fprintf(stderr, "%s\n", done.error().message().c_str());
  return 0;
}

// A book whose documents need more memory than there is says so.
TEST(ProcessEpub, RunningOutOfMemoryIsToldAsSuch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve the address space themselves";
#else
  platform::testing::TempDir dir;
  // At 60 MiB the paragraph alone is nearly twice the 32 MiB left under the cap.
  const std::string chapter = xhtml("T", "<p>" + std::string(60u << 20, 'w') + "</p>");
  // Stored, not deflated: a run of one letter would shrink so far that the inflation bound would
  // refuse the entry before memory ran out.
  nollo::testing::write_zip(dir / "b.epub", {{"ch.xhtml", chapter}},
                            nollo::testing::Packing::kStored);
  (void)encoder();  // the tables are built before the cap
  // The style is a global flag, so it is saved here and put back afterwards for the tests that
  // follow.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the child starts the test program afresh and runs this test up to the statement
  // below, instead of going on from a fork of a process that may already have threads. The set-up
  // above therefore runs in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `_Exit` ends the child with the function's return value at once, without running static
  // destructors or exit handlers.
  EXPECT_EXIT(std::_Exit(extract_capped((dir / "b.epub").string())), ::testing::ExitedWithCode(0),
              "Failed to process EPUB files in parallel: out of memory while reading the book's "
              "documents");
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

TEST(ProcessEpub, ADamagedEntryFailsTheExtraction) {
  platform::testing::TempDir dir;
  std::string chapter = xhtml("T", "<p>" + std::string(200000, 'w') + "</p>");
  nollo::testing::write_zip(dir / "b.epub", {{"ch.xhtml", chapter}});
  // Flip bytes inside the deflated data, past the local header.
  std::string bytes;
  {
    std::ifstream in(dir / "b.epub", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The local header takes 30 bytes and the name `ch.xhtml` another 8, so byte 80 lies well beyond
  // them. Forty bytes are inverted, and the second condition keeps the loop inside a shorter file.
  for (std::size_t i = 80; i < 120 && i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(~bytes[i]);
  nollo::testing::write_file(dir / "b.epub", bytes);
  ::testing::internal::CaptureStdout();
  auto done = epub::process_epub((dir / "b.epub").string(), 1,
                                 nollo::testing::RecordingSink{}.sink(), StatusRecorder{}.sink());
  ::testing::internal::GetCapturedStdout();
  // The message is left open, since the damage may show while inflating or later at the checksum.
  EXPECT_FALSE(done.has_value());
}

// `a/b/c.xhtml` and `a//b/c.xhtml` name the same path, and the later entry wins: it appears under
// its own spelling and at its own place, after `d/e.HTML`. The folder entry, `f.htm` and
// `content.opf` are passed over by kind, the `..` and absolute names because they are unsafe.
TEST(CollectSpecificFiles, DocumentsInArchiveOrderWithoutUnsafeNamesOrRepeats) {
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "b.epub", {{"a/b/c.xhtml", "<x/>"},
                                             {"../up.xhtml", "<x/>"},
                                             {"/abs.xhtml", "<x/>"},
                                             {"d/", ""},
                                             {"d/e.HTML", "<x/>"},
                                             {"f.htm", "<x/>"},
                                             {"content.opf", "<x/>"},
                                             {"a//b/c.xhtml", "<y/>"},
                                             {"g.xml", "<x/>"}});
  ASSERT_OK_AND_ASSIGN(auto book,
                       nollo::text_process::archive::Archive::open((dir / "b.epub").string()));
  ASSERT_OK_AND_ASSIGN(auto documents, epub::collect_specific_files(book));
  std::vector<std::string> names;
  // The collected values are entry indexes, which have meaning only for the archive they came
  // from.
  for (std::uint64_t i : documents) names.push_back(*book.entry_name(i));
  EXPECT_EQ(names, (std::vector<std::string>{"d/e.HTML", "a//b/c.xhtml", "g.xml"}));
}

TEST(ProcessEpub, NothingIsWrittenToTheTemporaryFolder) {
  platform::testing::TempDir dir;
  // Kept apart from the folder that holds the book, so that whatever turns up here was written by
  // the extraction.
  platform::testing::TempDir tmp;
  nollo::testing::write_zip(dir / "b.epub", {{"ch.xhtml", xhtml("T", "<p>words</p>")}});
  const platform::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ::testing::internal::CaptureStdout();
  auto done = epub::process_epub((dir / "b.epub").string(), 1,
                                 nollo::testing::RecordingSink{}.sink(), StatusRecorder{}.sink());
  ::testing::internal::GetCapturedStdout();
  // Checked before the folder, because a run that failed early would leave it empty too.
  ASSERT_OK(done);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Makes a folder and its entries look untouched for an hour.
void age(const std::filesystem::path& folder) {
  // Call this once the folder is filled: adding an entry afterwards would make the folder's own
  // time fresh again.
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Reaches the direct entries and goes no deeper; files in subfolders keep their fresh times.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::last_write_time(entry.path(), hour_ago);
  }
  std::filesystem::last_write_time(folder, hour_ago);
}

TEST(SweepStaleTempFolders, RemovesThisUsersOldLeftOversOnly) {
  platform::testing::TempDir tmp;
  platform::testing::TempDir elsewhere;
  std::filesystem::create_directories(tmp / "zorv-epub-a1B2c3/OEBPS");
  nollo::testing::write_file(tmp / "zorv-epub-a1B2c3/OEBPS/ch.xhtml", "<x/>");
  // This ages the folder and `OEBPS` but not `ch.xhtml` inside it, and the folder is still
  // expected to go.
  age(tmp / "zorv-epub-a1B2c3");
  // An empty left-over must be removed as well.
  std::filesystem::create_directories(tmp / "zorv-epub-zzzzzz");
  age(tmp / "zorv-epub-zzzzzz");
  // Being written to just now: perhaps an earlier version, still running, unpacks a book there.
  std::filesystem::create_directories(tmp / "zorv-epub-InUse1");
  nollo::testing::write_file(tmp / "zorv-epub-InUse1/ch.xhtml", "<x/>");
  // Has the prefix but is a plain file, so it has to stay.
  nollo::testing::write_file(tmp / "zorv-epub-file", "not a folder");
  nollo::testing::write_file(elsewhere / "keep.txt", "kept");
  // The link's target is made old, so a sweep that followed the link would find a folder due for
  // removal.
  age(elsewhere.path());
  std::filesystem::create_directory_symlink(elsewhere.path(), tmp / "zorv-epub-link");
  // Old enough to be swept; its name is what spares it.
  std::filesystem::create_directories(tmp / "other-folder");
  age(tmp / "other-folder");
  const platform::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // Counts the folders removed, here the two aged ones with the prefix.
  EXPECT_EQ(epub::sweep_stale_temp_folders(), 2u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "zorv-epub-a1B2c3"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "zorv-epub-zzzzzz"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "zorv-epub-InUse1/ch.xhtml"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "zorv-epub-file"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "zorv-epub-link"));
  // Would be gone if the sweep had deleted through the link.
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "other-folder"));
}

struct NameCase {
  const char* name;
  bool unsafe;
};

TEST(ArchiveNames, AbsoluteAndParentComponentsAreUnsafe) {
  using nollo::text_process::archive::is_unsafe_name;
  // Two dots count only as a whole component, so `a..b/c` passes. `a/..` is refused even though it
  // would not leave the root. Backslashes are taken as separators and a drive letter as an
  // absolute path.
  for (const NameCase& c :
       {NameCase{"OEBPS/a.xhtml", false}, NameCase{"a..b/c", false}, NameCase{"../a", true},
        NameCase{"a/../../b", true}, NameCase{"a/..", true}, NameCase{"/etc/passwd", true},
        NameCase{"..\\a", true}, NameCase{"C:/x", true}}) {
    // The name is added to the message because every case fails on this same line.
    EXPECT_EQ(is_unsafe_name(c.name), c.unsafe) << c.name;
  }
}

TEST(ArchiveLimits, ZipBombIsRefused) {
  using nollo::text_process::archive::Archive;
  platform::testing::TempDir dir;
  // 4 MiB of zeros compress to a few KiB; the limits here are scaled down from the defaults.
  const std::string zeros(4u << 20, '\0');
  nollo::testing::write_zip(dir / "bomb.zip", {{"a.xhtml", zeros}, {"b.xhtml", zeros}});
  // The fixed caps alone (no ratio).
  {
    // Each entry inflates to 4 MiB against a cap of 1 MiB, so the very first read is refused.
    ASSERT_OK_AND_ASSIGN(auto zip, Archive::open((dir / "bomb.zip").string(),
                                                 {.entry_bytes = 1u << 20, .inflation_ratio = 0}));
    EXPECT_ERROR_CONTAINS(zip.read_all(0), "more than the allowed size");
  }
  {
    // The total adds up over reads of one open archive: the first 4 MiB fit in 6 MiB, and the
    // second entry would bring the sum to 8 MiB.
    ASSERT_OK_AND_ASSIGN(auto zip, Archive::open((dir / "bomb.zip").string(),
                                                 {.total_bytes = 6u << 20, .inflation_ratio = 0}));
    EXPECT_OK(zip.read_all(0));
    EXPECT_ERROR_CONTAINS(zip.read_all(1), "more than the allowed size");
  }
  // The entry count is checked on opening, so two entries against a limit of one fail before
  // anything is read.
  EXPECT_ERROR_CONTAINS(Archive::open((dir / "bomb.zip").string(), {.entries = 1}), "entries");
}

// Words drawn at random from a few, to about `bytes`: deflated, they shrink as prose does.
std::string prose(std::size_t bytes) {
  static constexpr const char* kWords[] = {"river",  "stone",  "measured", "the",  "cold",  "of",
                                           "spring", "levels", "farmers",  "rain", "across"};
  std::string out;
  // The fixed start value yields the same text on every run. The loop stops at the first word that
  // reaches `bytes`, so the result can run over by a few characters.
  for (std::uint32_t state = 1; out.size() < bytes;) {
    // The unsigned product wraps at 32 bits, which is well defined and part of the generator.
    state = state * 1103515245u + 12345u;
    // The upper bits choose the word, as the low bits of such a generator repeat after short
    // cycles. The first state is 1103527590, shifted 16838, and 16838 % 11 = 8 gives "farmers".
    out += kWords[(state >> 16) % std::size(kWords)];
    out += ' ';
  }
  return out;
}

struct InflationCase {
  const char* name;
  // Read in this order until one is refused, so the entry meant to fail comes after those meant to
  // pass.
  nollo::testing::Entries entries;
  nollo::testing::Packing packing;
  const char* refusal;  // empty: every entry is read
};
void PrintTo(const InflationCase& c, std::ostream* os) { *os << c.name; }

class ArchiveInflation : public ::testing::TestWithParam<InflationCase> {};

// What an entry may inflate to is bounded by its compressed size, and what all entries may by
// the archive's size (100 times, never less than 1 MiB), beside the fixed caps.
TEST_P(ArchiveInflation, IsBoundedByTheCompressedSize) {
  using nollo::text_process::archive::Archive;
  const InflationCase& c = GetParam();
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "a.zip", c.entries, c.packing);
  // Opened with the default limits, which are what these cases are about.
  ASSERT_OK_AND_ASSIGN(auto zip, Archive::open((dir / "a.zip").string()));
  // Starts as a success so that the loop condition lets the first entry be read.
  nollo::Result<std::string> read = std::string();
  // The first refusal ends the loop and stays in `read` for the checks below.
  for (std::uint64_t i = 0; i < zip.entry_count() && read; ++i) read = zip.read_all(i);
  if (std::string(c.refusal).empty()) {
    EXPECT_OK(read);
  } else {
    EXPECT_ERROR_CONTAINS(read, c.refusal);
  }
}

// Zeros deflate to roughly a thousandth, so 4 MiB become a few KiB and 100 times that is still
// under the 1 MiB floor; the floor is then the bound, and 4 MiB exceed it. Exactly 1 MiB passes,
// so the bound is inclusive. The 3 MiB of prose are above the floor and pass on their compressed
// size, and a stored entry has a ratio of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveInflation,
    ::testing::Values(
        InflationCase{"EntryPastTheRatio",
                      {{"ok.xhtml", prose(256u << 10)}, {"a.xhtml", std::string(4u << 20, '\0')}},
                      nollo::testing::Packing::kDeflated,
                      "entry \"a.xhtml\" decompresses to more than 100 times its compressed size"},
        InflationCase{"EntryUpToTheFloor",
                      {{"a.xhtml", std::string(1u << 20, '\0')}},
                      nollo::testing::Packing::kDeflated,
                      ""},
        InflationCase{"ProseWithinTheRatio",
                      {{"a.xhtml", prose(3u << 20)}},
                      nollo::testing::Packing::kDeflated,
                      ""},
        InflationCase{"StoredEntry",
                      {{"a.xhtml", std::string(4u << 20, '\0')}},
                      nollo::testing::Packing::kStored,
                      ""},
        // Each under the floor, together far past the archive's bound.
        InflationCase{"ArchivePastTheRatio",
                      [] {
                        nollo::testing::Entries entries;
                        // Twelve entries of 768 KiB make 9 MiB. Each stays below the 1 MiB floor,
                        // so the entry bound lets it through and the archive's bound has to stop
                        // the reading.
                        for (int i = 0; i < 12; ++i)
                          entries.emplace_back(std::to_string(i), std::string(768u << 10, '\0'));
                        return entries;
                      }(),
                      nollo::testing::Packing::kDeflated,
                      "decompresses to more than 100 times its size of"}),
    [](const auto& info) { return std::string(info.param.name); });

// The archive library reads a size field that calls for a ZIP64 field it lacks as "No such
// file": the reason given says what is wrong with the file.
TEST(ArchiveOpen, ADirectorySizeFieldWithoutItsZip64FieldIsDamage) {
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "r.docx", {{"word/document.xml", "<w:document/>"}});
  std::string bytes;
  {
    std::ifstream in(dir / "r.docx", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // This signature opens a central directory header; the first match belongs to the only entry.
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Before the field at offset 24 come the signature (4 bytes), six two-byte fields (12), the
  // checksum (4) and the compressed size (4). All ones there mean that the real size stands in a
  // ZIP64 extra field, which this entry lacks. Four bytes replace four, so every other offset in
  // the file stays right.
  bytes.replace(central + 24, 4, "\xFF\xFF\xFF\xFF");  // the uncompressed size: 4 GiB
  nollo::testing::write_file(dir / "r.docx", bytes);
  auto opened = nollo::text_process::archive::Archive::open((dir / "r.docx").string());
  // Must stop the test on failure, since the error is read next.
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().message(), ::testing::HasSubstr("ZIP64 field that is missing"));
  EXPECT_THAT(opened.error().message(), ::testing::Not(::testing::HasSubstr("No such file")));
}

}  // namespace

namespace {

// Every prefix and byte-flipped copy of a chapter is read to its end without failing.
TEST(EpubDocumentPass, TruncatedAndFlippedDocumentsAreSurvived) {
  // The title's last letter takes two bytes, so one of the prefixes ends in the middle of a
  // character. Comment, CDATA and numeric entity give the cuts more kinds of markup to fall into.
  const std::string doc = xhtml("T\xC3\xA9",
                                "<h1>A &amp; B</h1><p>One <b>two</b> &#233; three.</p>"
                                "<!-- note --><![CDATA[x]]><h2>C</h2><p>Four.</p>");
  // Runs from the empty document to the complete one; returning at all is what is tested.
  for (std::size_t n = 0; n <= doc.size(); ++n) pass(doc.substr(0, n));
  // A fixed start value, so a failing round can be repeated. The state carries over from round to
  // round, which makes each round change different bytes.
  std::uint32_t state = 1;
  for (int round = 0; round < 300; ++round) {
    // Every round starts from the intact document, so changes do not pile up.
    std::string flipped = doc;
    for (int k = 0; k < 3; ++k) {
      state = state * 1103515245u + 12345u;
      // The position comes from the bits above the lowest eight and the new byte from the top
      // eight. Positions may coincide and a byte may get its old value, so at most three bytes
      // differ.
      flipped[(state >> 8) % flipped.size()] = static_cast<char>(state >> 24);
    }
    for (const auto& chunk : pass(flipped))
      EXPECT_EQ(chunk.hash, nollo::fileops::hasher::text_blake3_hash(chunk.text));
  }
}

}  // namespace
