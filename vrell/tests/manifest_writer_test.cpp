// Stamping and committing a version's manifest: feature flags, commit time, the largest fragment
// id, the file's layout, index sections and the handler's outcomes.
#include "vrell/dataset/manifest_writer.hpp"

#include <gtest/gtest.h>

#include "vrell/dataset/feature_flags.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using vrell_table::format::fragment::DeletionFile;
using vrell_table::format::fragment::DeletionFileType;
using Bytes = std::vector<std::uint8_t>;

// The data file is only named, and no test here creates it: a manifest can be written from the
// entry alone.
Fragment plain(std::uint64_t id) {
  Fragment f(id);
  f.files.emplace_back("x.vrell", std::vector<std::int32_t>{0});
  return f;
}

// The tests depend on a deletion file being present, not on the values inside it.
Fragment with_deletions(std::uint64_t id) {
  Fragment f = plain(id);
  f.deletion_file = DeletionFile{1, 2, DeletionFileType::Array, 3};
  return f;
}

class ManifestWriterTest : public ::testing::Test {
 protected:
  // A test that writes several manifests to the same store must give each its own version, as a
  // second write of a version ends in a conflict.
  Manifest manifest(std::vector<Fragment> fragments, std::uint64_t version = 1) {
    Manifest m = Manifest::create(
        maker_.schema(), std::make_shared<const std::vector<Fragment>>(std::move(fragments)));
    m.version = version;
    return m;
  }
  // `m` is passed by reference because writing stamps it: the tests read flags, commit time,
  // largest fragment id and index section from it afterwards.
  vrell_table::io::commit::CommitResult<void> write(
      Manifest& m, std::optional<std::vector<vrell_table::format::index::Index>> indices,
      ManifestWriteOptions options = {}) {
    return write_manifest_file(*maker_.store(), handler_, maker_.base(), m, std::move(indices),
                               options);
  }
  // Reads the stored bytes of a version's manifest. A failed read is recorded and gives an empty
  // vector, so callers check the size before indexing.
  Bytes file(std::uint64_t version) const {
    auto got =
        maker_.store()->inner->get(vrell_table::io::commit::manifest_path(maker_.base(), version));
    EXPECT_TRUE(got.has_value());
    if (!got) return {};
    return {got->bytes->data(), got->bytes->data() + got->bytes->size()};
  }

  DatasetMaker maker_;
  vrell_table::io::commit::RenameCommitHandler handler_;
};

TEST_F(ManifestWriterTest, FlagsFollowTheFragmentsDeletionFiles) {
  struct Case {
    std::vector<Fragment> fragments;
    std::uint64_t before;
    std::uint64_t after;
  };
  // One fragment with a deletion file is enough to set the flag, and a fragment list without any
  // clears it, so the flags are computed anew and not added to the old ones.
  const Case cases[] = {
      {{plain(0), plain(1)}, 1, 0},  // a previous version's flags are dropped
      {{plain(0), with_deletions(1)}, 0, 1},
      {{}, 1, 0},
  };
  std::uint64_t version = 1;
  for (const Case& c : cases) {
    Manifest m = manifest(c.fragments, version++);
    m.reader_feature_flags = m.writer_feature_flags = c.before;
    ASSERT_TRUE(write(m, std::nullopt).has_value());
    EXPECT_EQ(m.reader_feature_flags, c.after);
    EXPECT_EQ(m.writer_feature_flags, c.after);
  }
}

TEST_F(ManifestWriterTest, FlagsStayAsTheyAreWhenNotAskedFor) {
  Manifest m = manifest({with_deletions(0)});
  // Computing the flags for this fragment would give 1 and 1, so 0 and 5 would both change if the
  // option were ignored.
  m.reader_feature_flags = 0;
  m.writer_feature_flags = 5;
  ManifestWriteOptions options;
  options.set_feature_flags = false;
  ASSERT_TRUE(write(m, std::nullopt, options).has_value());
  EXPECT_EQ(m.reader_feature_flags, 0u);
  EXPECT_EQ(m.writer_feature_flags, 5u);
}

TEST_F(ManifestWriterTest, TheCommitTimeIsRecordedInNanoseconds) {
  Manifest m = manifest({});
  ManifestWriteOptions options;
  options.commit_time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                        std::chrono::nanoseconds(250);
  ASSERT_TRUE(write(m, std::nullopt, options).has_value());
  // The cast comes first so that the product is formed in 128 bits; as a plain int it would
  // overflow. The expected value is 1700000000000000250.
  EXPECT_TRUE(m.timestamp_nanos == static_cast<unsigned __int128>(1700000000) * 1000000000 + 250);
  // With no commit time in the options the current time is used, which lies after the fixed one
  // above.
  Manifest now = manifest({}, 2);
  ASSERT_TRUE(write(now, std::nullopt).has_value());
  EXPECT_GT(now.timestamp_nanos, m.timestamp_nanos);
}

TEST_F(ManifestWriterTest, TheLargestFragmentIdNeverDecreases) {
  struct Case {
    std::vector<Fragment> fragments;
    std::uint32_t stored;
    std::uint32_t after;
  };
  // The result is the larger of the stored id and the ids present: 9 survives both 4 and an empty
  // list, while 12 replaces it. Placing 12 before 3 shows that the last fragment does not decide.
  const Case cases[] = {{{plain(2), plain(4)}, 9, 9}, {{}, 9, 9}, {{plain(12), plain(3)}, 9, 12}};
  std::uint64_t version = 1;
  for (const Case& c : cases) {
    Manifest m = manifest(c.fragments, version++);
    m.max_fragment_id = c.stored;
    ASSERT_TRUE(write(m, std::nullopt).has_value());
    EXPECT_EQ(m.max_fragment_id, c.after);
  }
  // 2^32 is one more than the 32-bit `max_fragment_id` can hold. The write must be refused before
  // anything is stored, so no manifest may exist at this unused version.
  Manifest too_large = manifest({plain(std::uint64_t{1} << 32)}, version);
  auto refused = write(too_large, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().failure_error(), nullptr);
  EXPECT_EQ(refused.error().failure_error()->kind(), ErrorKind::InvalidInput);
  EXPECT_FALSE(
      *maker_.store()->exists(vrell_table::io::commit::manifest_path(maker_.base(), version)));
}

TEST_F(ManifestWriterTest, WithoutDictionariesOrIndicesTheMessageStartsTheFile) {
  Manifest m = manifest({plain(0)});
  ASSERT_TRUE(write(m, std::nullopt).has_value());
  EXPECT_FALSE(m.index_section.has_value());
  const Bytes bytes = file(1);
  // 4 bytes of length and 16 of footer are the least the reads below need.
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(Bytes(bytes.end() - 16, bytes.end()),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'V', 'R', 'E', 'L'}));
  // The frame at 0 runs up to the footer.
  const std::uint32_t length = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
  // The length is little-endian and does not count its own 4 bytes. A message of 100 bytes makes a
  // file of 120, so nothing can lie between message and footer.
  EXPECT_EQ(length + 4u + 16u, bytes.size());
}

TEST_F(ManifestWriterTest, AnEmptyIndexListWritesASectionAndAnAbsentOneNone) {
  Manifest with_empty = manifest({});
  ASSERT_TRUE(write(with_empty, std::vector<vrell_table::format::index::Index>{}).has_value());
  // 0 is a real position, the very start of the file, and differs from an `index_section` without
  // a value.
  EXPECT_EQ(with_empty.index_section, 0u);
  Manifest absent = manifest({}, 2);
  absent.index_section = 77;  // kept as it was
  ASSERT_TRUE(write(absent, std::nullopt).has_value());
  EXPECT_EQ(absent.index_section, 77u);
}

TEST_F(ManifestWriterTest, ADictionaryFieldIsWrittenBeforeTheMessage) {
  // The schema has to be changed before `manifest()` is called, since that builds the manifest
  // from the maker's schema.
  maker_.schema() = testing::engine_schema(
      *arrow::schema({arrow::field("k", arrow::dictionary(arrow::int32(), arrow::utf8()))}));
  arrow::StringBuilder values;
  ASSERT_TRUE(values.AppendValues(std::vector<std::string>{"x", "y"}).ok());
  maker_.schema().fields[0].set_dictionary_values(values.Finish().ValueOrDie());
  Manifest m = manifest({});
  ASSERT_TRUE(write(m, std::nullopt).has_value());
  ASSERT_TRUE(m.schema.fields[0].dictionary.has_value());
  // The two values "x" and "y" give a length of 2, which the write fills in on the manifest's own
  // schema.
  EXPECT_EQ(m.schema.fields[0].dictionary->length, 2u);
  // Opening loads the values back from the manifest file.
  const Dataset ds = maker_.open();
  const auto& loaded = ds.manifest->schema.fields[0].dictionary;
  ASSERT_TRUE(loaded && loaded->values);
  EXPECT_EQ(loaded->values->ToString(), m.schema.fields[0].dictionary->values->ToString());
}

TEST_F(ManifestWriterTest, ASecondWriterOfAVersionGetsTheConflict) {
  Manifest first = manifest({});
  ASSERT_TRUE(write(first, std::nullopt).has_value());
  // The contents differ but the version is again 1: the version alone decides, and the loser must
  // see a conflict rather than a general failure.
  Manifest second = manifest({plain(0)});
  auto lost = write(second, std::nullopt);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().is_conflict());
}

TEST(FeatureFlagsTest, OnlyTheDeletionFileFlagIsReadable) {
  EXPECT_TRUE(feature_flags::can_read_dataset(0));
  EXPECT_TRUE(feature_flags::can_read_dataset(1));
  EXPECT_FALSE(feature_flags::can_read_dataset(2));
  // 3 combines the known flag 1 with the unknown 2; one unknown bit is enough to refuse the
  // dataset.
  EXPECT_FALSE(feature_flags::can_read_dataset(3));
}

}  // namespace
}  // namespace vrell::dataset
