// The dataset handle, opening at the newest version and checking out others, and the manifest
// files that fail to open, with their exact texts.
#include "vrell/dataset.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset {
namespace {

using testing::Backend;
using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

// Runs each test once per backend, with a maker of its own, so that versions committed by one test
// do not show in another.
class DatasetTest : public ::testing::TestWithParam<Backend> {
 protected:
  Path manifest_path(std::uint64_t version) const {
    return vrell_table::io::commit::manifest_path(maker_.base(), version);
  }
  Bytes read(const Path& path) const {
    auto got = maker_.store()->inner->get(path);
    EXPECT_TRUE(got.has_value());
    return {got->bytes->data(), got->bytes->data() + got->bytes->size()};
  }
  void write(const Path& path, const Bytes& bytes) const {
    ASSERT_TRUE(maker_.store()->inner->put(path, arrow::Buffer::FromVector(bytes)).has_value());
  }
  Result<Dataset> checkout(const Path& path) const {
    return Dataset::checkout_manifest(
        maker_.store(), maker_.base(), path, session::new_session(4, 4),
        std::make_shared<vrell_table::io::commit::RenameCommitHandler>());
  }
  // GetParam() can be used in this initializer because googletest sets the parameter before it
  // constructs the fixture.
  DatasetMaker maker_{GetParam()};
};

TEST_P(DatasetTest, OpensAtTheNewestAndAtEveryVersion) {
  // Versions 1 and 2 hold as many fragments as their number and version 3 holds none. The loop
  // below can thus check both the version and the fragment count against `v`.
  maker_.commit({maker_.fragment(0, {10})});
  maker_.commit({maker_.fragment(0, {10}), maker_.fragment(1, {5})});
  maker_.commit({});
  const Dataset newest = maker_.open();
  EXPECT_EQ(newest.version().version, 3u);
  EXPECT_TRUE(newest.get_fragments().empty());
  ASSERT_OK_AND_ASSIGN(std::uint64_t latest, newest.latest_version_id());
  EXPECT_EQ(latest, 3u);
  for (const std::uint64_t v : {1u, 2u}) {
    ASSERT_OK_AND_ASSIGN(Dataset old, newest.checkout_version(v));
    EXPECT_EQ(old.version().version, v);
    EXPECT_EQ(old.get_fragments().size(), v);
    EXPECT_EQ(old.session, newest.session);  // the caches carry over
    EXPECT_EQ(old.object_store, newest.object_store);
    EXPECT_EQ(old.commit_handler, newest.commit_handler);
  }
  EXPECT_EQ(newest.version().version, 3u);  // checking out changes nothing
}

TEST_P(DatasetTest, CheckingOutTheSameVersionReadsItAfresh) {
  maker_.commit({maker_.fragment(0, {3})});
  const Dataset ds = maker_.open();
  ASSERT_OK_AND_ASSIGN(Dataset again, ds.checkout_version(1));
  // Compares pointers: the second checkout must hold a manifest object of its own. The next line
  // compares the content, through the debug text.
  EXPECT_NE(again.manifest, ds.manifest);
  EXPECT_EQ(again.manifest->debug(), ds.manifest->debug());
}

TEST_P(DatasetTest, LatestVersionIdGrowsWhenAnotherWriterCommits) {
  maker_.commit({});
  const Dataset ds = maker_.open();
  ASSERT_OK_AND_ASSIGN(std::uint64_t before, ds.latest_version_id());
  EXPECT_EQ(before, ds.version().version);
  maker_.commit({});
  // The handle was opened before the second commit, so the answer 2 has to come from the store,
  // while the handle itself stays at version 1.
  ASSERT_OK_AND_ASSIGN(std::uint64_t after, ds.latest_version_id());
  EXPECT_EQ(after, 2u);
  EXPECT_EQ(ds.version().version, 1u);
}

TEST_P(DatasetTest, OpeningALocationWithoutManifestsNamesItsBase) {
  // Nothing has been committed, so the location holds no manifest to load.
  auto opened =
      builder::DatasetBuilder::from_uri(maker_.uri()).with_read_params(maker_.read_params()).load();
  ASSERT_FALSE(opened.has_value());
  // as<> gives null when the error is of another type, so the pointer is checked before the path
  // is read through it.
  const auto* missing = opened.error().as<vrell_core::error::DatasetNotFound>();
  ASSERT_NE(missing, nullptr) << opened.error().to_string();
  // By its file-system path on the local store.
  EXPECT_EQ(missing->path, maker_.store()->display_path(maker_.base()));
  EXPECT_NE(opened.error().to_string().find("_versions/1.manifest"), std::string::npos);
}

TEST_P(DatasetTest, AVersionNeverCommittedIsNotFoundAndTheDatasetStaysUsable) {
  maker_.commit({maker_.fragment(0, {4})});
  const Dataset ds = maker_.open();
  auto missing = ds.checkout_version(7);
  ASSERT_FALSE(missing.has_value());
  const auto* not_found = missing.error().as<vrell_core::error::DatasetNotFound>();
  ASSERT_NE(not_found, nullptr) << missing.error().to_string();
  // A local reader notices the missing file at once, naming it by its file-system path; other
  // stores only when fetching.
  EXPECT_EQ(not_found->path, GetParam() == Backend::kLocal ? "/" + manifest_path(7).to_string()
                                                           : maker_.base().to_string());
  // The failed checkout must leave the handle it was called on able to read its own version.
  ASSERT_OK_AND_ASSIGN(std::uint64_t rows, ds.count_rows());
  EXPECT_EQ(rows, 4u);
}

TEST_P(DatasetTest, ReaderFlagsBeyondDeletionFilesAreRefused) {
  // Bit 1 marks deletion files, which this reader knows, and bit 2 is unknown to it. 0 and 1
  // therefore open, while 2 and 3 are refused; 3 shows that a known bit does not excuse an unknown
  // one beside it.
  for (const std::uint64_t flags : {0u, 1u, 2u, 3u}) {
    // A new location each round, so that the manifest written below is the one load() finds as the
    // newest.
    DatasetMaker maker(GetParam());
    Manifest m = Manifest::create(maker.schema(), nullptr);
    m.reader_feature_flags = flags;
    const vrell_table::io::commit::RenameCommitHandler handler;
    ManifestWriteOptions options;
    // Keeps the writer from replacing the flags set by hand above, which the refusal has to repeat
    // in its text.
    options.set_feature_flags = false;
    ASSERT_TRUE(write_manifest_file(*maker.store(), handler, maker.base(), m, std::nullopt, options)
                    .has_value());
    auto opened =
        builder::DatasetBuilder::from_uri(maker.uri()).with_read_params(maker.read_params()).load();
    if (flags < 2) {
      EXPECT_TRUE(opened.has_value()) << flags;
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::NotSupported);
    EXPECT_EQ(opened.error().message(),
              "This dataset cannot be read by this version of Vrell. Please upgrade Vrell to read "
              "this dataset.\n Flags: " +
                  std::to_string(flags));
  }
}

TEST_P(DatasetTest, AMessageLongerThanTheFirstReadIsReadInTwo) {
  // The schema's metadata is stored in the manifest message, so this makes the message longer than
  // 6000 bytes. Set before the commit, which writes it. If the first read ever grows beyond that
  // size, this value has to grow too, or the second read is no longer reached.
  maker_.schema().metadata["long"] = std::string(6000, 'x');
  maker_.commit({maker_.fragment(0, {2})});
  const Dataset ds = maker_.open();
  EXPECT_EQ(ds.manifest->schema.metadata.at("long").size(), 6000u);
}

/// A damaged manifest file and the error it gives.
struct BrokenManifest {
  std::string name;
  // Damages the bytes of a valid manifest file.
  std::function<void(Bytes&)> damage;
  ErrorKind kind;
  std::string text;  ///< the start of the message
};

// Overwrites the position, the first 8 of the footer's 16 bytes, in little-endian order; version
// and magic follow it unchanged. Position 300 (0x012C) is written as 2C 01 and six zero bytes. The
// buffer must hold at least 16 bytes.
void set_position(Bytes& bytes, std::uint64_t position) {
  for (int i = 0; i < 8; ++i) {
    bytes[bytes.size() - 16 + i] = static_cast<std::uint8_t>(position >> (8 * i));
  }
}

class BrokenManifestTest : public ::testing::TestWithParam<std::tuple<Backend, BrokenManifest>> {};

TEST_P(BrokenManifestTest, FailsWithItsError) {
  const auto& [backend, c] = GetParam();
  DatasetMaker maker(backend);
  maker.commit({maker.fragment(0, {2})});
  const Path path = vrell_table::io::commit::manifest_path(maker.base(), 1);
  auto got = maker.store()->inner->get(path);
  ASSERT_TRUE(got.has_value());
  Bytes bytes(got->bytes->data(), got->bytes->data() + got->bytes->size());
  c.damage(bytes);
  ASSERT_TRUE(maker.store()->inner->put(path, arrow::Buffer::FromVector(bytes)).has_value());
  // Checks the file out by its path, so the error comes from reading this manifest and not from a
  // search for the newest one.
  auto opened =
      Dataset::checkout_manifest(maker.store(), maker.base(), path, session::new_session(4, 4),
                                 std::make_shared<vrell_table::io::commit::RenameCommitHandler>());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), c.kind) << opened.error().to_string();
  // Only the start is compared, since some messages go on with a path or sizes that differ per
  // run. substr clamps to the message's length, so a shorter message fails the comparison and does
  // not throw.
  EXPECT_EQ(opened.error().message().substr(0, c.text.size()), c.text)
      << opened.error().to_string();
}

// The position tells where a 4-byte length stands, with the message behind it. In a file of 100
// bytes, 101 lies past the end and 98 leaves 2 bytes, too few for a length. 84 is the start of the
// footer, so the position itself is read as the length: 84 bytes are announced where only 12
// remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenManifestTest,
    ::testing::
        Combine(
            ::testing::Values(Backend::kLocal, Backend::kMemory),
            ::testing::Values(
                BrokenManifest{"FewerThan16Bytes", [](Bytes& b) { b.resize(15); }, ErrorKind::IO,
                               "does not have sufficient data, len: 15"},
                BrokenManifest{"ForeignMagic",
                               [](Bytes& b) { std::memcpy(b.data() + b.size() - 4, "NOPE", 4); },
                               ErrorKind::IO, "Invalid format: magic number does not match"},
                BrokenManifest{"UnknownVersion",
                               [](Bytes& b) { std::fill(b.end() - 8, b.end() - 4, 0x7F); },
                               ErrorKind::IO, "Invalid format: manifest "},
                BrokenManifest{"PositionPastTheEnd",
                               [](Bytes& b) { set_position(b, b.size() + 1); }, ErrorKind::IO,
                               "file size is too small"},
                BrokenManifest{"FewerThanFourBytesAtThePosition",
                               [](Bytes& b) { set_position(b, b.size() - 2); }, ErrorKind::IO,
                               "file size is too small: no message length"},
                BrokenManifest{"LengthPastTheEnd", [](Bytes& b) { set_position(b, b.size() - 16); },
                               ErrorKind::IO, "file size is too small: message of"},
                BrokenManifest{
                    "MessageThatDoesNotDecode",
                    [](Bytes& b) {
                      // The frame at 0 announces 3 bytes of an unterminated field.
                      b[0] = 3, b[1] = 0, b[2] = 0, b[3] = 0, b[4] = 0x0a, b[5] = 0x7f;
                      // The frame passes the length checks, so only decoding can fail. 0x0a opens
                      // field 1 as length-delimited and 0x7f promises 127 bytes, but one byte of
                      // the message is left.
                      set_position(b, 0);
                    },
                    ErrorKind::IO, "failed to decode Protobuf message"})),
    [](const auto& info) {
      // googletest allows only letters, digits and underscores in these names, so the case names
      // have to keep to them.
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

TEST(DatasetHandleTest, DataDirIsTheBaseChildData) {
  // A handle without store or manifest is enough here, because the directory is derived from the
  // base alone.
  Dataset ds;
  ds.base = Path::from_text("a/b").value();
  EXPECT_EQ(ds.data_dir().to_string(), "a/b/data");
}

TEST(DatasetHandleTest, ATimestampBeyondTheCalendarIsTheEpoch) {
  auto manifest = std::make_shared<Manifest>(Manifest::create({}, nullptr));
  manifest->version = 9;
  // 2^126 nanoseconds is about 2.7e21 years, far beyond what a calendar date can hold. The cast
  // comes before the shift because shifting a plain int that far is undefined. The version number
  // must come through even though the time falls back.
  manifest->timestamp_nanos = static_cast<unsigned __int128>(1) << 126;
  Dataset ds;
  ds.manifest = manifest;
  const Version v = ds.version();
  EXPECT_EQ(v.version, 9u);
  EXPECT_EQ(v.timestamp, vrell_table::format::calendar::DateTime{});
  EXPECT_TRUE(v.metadata.empty());
}

TEST(DatasetHandleTest, ACopySharesEverythingButItsBaseAndOutlivesTheOriginal) {
  DatasetMaker maker;
  maker.commit({maker.fragment(0, {3})});
  auto original = std::make_unique<Dataset>(maker.open());
  Dataset copy = *original;
  EXPECT_EQ(copy.object_store, original->object_store);
  EXPECT_EQ(copy.commit_handler, original->commit_handler);
  EXPECT_EQ(copy.manifest, original->manifest);
  EXPECT_EQ(copy.session, original->session);
  // Taken while the original still exists and used after it is gone, to show that a fragment does
  // not refer back to the Dataset it came from.
  const auto fragments = original->get_fragments();
  original.reset();
  ASSERT_OK_AND_ASSIGN(auto rows, copy.count_rows());
  EXPECT_EQ(rows, 3u);
  ASSERT_OK_AND_ASSIGN(auto counted, fragments[0].count_rows());  // holds its own handle
  EXPECT_EQ(counted, 3u);
  // rfind with position 0 tests that the text starts with this prefix.
  EXPECT_EQ(copy.debug().rfind("Dataset { object_store: ObjectStore { ", 0), 0u) << copy.debug();
  EXPECT_NE(copy.debug().find("commit_handler: RenameCommitHandler, base: Path { raw: \"t\" }"),
            std::string::npos)
      << copy.debug();
}

TEST(DatasetHandleTest, ScanCoversEveryFragmentWithTheWholeSchema) {
  DatasetMaker maker;
  maker.commit({maker.fragment(1, {2}), maker.fragment(2, {3})});
  // The opened dataset is a temporary that ends with this statement, so the scanner has to keep
  // alive whatever it still needs for the count below.
  const auto scanner = maker.open().scan();
  // An empty optional stands for every fragment: the count below covers both, 2 + 3 = 5 rows.
  EXPECT_FALSE(scanner.get_fragments().has_value());
  EXPECT_EQ(scanner.projection().fields.size(), 3u);
  ASSERT_OK_AND_ASSIGN(auto rows, scanner.count_rows());
  EXPECT_EQ(rows, 5u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DatasetTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell::dataset
