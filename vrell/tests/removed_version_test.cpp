// Reads of a version that a cleanup of age 0 removed while a reader held it: every way of reading
// fails with the removed-version error, while a file missing from a version that is still there
// is reported as the missing file.

#include "vrell/dataset/removed_version.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_core/cloneable.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell::testing {
namespace {

namespace fs = std::filesystem;
using dataset::Dataset;
using vrell_core::error::ErrorKind;

using Read = std::function<vrell_core::Result<void>(const Dataset&)>;

// Pulls every item of the scanner's stream; the first error ends it.
vrell_core::Result<void> drain(const dataset::scanner::Scanner& scanner) {
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  while (auto item = stream->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
  }
  return {};
}

struct ReadCase {
  const char* name;
  Read read;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReads[] = {
    {"Scan", [](const Dataset& ds) { return drain(ds.scan()); }},
    {"FilteredCount",
     [](const Dataset& ds) -> vrell_core::Result<void> {
       auto scanner = ds.scan();
       VRELL_TRY(scanner.filter("id > 2"));
       VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, scanner.count_rows());
       (void)rows;
       return {};
     }},
    {"Nearest",
     [](const Dataset& ds) -> vrell_core::Result<void> {
       auto scanner = ds.scan();
       VRELL_TRY(scanner.nearest("vector", float_array(vector_of(3)), 3));
       return drain(scanner);
     }},
    {"Take",
     [](const Dataset& ds) -> vrell_core::Result<void> {
       const std::uint64_t offsets[] = {0, 4};
       VRELL_ASSIGN_OR_RETURN(auto taken, ds.take(offsets, ds.manifest->schema));
       (void)taken;
       return {};
     }},
    {"TakeRows",
     [](const Dataset& ds) -> vrell_core::Result<void> {
       const std::uint64_t row_ids[] = {0, 1, 7};
       VRELL_ASSIGN_OR_RETURN(auto taken, ds.take_rows(row_ids, ds.manifest->schema));
       (void)taken;
       return {};
     }},
};

// Version 1 (rows 0-9), overwritten by version 2, so that version 1's data file is its own.
class TwoVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dataset::write::WriteMode::Create);
    write(dataset::write::WriteMode::Overwrite);
    auto latest = dataset::builder::DatasetBuilder::from_uri(path_).load();
    ASSERT_OK(latest);
    latest_ = std::move(*latest);
    auto first = latest_.checkout_version(1);
    ASSERT_OK(first);
    reader_ = std::move(*first);
  }
  void write(dataset::write::WriteMode mode) {
    dataset::write::WriteParams params;
    params.mode = mode;
    ASSERT_OK(
        Dataset::write(reader_of({vector_rows(0, 0, 10)}, vector_table_schema()), path_, params));
  }
  /// The data files of version 1, relative to the data folder.
  std::vector<std::string> own_files() const {
    std::vector<std::string> out;
    for (const auto& f : *reader_.manifest->fragments) {
      for (const auto& file : f.files) out.push_back(file.path);
    }
    return out;
  }

  platform::testing::TempDir dir_;
  std::string path_ = (fs::canonical(dir_.path()) / "t").string();
  Dataset latest_;
  Dataset reader_;
};

class RemovedVersionTest : public TwoVersions, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RemovedVersionTest, SaysTheVersionWasRemoved) {
  ASSERT_OK_AND_ASSIGN(auto stats, latest_.cleanup_old_versions(std::chrono::seconds(0), {}));
  ASSERT_EQ(stats.versions_removed, 1u);
  for (const auto& file : own_files()) ASSERT_FALSE(fs::exists(fs::path(path_) / "data" / file));
  auto read = GetParam().read(reader_);
  ASSERT_FALSE(read.has_value()) << "read a removed version";
  EXPECT_EQ(read.error().kind(), ErrorKind::IO) << read.error().to_string();
  EXPECT_EQ(read.error().message(),
            "version 1 was removed by a cleanup while it was read; open the table again");
  EXPECT_TRUE(dataset::is_removed_version(read.error()));
  // The version the cleanup kept reads.
  EXPECT_OK(GetParam().read(latest_));
}

TEST_P(RemovedVersionTest, AMissingFileOfAKeptVersionIsNamed) {
  const auto files = own_files();
  ASSERT_FALSE(files.empty());
  const fs::path missing = fs::path(path_) / "data" / files.front();
  ASSERT_TRUE(fs::remove(missing));
  auto read = GetParam().read(reader_);
  ASSERT_FALSE(read.has_value()) << "read a missing file";
  const std::string text = read.error().to_string();
  EXPECT_EQ(text.find("was removed by a cleanup"), std::string::npos) << text;
  EXPECT_FALSE(dataset::is_removed_version(read.error()));
  // The file is named by its file-system path, the leading "/" included.
  EXPECT_NE(text.find(missing.string()), std::string::npos) << text;
}

// The removed-version error is told by its condition, whatever its words; a copy of it (a shared
// stream's) is one too.
TEST(RemovedVersionError, IsToldByItsConditionNotItsText) {
  using vrell_core::Error;
  using vrell_core::error::Condition;
  const Error removed = dataset::removed_version_error(12);
  EXPECT_EQ(removed.kind(), ErrorKind::IO);
  EXPECT_EQ(removed.message(), dataset::removed_version_message(12));
  EXPECT_TRUE(dataset::is_removed_version(removed));
  EXPECT_TRUE(dataset::is_removed_version(
      Error::io("reworded").with_condition(Condition::kVersionRemoved)));
  EXPECT_FALSE(dataset::is_removed_version(Error::io(dataset::removed_version_message(12))));
  const vrell_core::CloneableError shared(dataset::removed_version_error(3));
  EXPECT_TRUE(dataset::is_removed_version(vrell_core::CloneableError(shared).error()));
}

struct MissingCase {
  const char* name;
  std::function<vrell_core::Error()> make;
  bool missing;  ///< the error tells of a missing file
};

class RemovedVersionDecision : public TwoVersions,
                               public ::testing::WithParamInterface<MissingCase> {};

// After a cleanup removed version 1, a failure of its read becomes the removed-version error
// exactly when its condition tells of a missing file, whatever its text says.
TEST_P(RemovedVersionDecision, FollowsTheConditionNotTheText) {
  ASSERT_OK(latest_.cleanup_old_versions(std::chrono::seconds(0), {}));
  const vrell_core::Error decided = dataset::read_error(reader_, GetParam().make());
  EXPECT_EQ(dataset::is_removed_version(decided), GetParam().missing) << decided.to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RemovedVersionDecision,
    ::testing::Values(
        MissingCase{"NotFoundKind", [] { return vrell_core::Error::not_found("/x"); }, true},
        MissingCase{"OsEnoent", [] { return vrell_core::Error::from_os_error(ENOENT); }, true},
        MissingCase{"StoreNotFoundReworded",
                    [] {
                      auto e = vrell_io::client::ClientError::not_found(
                          "S", vrell_io::client::Path::from_text("a").value(), "gone");
                      e.message = "the object is elsewhere";
                      return vrell_core::Error::io_from(e);
                    },
                    true},
        MissingCase{"TextAlone", [] { return vrell_core::Error::io("Not found: /x"); }, false},
        MissingCase{"OtherOsError", [] { return vrell_core::Error::from_os_error(EIO); }, false},
        MissingCase{"CarriedRemovedText",
                    [] {
                      return vrell_core::Error::io("Execution error: " +
                                                   dataset::removed_version_message(1));
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads through a version's indexes, replaced since: a cleanup that removed the version took the
// index files that only it listed, while its data files stay with the newest version. The plan's
// index nodes meet the missing files and say the version was removed.
class RemovedIndexedVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    dataset::write::WriteParams params;
    ASSERT_OK_AND_ASSIGN(
        Dataset ds,
        Dataset::write(reader_of({vector_rows(0, 0, 300)}, vector_table_schema()), path_, params));
    const std::vector<std::string> id = {"id"};
    ASSERT_OK(ds.create_index(id, vrell_index::IndexType::Scalar, std::nullopt,
                              index::scalar::ScalarIndexParams(), false));
    const std::vector<std::string> vector = {"vector"};
    ASSERT_OK(ds.create_index(
        vector, vrell_index::IndexType::Vector, std::nullopt,
        index::vector::VectorIndexParams::ivf_pq(2, 8, 2, false,
                                                 vrell_linalg::distance::DistanceType::L2, 5),
        false));
    reader_ = ds;  // version 3, with both indexes
    // Version 5 replaces both: the data files stay, the indexes of version 3 are no one's.
    ASSERT_OK(ds.create_index(id, vrell_index::IndexType::Scalar, std::nullopt,
                              index::scalar::ScalarIndexParams(), true));
    ASSERT_OK(ds.create_index(
        vector, vrell_index::IndexType::Vector, std::nullopt,
        index::vector::VectorIndexParams::ivf_pq(2, 8, 2, false,
                                                 vrell_linalg::distance::DistanceType::L2, 5),
        true));
    latest_ = ds;
    ASSERT_OK(latest_.cleanup_old_versions(std::chrono::seconds(0), {}));
  }

  platform::testing::TempDir dir_;
  std::string path_ = (fs::canonical(dir_.path()) / "t").string();
  Dataset reader_;
  Dataset latest_;
};

TEST_F(RemovedIndexedVersion, ReadsThroughItsIndexesSayItWasRemoved) {
  ASSERT_OK_AND_ASSIGN(const auto indices, reader_.load_indices());
  for (const auto& index : *indices) {
    const auto dir = fs::path(path_) / "_indices" / index.uuid.to_string();
    ASSERT_TRUE(!fs::exists(dir) || fs::is_empty(dir)) << dir << " outlived its version";
  }
  auto filtered = reader_.scan();
  ASSERT_OK(filtered.filter("id = 3"));
  auto nearest = reader_.scan();
  ASSERT_OK(nearest.nearest("vector", float_array(vector_of(3)), 3));
  for (const auto* scanner : {&filtered, &nearest}) {
    auto read = drain(*scanner);
    ASSERT_FALSE(read.has_value()) << "read a removed version";
    EXPECT_TRUE(dataset::is_removed_version(read.error())) << read.error().to_string();
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, RemovedVersionTest, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
