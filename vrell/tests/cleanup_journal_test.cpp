// Cleanup journals: the text a cleanup records and what a later one reads back from it, from
// intact, damaged and foreign text.

#include "vrell/dataset/cleanup/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "platform/testing/assert.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_io/client/local_fs.hpp"

namespace vrell::testing {
namespace {

using dataset::cleanup::ReferencedFiles;

// The bare id of an index. The journal line for it is "_indices/" plus this id, so the expected
// text adds the folder itself.
const std::string kIndex = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// One entry of each kind, with the two data paths out of order. They end up in sets, so the sorted
// lines expected below have to come from journal_text, not from the order given here.
ReferencedFiles sample() {
  ReferencedFiles files;
  files.data_paths = {"data/b.vrell", "data/a.vrell"};
  files.delete_paths = {"_deletions/1-2-3.arrow"};
  files.tx_paths = {"_transactions/1-x.txn"};
  files.index_uuids = {kIndex};
  return files;
}

// Compares the four sets without regard to order. A field added to ReferencedFiles has to be added
// here too, or losing it on the way through a journal would go unnoticed.
bool same(const ReferencedFiles& a, const ReferencedFiles& b) {
  return a.data_paths == b.data_paths && a.delete_paths == b.delete_paths &&
         a.tx_paths == b.tx_paths && a.index_uuids == b.index_uuids;
}

TEST(CleanupJournal, TextNamesEachEntryByItsPathAndReadsBack) {
  const std::string text = dataset::cleanup::journal_text(sample());
  // The lines are sorted by their bytes: "_" comes before "d", so the three underscore folders
  // precede "data/". The last line, "end", is what lets a reader tell a whole journal from one cut
  // short.
  EXPECT_EQ(text,
            "vrell cleanup journal 1\n"
            "_deletions/1-2-3.arrow\n"
            "_indices/" + kIndex + "\n"
            "_transactions/1-x.txn\n"
            "data/a.vrell\n"
            "data/b.vrell\n"
            "end\n");
  EXPECT_TRUE(same(dataset::cleanup::parse_journal(text), sample()));
  // An empty choice still gives a header and an "end" line, and that text reads back as no
  // entries.
  EXPECT_TRUE(dataset::cleanup::names_nothing(dataset::cleanup::parse_journal(
      dataset::cleanup::journal_text(ReferencedFiles{}))));
}

// One text and what must be read from it. Deletion and transaction paths have no field because the
// test expects none in every case.
struct TextCase {
  const char* name;
  std::string text;
  std::vector<std::string> data;  ///< the data paths it names
  std::size_t indices;
};

class CleanupJournalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CleanupJournalText, NamesOnlyWhatItsForm) {
  // parse_journal returns the files directly, with no error to check: damaged or foreign text
  // shows up as empty sets.
  const ReferencedFiles files = dataset::cleanup::parse_journal(GetParam().text);
  EXPECT_EQ(files.data_paths,
            std::unordered_set<std::string>(GetParam().data.begin(), GetParam().data.end()));
  EXPECT_EQ(files.index_uuids.size(), GetParam().indices);
  EXPECT_TRUE(files.delete_paths.empty());
  EXPECT_TRUE(files.tx_paths.empty());
}

// A text without the known header or the "end" line names nothing, not even the whole lines before
// the cut. In a whole text each line is judged alone: "_indices/x" counts as one index, while a
// bare "_indices/" or a path below "_indices/x" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, CleanupJournalText,
    ::testing::Values(
        TextCase{"Empty", "", {}, 0},
        TextCase{"NoHeader", "data/a.vrell\nend\n", {}, 0},
        TextCase{"AnotherVersion", "vrell cleanup journal 2\ndata/a.vrell\nend\n", {}, 0},
        TextCase{"NothingChosen", "vrell cleanup journal 1\nend\n", {}, 0},
        TextCase{"Whole", "vrell cleanup journal 1\ndata/a.vrell\nend\n", {"data/a.vrell"}, 0},
        // Cut short where a killed cleanup stopped writing it.
        TextCase{"CutShort", "vrell cleanup journal 1\ndata/a.vrell\n", {}, 0},
        TextCase{"CutInALine", "vrell cleanup journal 1\ndata/a.vrell\nda", {}, 0},
        TextCase{"CutInTheLastLine", "vrell cleanup journal 1\ndata/a.vrell\nen", {}, 0},
        TextCase{"OtherFolders",
                 "vrell cleanup journal 1\n_versions/1.manifest\n_latest.manifest\nnotes\nend\n",
                 {}, 0},
        TextCase{"BareFolder", "vrell cleanup journal 1\ndata/\n_indices/\nend\n", {}, 0},
        TextCase{"IndexBelowItsDirectory",
                 "vrell cleanup journal 1\n_indices/x/index.idx\nend\n", {}, 0},
        TextCase{"IndexDirectory", "vrell cleanup journal 1\n_indices/x\nend\n", {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class CleanupJournalStore : public ::testing::TestWithParam<Backend> {};

TEST_P(CleanupJournalStore, WrittenJournalsAreReadAndRemoved) {
  DatasetMaker maker(GetParam());
  ASSERT_OK_AND_ASSIGN(const Path first,
                       dataset::cleanup::write_journal(*maker.store(), maker.base(), sample()));
  ReferencedFiles more;
  more.data_paths = {"data/c.vrell"};
  ASSERT_OK_AND_ASSIGN(const Path second,
                       dataset::cleanup::write_journal(*maker.store(), maker.base(), more));
  // Two runs must get different names, or the second journal would replace the first and its
  // entries would be lost.
  EXPECT_NE(first, second);
  if (GetParam() == Backend::kLocal) {
    // Written in place: nothing beside the two journals, hidden temporary files included.
    const auto dir = vrell_io::client::LocalFileSystem::file_path(first).parent_path();
    // The default-made iterator marks the end. Directory iteration also returns names that begin
    // with a dot, so a leftover hidden file would make the count 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  }
  EXPECT_TRUE(first.to_string().starts_with(maker.base().to_string() + "/_cleanups/"));
  ASSERT_OK_AND_ASSIGN(auto journals, dataset::cleanup::read_journals(*maker.store(), maker.base()));
  EXPECT_EQ(journals.paths.size(), 2u);
  // The files of both journals are merged: two data paths from sample() and one from the second
  // journal make 3.
  EXPECT_EQ(journals.files.data_paths.size(), 3u);
  EXPECT_EQ(journals.files.index_uuids.size(), 1u);
  // One already gone (another cleanup finished it) is no error.
  ASSERT_OK(maker.store()->inner->delete_object(first));
  // The path list was read before the first journal was deleted, so it still names that journal
  // and the removal meets a missing object.
  ASSERT_OK(dataset::cleanup::remove_journals(*maker.store(), journals.paths));
  ASSERT_OK_AND_ASSIGN(journals, dataset::cleanup::read_journals(*maker.store(), maker.base()));
  EXPECT_TRUE(journals.paths.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, CleanupJournalStore,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace vrell::testing
