// Version names and resolution, the rename and unsafe commit handlers (alone, failing, and
// racing from threads and from processes) and the choice of a handler by URI.
#include "vrell_table/io/commit.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/testing/log_capture.hpp"
#include "vrell_table/io/manifest.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::io::commit {
namespace {

using testing::Backend;
using testing::RecordedTable;
using testing::TableLocation;
using vrell_core::error::ErrorKind;

// Every commit in these tests that should really write goes through this one writer. It produces a
// complete manifest with its footer, which is why the committed files can be read back with
// read_manifest.
const ManifestWriter kWriter = manifest::write_manifest_file;

// The version is set by hand after create, and the commit takes the file name from it: version 3
// ends up as 3.manifest. Tests that commit one version twice pass different tags, so that reading
// the file back tells whose manifest survived. An empty tag leaves the field as create left it.
Manifest manifest_of_version(std::uint64_t version, std::string tag = "") {
  Manifest m =
      Manifest::create(testing::table_schema(), testing::fragments({testing::fragment(0, 10)}));
  m.version = version;
  if (!tag.empty()) m.tag = std::move(tag);
  return m;
}

// ---- Names -------------------------------------------------------------------------------------

TEST(ManifestPathTest, VersionsAreDecimalFileNamesInVersions) {
  const Path base = Path::from_text("db/t.vrell").value();
  EXPECT_EQ(manifest_path(base, 12).to_string(), "db/t.vrell/_versions/12.manifest");
  EXPECT_EQ(manifest_path(base, 0).to_string(), "db/t.vrell/_versions/0.manifest");
  // The latest copy lies beside the _versions folder and not in it, so a listing of that folder
  // does not meet it.
  EXPECT_EQ(latest_manifest_path(base).to_string(), "db/t.vrell/_latest.manifest");
}

// One file name and the number it must give. An empty version means that the name must be refused
// with an Internal error. The name becomes part of the test's name, so it must be unique in the
// suite and made of letters and digits.
struct ParseCase {
  const char* name;
  const char* file;
  std::optional<std::uint64_t> version;
};

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, ReadsTheNumberOrRefuses) {
  const Path path = Path::from_text("t/_versions").value().child(GetParam().file).value();
  auto r = parse_version_from_path(path);
  if (GetParam().version) {
    ASSERT_OK(r);
    EXPECT_EQ(*r, *GetParam().version);
  } else {
    EXPECT_ERROR_CODE(r, ErrorKind::Internal);
    // The error text carries the whole path, not just the file name, so a stray file can be found
    // from the message alone.
    EXPECT_EQ(r.error().message(), "Expected manifest file, but found " + path.to_string());
  }
}

// Largest is 2^64 - 1, the top of the version type. PastLargest is one more and must be refused:
// if the parser let it wrap around, the file would pose as version 0.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseVersionTest,
    ::testing::Values(
        ParseCase{"Plain", "12.manifest", 12}, ParseCase{"Zero", "0.manifest", 0},
        // One spelling per version: a stray copy must not pose as another version's manifest.
        ParseCase{"LeadingZeros", "007.manifest", {}}, ParseCase{"LeadingPlus", "+3.manifest", {}},
        ParseCase{"ZeroPaddedZero", "00.manifest", {}}, ParseCase{"Empty", ".manifest", {}},
        ParseCase{"Largest", "18446744073709551615.manifest", 18446744073709551615ull},
        ParseCase{"PastLargest", "18446744073709551616.manifest", {}},
        ParseCase{"Latest", "_latest.manifest", {}}, ParseCase{"TwoDots", "7.old.manifest", {}},
        ParseCase{"OtherExtension", "12.oldmanifest", {}},
        ParseCase{"Staging", "12.manifest-1f0e", {}}, ParseCase{"NotANumber", "notes.manifest", {}},
        ParseCase{"NoDot", "12", {}}, ParseCase{"Negative", "-1.manifest", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Listings ----------------------------------------------------------------------------------

struct ListingCase {
  // Files planted in one folder and what three calls must answer about them. When latest is empty
  // the test expects NotFound from both resolving calls and does not look at latest_id. The listed
  // names must be given in text order, because the test sorts what it gets before comparing:
  // "1.manifest", "10.manifest", "2.manifest", since '.' sorts before '0'.
  const char* name;
  std::vector<std::string> files;          ///< below "_versions"
  std::optional<std::string> latest;       ///< file name, or none for NotFound
  std::optional<std::uint64_t> latest_id;  ///< none: Internal "Expected manifest file, ..."
  std::vector<std::string> listed;         ///< list_manifests, relative to "_versions", sorted
};

class ListingTest : public ::testing::TestWithParam<std::tuple<Backend, ListingCase>> {};

// Runs each folder through the path lookup, the number lookup and the listing of the same handler,
// so that the three cannot disagree about which files count as versions.
TEST_P(ListingTest, BothListingsAnswer) {
  const auto& [backend, c] = GetParam();
  TableLocation table(backend);
  table.write("_latest.manifest", "x");  // plays no part
  for (const auto& f : c.files) table.write("_versions/" + f, "x");
  const RenameCommitHandler handler;
  auto latest = handler.resolve_latest_version(table.base, table.store.inner);
  auto id = handler.resolve_latest_version_id(table.base, table.store.inner);
  if (c.latest) {
    ASSERT_OK(latest);
    EXPECT_EQ(latest->filename(), *c.latest);
    if (c.latest_id) {
      ASSERT_OK(id);
      EXPECT_EQ(*id, *c.latest_id);
    } else {
      EXPECT_ERROR_CODE(id, ErrorKind::Internal);
    }
  } else {
    EXPECT_ERROR_CODE(latest, ErrorKind::NotFound);
    // With no version in the folder, the NotFound error names the manifest of version 1. This also
    // holds when files are present but none has a valid name, as in the case with just
    // 007.manifest.
    EXPECT_EQ(latest.error().message(), manifest_path(table.base, 1).to_string());
    EXPECT_ERROR_CODE(id, ErrorKind::NotFound);
  }
  ASSERT_OK_AND_ASSIGN(auto stream, handler.list_manifests(table.base, table.store.inner));
  std::vector<std::string> listed;
  // The listing yields full paths. Cutting the prefix, with its slash, leaves names in the form
  // the cases use.
  const std::string prefix = table.at("_versions").to_string() + "/";
  // Each item is an optional around a result: an empty optional ends the stream, while a storage
  // error arrives as an item and stops the test.
  while (auto item = stream->next()) {
    ASSERT_OK(*item);
    listed.push_back((*item)->to_string().substr(prefix.size()));
  }
  // Sorted so that the comparison does not depend on the order in which a store lists its files.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, c.listed);
}

// Has the 36-character form that staging names carry after their hyphen, so the listing case below
// can plant a file that looks like a real staging copy.
const std::string kUuid = "0b8f7c6e-2d1a-4e5b-9c3d-7a6f5e4d3c2b";

// Each folder runs on both stores. In the first case text order would choose 2.manifest as the
// newest, because "2" sorts after "10"; the expected answer is 10, so the comparison has to be
// made on the parsed numbers.
INSTANTIATE_TEST_SUITE_P(
    Folders, ListingTest,
    ::testing::Combine(
        ::testing::Values(Backend::kLocal, Backend::kMemory),
        ::testing::Values(
            ListingCase{"NumericNotTextOrder",
                        {"1.manifest", "2.manifest", "10.manifest"},
                        "10.manifest",
                        10,
                        {"1.manifest", "10.manifest", "2.manifest"}},
            ListingCase{"Empty", {}, {}, {}, {}},
            // A stray file is no version: it neither poses as the newest nor blocks commits.
            ListingCase{"OtherEndingIsNoVersion",
                        {"3.manifest", "12.oldmanifest"},
                        "3.manifest",
                        3,
                        {"3.manifest"}},
            ListingCase{"TwoDotsIsNoVersion",
                        {"7.old.manifest", "2.manifest"},
                        "2.manifest",
                        2,
                        {"2.manifest"}},
            ListingCase{"NotANumberIsNoVersion",
                        {"notes.manifest", "1.manifest"},
                        "1.manifest",
                        1,
                        {"1.manifest"}},
            ListingCase{"SubFolderIsNoVersion",
                        {"sub/9.manifest", "1.manifest"},
                        "1.manifest",
                        1,
                        {"1.manifest"}},
            ListingCase{"StagingAndTemporaryFilesAreNoVersions",
                        {"3.manifest", "4.manifest-" + kUuid, ".tmp_5.manifest_" + kUuid},
                        "3.manifest",
                        3,
                        {"3.manifest"}},
            ListingCase{"LeadingZerosIsNoVersion", {"007.manifest"}, {}, {}, {}},
            ListingCase{"LeadingPlusIsNoVersion",
                        {"+3.manifest", "2.manifest"},
                        "2.manifest",
                        2,
                        {"2.manifest"}},
            ListingCase{"ZeroPaddedCopyOfTheNewestIsNoVersion",
                        {"5.manifest", "05.manifest", "4.manifest"},
                        "5.manifest",
                        5,
                        {"4.manifest", "5.manifest"}},
            ListingCase{"PastTheLargestNumber",
                        {"18446744073709551616.manifest", "5.manifest"},
                        "5.manifest",
                        5,
                        {"5.manifest"}})),
    [](const auto& info) {
      // The backend's name comes first because each folder appears once per backend, and test
      // names within a suite must differ.
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// The path of a version is computed from its number alone. Nothing has been written here, yet
// version 42 resolves, so a successful result does not tell the caller that the version exists.
TEST(ResolveVersionTest, NeverAsksTheStore) {
  RecordedTable t;
  ASSERT_OK_AND_ASSIGN(auto path, RenameCommitHandler().resolve_version(t.base, 42, t.recording));
  EXPECT_EQ(path, manifest_path(t.base, 42));
  EXPECT_TRUE(t.recording->calls().empty());
}

// ---- Rename and unsafe commits ------------------------------------------------------------------

TEST(StagingPathTest, AddsAUuidInTheSameFolder) {
  const Path p = manifest_path(Path::from_text("t").value(), 3);
  ASSERT_OK_AND_ASSIGN(const Path staging, make_staging_manifest_path(p));
  const std::string text = staging.to_string();
  // The 37 added characters are one hyphen and a 36-character UUID: "t/_versions/3.manifest" has
  // 22 characters, its staging path 59. This check must stop the test on failure, because the
  // substr below subtracts 36 from the size.
  ASSERT_EQ(text.size(), p.to_string().size() + 37);
  // The suffix follows the extension, so the name no longer ends in ".manifest" and the version
  // parser refuses it. That keeps an unfinished file out of the listings.
  EXPECT_TRUE(text.starts_with("t/_versions/3.manifest-"));
  EXPECT_TRUE(format::uuid::Uuid::parse(text.substr(text.size() - 36)).has_value());
  // A second call for the same version must give another path, or two writers racing for that
  // version would overwrite each other's staging file.
  ASSERT_OK_AND_ASSIGN(const Path other, make_staging_manifest_path(p));
  EXPECT_NE(other, staging);
}

class RenameCommitTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Commits without an index list. The manifest is passed by mutable reference because the writer
  // fills in parts of it while writing.
  CommitResult<void> commit(Manifest& m) {
    return handler_.commit(m, std::nullopt, table_.base, table_.store.inner, kWriter);
  }

  RenameCommitHandler handler_;
  TableLocation table_{GetParam()};
};

// The exact listing also proves that the staging file is gone. The latest copy is compared byte by
// byte with the version file, as it is a copy of it and not a second serialisation.
TEST_P(RenameCommitTest, CommitsTheVersionAndItsLatestCopy) {
  Manifest m = manifest_of_version(1, "first");
  ASSERT_TRUE(commit(m).has_value());
  EXPECT_EQ(table_.listing("_versions"), (std::vector<std::string>{"1.manifest"}));
  const auto bytes = table_.read(table_.at("_versions/1.manifest"));
  EXPECT_EQ(table_.read(table_.at("_latest.manifest")), bytes);
  ASSERT_OK_AND_ASSIGN(auto read,
                       manifest::read_manifest(table_.store, table_.at("_versions/1.manifest")));
  EXPECT_EQ(read.tag, "first");
  ASSERT_OK_AND_ASSIGN(auto latest,
                       handler_.resolve_latest_version_id(table_.base, table_.store.inner));
  EXPECT_EQ(latest, 1u);
}

// The second commit uses a version that is already taken, as a writer would that started from an
// old state. The bytes saved before it show that the loser did not touch the winner's file, and
// the listing shows that it took its staging file away.
TEST_P(RenameCommitTest, AStaleWriterGetsConflictAndLeavesNothing) {
  Manifest first = manifest_of_version(1, "first");
  ASSERT_TRUE(commit(first).has_value());
  const auto bytes = table_.read(table_.at("_versions/1.manifest"));
  Manifest stale = manifest_of_version(1, "stale");
  auto r = commit(stale);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_conflict());
  EXPECT_EQ(table_.listing("_versions"), (std::vector<std::string>{"1.manifest"}));
  EXPECT_EQ(table_.read(table_.at("_versions/1.manifest")), bytes);
  // The conversion consumes the result, so it comes after the last use of r. It also turns the
  // conflict into a plain Internal error: code that wants to react to a conflict has to ask
  // is_conflict first.
  auto as_error = std::move(r).error().into_error();
  EXPECT_EQ(as_error.kind(), ErrorKind::Internal);
  EXPECT_EQ(as_error.message(), "Commit conflict");
}

INSTANTIATE_TEST_SUITE_P(Backends, RenameCommitTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

/// The warnings of the commit handlers logged since the last call.
std::vector<platform::testing::LogLine> commit_warnings() {
  std::vector<platform::testing::LogLine> out;
  // Taking the lines empties the shared capture. Lines of other targets or lower levels are
  // thereby dropped as well and cannot be fetched by a later call.
  for (auto& line : platform::testing::LogCapture::instance().take()) {
    if (line.target == "vrell_table::io::commit" && line.level == platform::log::Level::kWarn) {
      out.push_back(std::move(line));
    }
  }
  return out;
}

struct RefreshFailure {
  const char* name;
  std::vector<std::string> failing;  ///< store calls that fail once the version is in place
};

class LatestRefreshFailureTest : public ::testing::TestWithParam<RefreshFailure> {};

// Once the rename put the version in place it is committed: a failure reported then would make
// the caller commit the same change again.
TEST_P(LatestRefreshFailureTest, IsAWarningAndTheCommitSucceeds) {
  // The capture is drained before the commit, since earlier tests may have logged warnings of the
  // same target and the count of one below must belong to this commit.
  RecordedTable t;
  (void)commit_warnings();
  // The names match whole call kinds. Failing "rename" leaves "rename_if_not_exists" working,
  // which this test relies on: the version must still get into place before the refresh fails.
  t.recording->fail(GetParam().failing);
  Manifest m = manifest_of_version(1);
  ASSERT_TRUE(RenameCommitHandler().commit(m, std::nullopt, t.base, t.recording, kWriter));
  // Failures are switched off again so that the check below reads from a working store.
  t.recording->fail({});
  ASSERT_OK_AND_ASSIGN(auto id,
                       RenameCommitHandler().resolve_latest_version_id(t.base, t.recording));
  EXPECT_EQ(id, 1u);
  const auto lines = commit_warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.starts_with("committed " + t.base.to_string() +
                                           "/_versions/1.manifest, but could not refresh the "
                                           "latest manifest, with error: "))
      << lines[0].message;
}

INSTANTIATE_TEST_SUITE_P(Steps, LatestRefreshFailureTest,
                         ::testing::Values(RefreshFailure{"CopyToStaging", {"copy"}},
                                           RefreshFailure{"RenameOverLatest", {"rename"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What a failed commit leaves ---------------------------------------------------------------

struct LeftoverCase {
  // One handler, one way to fail and whether the version still counts as committed. The flag also
  // fixes which files may remain: the version's manifest, or nothing at all.
  const char* name;
  bool unsafe;                       ///< the unsafe handler, else the rename handler
  bool half_writer;                  ///< the writer puts part of the file, then fails
  std::vector<std::string> failing;  ///< store calls that fail
  bool committed;                    ///< the version is in place all the same
};

class CommitLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// Temporary and staging files are no versions; a commit that failed, at any step, removes its
// own, so that nothing stays behind for the cleanup of old versions to wait on.
TEST_P(CommitLeftoverTest, OnlyTheCommittedManifestStays) {
  const LeftoverCase& c = GetParam();
  RecordedTable t;
  // Puts real bytes at the path it was given before it fails, so the handler has a file to clean
  // up. The put itself is checked, because without that file the test would pass with no cleanup
  // done.
  const ManifestWriter half_writer = [](vrell_io::client::Store& store, Manifest&,
                                        const std::optional<std::vector<Index>>&,
                                        const Path& path) -> Result<void> {
    EXPECT_TRUE(store.put(path, arrow::Buffer::FromString("half")).has_value());
    return std::unexpected(Error::io("disk full"));
  };
  // Setting the flag makes the unsafe handler act as if it had already warned. The old value is
  // put back right after the commit, and no ASSERT may be placed in between: its early return
  // would leave the flag set for later tests.
  const bool saved = warned_on_unsafe_commit().exchange(true);  // no warning wanted here
  t.recording->fail(c.failing);
  Manifest m = manifest_of_version(1);
  const auto& writer = c.half_writer ? half_writer : kWriter;
  const auto r = c.unsafe ? UnsafeCommitHandler().commit(m, std::nullopt, t.base, t.recording, writer)
                          : RenameCommitHandler().commit(m, std::nullopt, t.base, t.recording, writer);
  warned_on_unsafe_commit() = saved;
  t.recording->fail({});
  EXPECT_EQ(r.has_value(), c.committed);
  // A commit that fails at one of these steps must hand back the underlying error, which the
  // caller reaches through failure_error.
  if (!r) {
    ASSERT_NE(r.error().failure_error(), nullptr);
  }
  // Lists the whole table and not just _versions, so a leftover beside that folder is found too.
  // The committed cases expect no _latest.manifest either, since the refresh is the step that
  // failed there. The extra 1 in the substr skips the slash after the base.
  std::vector<std::string> left;
  auto items = t.recording->list(t.base);
  while (auto item = items->next()) {
    ASSERT_OK(*item);
    left.push_back((*item)->location.to_string().substr(t.base.to_string().size() + 1));
  }
  const auto expected =
      c.committed ? std::vector<std::string>{"_versions/1.manifest"} : std::vector<std::string>{};
  EXPECT_EQ(left, expected);
}

// The same failing "copy" gives opposite outcomes. The rename handler copies after its version is
// in place, so the commit stands; the unsafe handler's first copy is what puts the version in
// place, so the commit fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, CommitLeftoverTest,
    ::testing::Values(
        LeftoverCase{"RenameWriterFails", false, true, {}, false},
        LeftoverCase{"RenameCannotStartTheUpload", false, false, {"put_multipart"}, false},
        LeftoverCase{"RenameLinkFails", false, false, {"rename_if_not_exists"}, false},
        LeftoverCase{"RenameLatestCopyFails", false, false, {"copy"}, true},
        LeftoverCase{"RenameLatestRenameFails", false, false, {"rename"}, true},
        LeftoverCase{"UnsafeWriterFails", true, true, {}, false},
        LeftoverCase{"UnsafeCopyIntoPlaceFails", true, false, {"copy"}, false},
        LeftoverCase{"UnsafeLatestRenameFails", true, false, {"rename"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the writer directly, without a handler, so the path in the message is the one passed in
// and not a staging name.
TEST(ManifestFileTest, AStorageErrorNamesTheFileBeingWritten) {
  RecordedTable t;
  t.recording->fail({"put_multipart"});
  Manifest m = manifest_of_version(1);
  const Path path = manifest_path(t.base, 1);
  const auto r = manifest::write_manifest_file(*t.recording, m, std::nullopt, path);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_TRUE(r.error().message().starts_with("writing " + path.to_string() + ": "))
      << r.error().message();
}

// The order carries the guarantee: the manifest is complete under its staging name before
// rename_if_not_exists decides who owns the version, and the latest copy is touched after that. No
// delete follows, because both temporary files are used up by the renames.
TEST(RenameCommitFailureTest, ItsStepsAreWriteRenameCopyRename) {
  RecordedTable t;
  Manifest m = manifest_of_version(3);
  ASSERT_TRUE(RenameCommitHandler().commit(m, std::nullopt, t.base, t.recording, kWriter));
  std::vector<std::string> kinds;
  // A recorded call starts with its kind, followed by a space and its details. Cutting at the
  // first space leaves the kind; an entry without a space is kept whole.
  for (const auto& call : t.recording->calls()) kinds.push_back(call.substr(0, call.find(' ')));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"put_multipart", "rename_if_not_exists", "copy", "rename"}));
}

/// Restores the once-per-process warning flag around a test.
class UnsafeCommitTest : public ::testing::Test {
 protected:
  // An earlier test in the same process may have used up the warning, so the flag is cleared for
  // the first commit of each test. TearDown restores the old value even when an ASSERT ended the
  // test early.
  void SetUp() override { saved_ = warned_on_unsafe_commit().exchange(false); }
  void TearDown() override { warned_on_unsafe_commit() = saved_; }

  // Unlike commit_warnings this keeps lines of every level, so an extra line of the handlers at
  // another level also breaks the count of one.
  std::vector<platform::testing::LogLine> warnings() {
    std::vector<platform::testing::LogLine> out;
    for (auto& line : platform::testing::LogCapture::instance().take()) {
      if (line.target == "vrell_table::io::commit") out.push_back(std::move(line));
    }
    return out;
  }

  bool saved_ = false;
  TableLocation table_{Backend::kMemory};
};

// Both commits are for version 1 and both succeed: the later one replaces the earlier without
// notice, in the version file and in the latest copy. Two commits and one log line show that the
// warning depends on the flag and not on the handler object.
TEST_F(UnsafeCommitTest, OverwritesWithoutConflictAndWarnsOnce) {
  (void)warnings();
  const UnsafeCommitHandler handler;
  EXPECT_EQ(handler.debug(), "UnsafeCommitHandler");
  Manifest first = manifest_of_version(1, "first");
  ASSERT_TRUE(handler.commit(first, std::nullopt, table_.base, table_.store.inner, kWriter));
  Manifest second = manifest_of_version(1, "second");
  ASSERT_TRUE(handler.commit(second, std::nullopt, table_.base, table_.store.inner, kWriter));
  ASSERT_OK_AND_ASSIGN(auto read,
                       manifest::read_manifest(table_.store, table_.at("_versions/1.manifest")));
  EXPECT_EQ(read.tag, "second");
  EXPECT_EQ(table_.read(table_.at("_latest.manifest")),
            table_.read(table_.at("_versions/1.manifest")));
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, platform::log::Level::kWarn);
  EXPECT_EQ(lines[0].message,
            "Using unsafe commit handler. Concurrent writes may result in data loss. Consider "
            "providing a commit handler that prevents conflicting writes.");
}

// The first copy puts the staged file in place and the delete removes the staging file, which a
// copy, unlike a rename, leaves behind. The last copy and rename refresh the latest manifest as in
// the rename handler.
TEST_F(UnsafeCommitTest, WritesAsideAndCopiesIntoPlaceInOneStep) {
  RecordedTable t;
  Manifest m = manifest_of_version(3);
  ASSERT_TRUE(UnsafeCommitHandler().commit(m, std::nullopt, t.base, t.recording, kWriter));
  std::vector<std::string> kinds;
  for (const auto& call : t.recording->calls()) kinds.push_back(call.substr(0, call.find(' ')));
  // A reader meets the old manifest or the whole new one, never a part of it.
  EXPECT_EQ(kinds, (std::vector<std::string>{"put_multipart", "copy", "delete", "copy", "rename"}));
  std::vector<std::string> left;
  auto items = t.recording->list(t.base.known_child("_versions"));
  while (auto item = items->next()) left.push_back((*item)->location.filename());
  EXPECT_EQ(left, (std::vector<std::string>{"3.manifest"}));
}

// ---- Racing commits
// ------------------------------------------------------------------------------

constexpr int kRacers = 8;

// The position in outcomes is the racer's number, which is also in its tag. With 8 racers there
// must be one 0 and seven 1s; any other code, such as 2, counts as neither and makes the conflict
// count fall short. The ASSERT on wins keeps the index of -1 from being used further down.
void expect_one_winner(const TableLocation& table, const std::vector<int>& outcomes) {
  int wins = 0;
  int conflicts = 0;
  int winner = -1;
  for (int i = 0; i < static_cast<int>(outcomes.size()); ++i) {
    if (outcomes[i] == 0) {
      ++wins;
      winner = i;
    }
    conflicts += outcomes[i] == 1;
  }
  ASSERT_EQ(wins, 1);
  EXPECT_EQ(conflicts, kRacers - 1);
  EXPECT_EQ(table.listing("_versions"), (std::vector<std::string>{"8.manifest"}));
  ASSERT_OK_AND_ASSIGN(auto read,
                       manifest::read_manifest(table.store, table.at("_versions/8.manifest")));
  EXPECT_EQ(read.tag, "racer " + std::to_string(winner));
  EXPECT_EQ(table.read(table.at("_latest.manifest")), table.read(table.at("_versions/8.manifest")));
}

/// 0 on success, 1 on a conflict, 2 on any other failure.
int commit_as_racer(const vrell_io::object_store::ObjectStore& store, const Path& base, int racer) {
  // All racers commit version 8, so they are bound to collide; expect_one_winner looks for
  // 8.manifest and must change with this number.
  Manifest m = manifest_of_version(8, "racer " + std::to_string(racer));
  // Each racer has a handler of its own, so the single winner must come from the store's rename
  // and not from state shared in a handler.
  auto r = RenameCommitHandler().commit(m, std::nullopt, base, store.inner, kWriter);
  if (r) return 0;
  return r.error().is_conflict() ? 1 : 2;
}

TEST(RacingCommitTest, ThreadsOfOneProcess) {
  for (const Backend backend : {Backend::kLocal, Backend::kMemory}) {
    TableLocation table(backend);
    // The vector has its full size before the threads start. Each thread writes just its own
    // element, so no lock is needed, and nothing is read until all are joined.
    std::vector<int> outcomes(kRacers, -1);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      // The index is captured by value, because the loop changes its variable while the threads
      // are already running.
      racers.emplace_back([&, i] { outcomes[i] = commit_as_racer(table.store, table.base, i); });
    }
    for (auto& t : racers) t.join();
    expect_one_winner(table, outcomes);
  }
}

// Runs on the local backend alone, since a store in memory cannot be shared between processes.
TEST(RacingCommitTest, Processes) {
  TableLocation table(Backend::kLocal);
  // The children open the table through this text, so it must name the same folder as table.base,
  // which the checks at the end use.
  const std::string location = table.dir.path().string() + "/t";
  std::vector<pid_t> children;
  for (int i = 0; i < kRacers; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors and exit handlers. Returning
    // normally would run the rest of the test in the child and could remove the table's folder
    // while the others still race. Code 3 means that the table could not be opened.
    if (pid == 0) {
      // Each process opens the table itself, as separate programs would.
      auto opened = vrell_io::object_store::ObjectStore::from_uri(location);
      ::_exit(opened ? commit_as_racer(opened->first, opened->second, i) : 3);
    }
    children.push_back(pid);
  }
  std::vector<int> outcomes;
  // Waiting in the order of the forks keeps outcomes[i] the result of racer i, however the
  // children finish. A child killed by a signal has no exit code, so that is ruled out before the
  // code is read.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    outcomes.push_back(WEXITSTATUS(status));
  }
  expect_one_winner(table, outcomes);
}

// ---- Choosing the handler
// ------------------------------------------------------------------------

struct UrlCase {
  // The kind and message are looked at just for cases without a handler, and an empty message
  // leaves the text unchecked.
  const char* name;
  const char* url;
  std::optional<const char*> handler;  ///< debug form, or none for an error
  ErrorKind kind = ErrorKind::IO;
  const char* message = "";
};

class CommitHandlerFromUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CommitHandlerFromUrlTest, AnswersTheScheme) {
  const auto& c = GetParam();
  auto r = commit_handler_from_url(c.url);
  if (c.handler) {
    ASSERT_OK(r);
    EXPECT_EQ((*r)->debug(), *c.handler);
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    if (*c.message != '\0') {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

// Shared by the five cases whose query is not exactly one plain ddbTableName pair; a pair with an
// empty name has its own message.
constexpr const char* kOneQuery = "`s3+ddb://` scheme and expects exactly one query `ddbTableName`";

// The value of ddbTableName is not decoded: "my%2Dtable" would stand for "my-table", yet it is
// refused, and so is a plus sign. The upper-case case shows that the scheme is put in lower case
// before it is matched, since the error says "http".
INSTANTIATE_TEST_SUITE_P(
    Uris, CommitHandlerFromUrlTest,
    ::testing::Values(
        UrlCase{"AbsolutePath", "/data/t1.vrell", "RenameCommitHandler"},
        UrlCase{"RelativePath", "data/t1.vrell", "RenameCommitHandler"},
        UrlCase{"File", "file:///data/t1.vrell", "RenameCommitHandler"},
        UrlCase{"Memory", "memory:///t1", "RenameCommitHandler"},
        UrlCase{"Gcs", "gs://bucket/t1", "RenameCommitHandler"},
        UrlCase{"Azure", "az://container/t1", "RenameCommitHandler"},
        UrlCase{"S3", "s3://bucket/t1", "UnsafeCommitHandler"},
        UrlCase{"Ftp", "ftp://host/t1", {}, ErrorKind::IO, "Unsupported URI scheme: ftp"},
        UrlCase{
            "UpperCaseScheme", "HTTP://host/t1", {}, ErrorKind::IO, "Unsupported URI scheme: http"},
        UrlCase{"DdbWithoutQuery", "s3+ddb://bucket/t1", {}, ErrorKind::InvalidInput, kOneQuery},
        UrlCase{"DdbTwoPairs",
                "s3+ddb://bucket/t1?ddbTableName=a&x=b",
                {},
                ErrorKind::InvalidInput,
                kOneQuery},
        UrlCase{
            "DdbOtherKey", "s3+ddb://bucket/t1?table=a", {}, ErrorKind::InvalidInput, kOneQuery},
        UrlCase{"DdbPercentEscape",
                "s3+ddb://bucket/t1?ddbTableName=my%2Dtable",
                {},
                ErrorKind::InvalidInput,
                kOneQuery},
        UrlCase{"DdbPlus",
                "s3+ddb://bucket/t1?ddbTableName=my+table",
                {},
                ErrorKind::InvalidInput,
                kOneQuery},
        UrlCase{"DdbEmptyName",
                "s3+ddb://bucket/t1?ddbTableName=",
                {},
                ErrorKind::InvalidInput,
                "`s3+ddb://` scheme requires non empty dynamodb table name"}),
    [](const auto& info) { return std::string(info.param.name); });

// Storage options given with one fixed S3 address, and the handler they must lead to.
struct S3OptionsCase {
  const char* name;
  std::map<std::string, std::string> options;
  const char* handler;
};

class S3HandlerTest : public ::testing::TestWithParam<S3OptionsCase> {};

// With only-if-absent puts, plain S3 commits race safely through rename-if-absent.
TEST_P(S3HandlerTest, ConditionalPutGivesTheRenameHandler) {
  vrell_io::object_store::ObjectStoreParams params;
  params.storage_options = GetParam().options;
  ASSERT_OK_AND_ASSIGN(auto handler, commit_handler_from_url("s3://bucket/t1", params));
  EXPECT_EQ(handler->debug(), GetParam().handler);
}

// The option is accepted under both of its key spellings. OtherKeys shows that the mere presence
// of options is not enough: without a conditional put setting, S3 stays with the unsafe handler.
INSTANTIATE_TEST_SUITE_P(
    Options, S3HandlerTest,
    ::testing::Values(S3OptionsCase{"None", {}, "UnsafeCommitHandler"},
                      S3OptionsCase{"Etag", {{"aws_conditional_put", "etag"}}, "RenameCommitHandler"},
                      S3OptionsCase{"Alias", {{"conditional_put", "etag"}}, "RenameCommitHandler"},
                      S3OptionsCase{"OtherKeys", {{"aws_region", "eu-west-1"}}, "UnsafeCommitHandler"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_table::io::commit
