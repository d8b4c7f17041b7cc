// A damaged file of a table on the local file system, of each kind a read meets (data file,
// manifest, deletion file, index page): the read's error names the file by its file-system path,
// the leading "/" included, and a damaged version says the file is damaged or of a version this
// reader does not know.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/index_fixtures.hpp"
#include "vrell_index/scalar/btree.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

/// Sets the footer's major and minor version of the file to 32639 (0x7F7F), as flipped bits
/// might.
void damage_version(const fs::path& path) {
  Bytes bytes = read_file(path);
  ASSERT_GE(bytes.size(), 16u);
  std::fill(bytes.end() - 8, bytes.end() - 4, '\x7F');
  write_file(path, bytes);
}

/// Whether `text` names the file at `file` (an absolute file-system path) by that path alone:
/// the path without its leading "/" shows nowhere else.
bool names_by_full_path(const std::string& text, const fs::path& file) {
  const std::string store_path = file.string().substr(1);
  bool named = false;
  for (auto at = text.find(store_path); at != std::string::npos;
       at = text.find(store_path, at + 1)) {
    if (at == 0 || text[at - 1] != '/') return false;
    named = true;
  }
  return named;
}

vrell_core::Result<void> scan_all(const dataset::Dataset& ds, std::optional<std::string> filter) {
  auto scanner = ds.scan();
  if (filter) {
    VRELL_TRY(scanner.filter(*filter));
  }
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  while (auto item = stream->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
  }
  return {};
}

class DamagedFileText : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(table_.uri()); }
  fs::path data_file(const dataset::Dataset& ds) const {
    return root() / "data" / ds.manifest->fragments->front().files.front().path;
  }
  fs::path deletion_file(const dataset::Dataset& ds) const {
    const auto& fragment = ds.manifest->fragments->front();
    const auto path = vrell_table::io::deletion::deletion_file_path(ds.base, fragment.id,
                                                                    *fragment.deletion_file);
    return ds.object_store->display_path(path);
  }
  /// Expects `read` to fail naming `file` by its full path, and, when `version` is set, saying
  /// the file is damaged or of an unknown version.
  void expect_named(const vrell_core::Result<void>& read, const fs::path& file, bool version) {
    ASSERT_FALSE(read.has_value()) << "the damaged file was read";
    const std::string text = read.error().to_string();
    EXPECT_TRUE(names_by_full_path(text, file)) << file << " in " << text;
    if (version) {
      EXPECT_NE(text.find("is damaged or "), std::string::npos) << text;
      EXPECT_NE(text.find("this reader does not know"), std::string::npos) << text;
    }
  }

  IndexedTable table_;
};

TEST_F(DamagedFileText, ADataFile) {
  const dataset::Dataset ds = table_.write({id_name_batch(0, 10)});
  damage_version(data_file(ds));
  expect_named(scan_all(table_.open(), std::nullopt), data_file(ds), /*version=*/true);
}

TEST_F(DamagedFileText, AManifest) {
  const dataset::Dataset first = table_.write({id_name_batch(0, 10)});
  const dataset::Dataset latest = table_.write({id_name_batch(10, 10)});
  const fs::path manifest = root() / "_versions" / "1.manifest";
  damage_version(manifest);
  auto opened = latest.checkout_version(1);
  expect_named(opened ? vrell_core::Result<void>()
                      : vrell_core::Result<void>(std::unexpected(std::move(opened).error())),
               manifest, /*version=*/true);
}

// A deletion file replaced by a later one of the same fragment: it holds more deleted rows than
// the manifest records.
TEST_F(DamagedFileText, ADeletionFile) {
  dataset::Dataset ds = table_.write({id_name_batch(0, 10)});
  ASSERT_OK(ds.delete_rows("id = 1"));
  const dataset::Dataset one = ds;
  ASSERT_OK(ds.delete_rows("id = 2"));
  const fs::path damaged = deletion_file(one);
  ASSERT_NE(damaged, deletion_file(ds));
  write_file(damaged, read_file(deletion_file(ds)));
  // A session of its own: the deletes cached what they read.
  ASSERT_OK_AND_ASSIGN(const dataset::Dataset fresh,
                       table_.open().checkout_version(one.manifest->version));
  expect_named(scan_all(fresh, std::nullopt), damaged, /*version=*/false);
}

TEST_F(DamagedFileText, AnIndexPage) {
  dataset::Dataset ds = table_.write({id_name_batch(0, 10)});
  IndexedTable::btree(ds, "id");
  ASSERT_OK_AND_ASSIGN(const auto indices, ds.load_indices());
  const fs::path page = root() / "_indices" / indices->front().uuid.to_string() /
                        vrell_index::scalar::btree::kPageDataFile;
  damage_version(page);
  expect_named(scan_all(table_.open(), "id = 3"), page, /*version=*/true);
}

}  // namespace
}  // namespace vrell::testing
