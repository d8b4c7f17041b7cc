// Every truncation and many byte flips of a manifest file: checking it out gives an error or a
// dataset whose fragments can still be opened and read (or refuse to be), never a crash. Meant to
// be run under AddressSanitizer as well.
#include <gtest/gtest.h>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell::dataset {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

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
    auto reader = fragment.open(ds.manifest->schema, /*with_row_id=*/true);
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
  const Bytes good(got->bytes->data(), got->bytes->data() + got->bytes->size());
  std::size_t cases = 0;
  std::size_t opened = 0;
  vrell_table::testing::for_each_damage(good, [&](const Bytes& damaged) {
    ++cases;
    ASSERT_TRUE(maker.store()->inner->put(path, arrow::Buffer::FromVector(damaged)).has_value());
    auto ds = Dataset::checkout_manifest(
        maker.store(), maker.base(), path, session::new_session(4, 4),
        std::make_shared<vrell_table::io::commit::RenameCommitHandler>());
    if (!ds) {
      EXPECT_TRUE(expected_kind(ds.error().kind())) << ds.error().to_string();
      EXPECT_FALSE(ds.error().message().empty());
      return;
    }
    ++opened;
    exercise(*ds);
  });
  EXPECT_EQ(cases, good.size() * 4);
  EXPECT_GT(opened, 0u);  // flips of the footer's magic and versions, for one
}

}  // namespace
}  // namespace vrell::dataset
