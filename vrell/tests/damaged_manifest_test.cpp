// Every truncation and many byte flips of a manifest file: checking it out gives an error or a
// dataset whose fragments can still be opened and read (or refuse to be), never a crash. Meant to
// be run under AddressSanitizer as well.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell::dataset {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

// Lists the kinds a failed checkout in the sweep may report. An error outside the list fails the
// sweep even though nothing crashed, so a new kind raised while reading a manifest has to be added
// here.
bool expected_kind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::IO:
    case ErrorKind::DatasetNotFound:
    case ErrorKind::NotSupported:
    case ErrorKind::Schema:
    case ErrorKind::InvalidInput:
    case ErrorKind::CorruptFile:
    case ErrorKind::Arrow:
      return true;
    default:
      return false;
  }
}

/// Opens and reads what a checked-out dataset names; every outcome but a crash is fine here.
void exercise(const Dataset& ds) {
  (void)ds.count_rows();
  for (const auto& fragment : ds.get_fragments()) {
    // The damage may have altered the schema, the file names or the row counts found here, so each
    // fragment is opened with whatever the manifest now says.
    auto reader = fragment.open(ds.manifest->schema, /*with_row_id=*/true);
    // A fragment that refuses to open, or opens without a batch, ends here: the read of batch 0
    // below needs a batch to exist.
    if (!reader || reader->num_batches() == 0) continue;
    (void)reader->read_batch(0, vrell_io::ReadBatchParams::full());
    (void)fragment.take(std::vector<std::uint32_t>{0, 1}, ds.manifest->schema);
  }
}

TEST(DamagedManifestTest, EveryCutAndFlipGivesAnErrorOrAUsableDataset) {
  DatasetMaker maker;
  maker.commit({maker.fragment(3, {2, 1})});
  const Path path = vrell_table::io::commit::manifest_path(maker.base(), 1);
  auto got = maker.store()->inner->get(path);
  ASSERT_TRUE(got.has_value());
  // Each damaged copy is made from these bytes and then overwrites the file at `path`, so the
  // intact content has to be kept in memory.
  const Bytes good(got->bytes->data(), got->bytes->data() + got->bytes->size());
  std::size_t cases = 0;
  std::size_t opened = 0;
  vrell_table::testing::for_each_damage(good, [&](const Bytes& damaged) {
    ++cases;
    // A failed assertion returns from the lambda only: it ends this case and the sweep goes on
    // with the next one.
    ASSERT_TRUE(maker.store()->inner->put(path, arrow::Buffer::FromVector(damaged)).has_value());
    // A new session for each case keeps what an earlier case read from answering for the bytes
    // just written.
    auto ds = Dataset::checkout_manifest(
        maker.store(), maker.base(), path, session::new_session(4, 4),
        std::make_shared<vrell_table::io::commit::RenameCommitHandler>());
    if (!ds) {
      EXPECT_TRUE(expected_kind(ds.error().kind())) << ds.error().to_string();
      EXPECT_FALSE(ds.error().message().empty());
      return;
    }
    // Counted so that the check after the sweep shows that exercise() ran at least once.
    ++opened;
    exercise(*ds);
  });
  // The helper calls back four times per byte of the file, so a manifest of 300 bytes gives 1200
  // cases. This fails if the helper skips some.
  EXPECT_EQ(cases, good.size() * 4);
  EXPECT_GT(opened, 0u);  // flips of the footer's magic and versions, for one
}

/// A change of the last 16 bytes of a version's manifest or of its data file, and the error it
/// gives (empty: the dataset reads).
struct FooterCase {
  const char* name;
  // True damages the fragment's first data file, false the manifest of version 1.
  bool data_file;
  // Edits the whole file's bytes in place, before they are written back.
  std::function<void(Bytes&)> change;
  // A format string: "{}" stands for the path of the damaged file. A message without it is
  // compared as it is.
  std::string message;
};

class DamagedFooters : public ::testing::TestWithParam<FooterCase> {};

TEST_P(DamagedFooters, AreRefusedWhenTheFileIsOpened) {
  const FooterCase& c = GetParam();
  DatasetMaker maker;
  const auto fragment = maker.fragment(3, {2, 1});
  maker.commit({fragment});
  const Path path = c.data_file
                        ? maker.base().known_child("data").known_child(fragment.files[0].path)
                        : vrell_table::io::commit::manifest_path(maker.base(), 1);
  auto got = maker.store()->inner->get(path);
  ASSERT_TRUE(got.has_value());
  Bytes bytes(got->bytes->data(), got->bytes->data() + got->bytes->size());
  c.change(bytes);
  ASSERT_TRUE(maker.store()->inner->put(path, arrow::Buffer::FromVector(bytes)).has_value());
  // The checkout reads the manifest even when the data file is the damaged one. Damage to the data
  // file therefore has to surface in the take that follows.
  auto ds = Dataset::checkout_manifest(maker.store(), maker.base(),
                                       vrell_table::io::commit::manifest_path(maker.base(), 1),
                                       session::new_session(4, 4),
                                       std::make_shared<vrell_table::io::commit::RenameCommitHandler>());
  // Joins the errors of both steps in one result, so the checks below need not know whether the
  // checkout or the take failed. Rows 0 and 2 are the first and the last of the fragment's 2 + 1
  // rows.
  vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> taken =
      ds ? ds->take(std::vector<std::uint64_t>{0, 2}, ds->manifest->schema)
         : vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>(
               std::unexpected(std::move(ds).error()));
  if (c.message.empty()) {
    ASSERT_OK(taken);
    EXPECT_EQ((*taken)->num_rows(), 2);
    return;
  }
  ASSERT_FALSE(taken.has_value()) << "the damaged file was read";
  EXPECT_EQ(taken.error().kind(), ErrorKind::IO) << taken.error().to_string();
  // fmt::runtime is needed because the format string comes from the case and is not known at
  // compile time.
  EXPECT_EQ(taken.error().message(), fmt::format(fmt::runtime(c.message), path.to_string()));
}

// Major and minor are two little-endian 16-bit numbers just ahead of the 4 magic bytes. Only their
// low bytes are set, which is enough because the high bytes of versions 0.1 and 0.2 are zero
// already.
void set_version(Bytes& b, std::uint8_t major, std::uint8_t minor) {
  b[b.size() - 8] = major;
  b[b.size() - 6] = minor;
}

// Filling the four version bytes with 0x7F makes both numbers 0x7F7F, which is 127 * 256 + 127 =
// 32639. The two swapped versions show that each reader refuses the other's: 0.2 is right for a
// data file but not for a manifest, and 0.1 the other way round.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFooters,
    ::testing::Values(
        FooterCase{"Intact", false, [](Bytes&) {}, ""},
        FooterCase{"ManifestMagic", false, [](Bytes& b) { std::copy_n("XXXX", 4, b.end() - 4); },
                   "Invalid format: magic number does not match"},
        FooterCase{"ManifestVersion", false,
                   [](Bytes& b) { std::fill(b.end() - 8, b.end() - 4, 0x7F); },
                   "Invalid format: manifest {} is damaged or of a version this reader does not "
                   "know (its footer says version 32639.32639; this reader reads version 0.1)"},
        FooterCase{"ManifestWithADataFileVersion", false, [](Bytes& b) { set_version(b, 0, 2); },
                   "Invalid format: manifest {} is damaged or of a version this reader does not "
                   "know (its footer says version 0.2; this reader reads version 0.1)"},
        FooterCase{"DataFileMagic", true, [](Bytes& b) { std::copy_n("XXXX", 4, b.end() - 4); },
                   "Invalid format: {} is not a data file: magic number does not match"},
        FooterCase{"DataFileVersion", true,
                   [](Bytes& b) { std::fill(b.end() - 8, b.end() - 4, 0x7F); },
                   "Invalid format: {} is damaged or is a data file of a version this reader does "
                   "not know (its footer says version 32639.32639; this reader reads version "
                   "0.2)"},
        FooterCase{"DataFileWithAManifestVersion", true, [](Bytes& b) { set_version(b, 0, 1); },
                   "Invalid format: {} is damaged or is a data file of a version this reader does "
                   "not know (its footer says version 0.1; this reader reads version 0.2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::dataset
