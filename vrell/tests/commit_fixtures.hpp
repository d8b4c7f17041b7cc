#pragma once
// A dataset the commit tests commit to: version 1 made as the write path makes it (an
// Overwrite built without a manifest, its transaction file first), then commits through
// commit_transaction, and verbs to look at the files it leaves.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell/tests/transaction_fixtures.hpp"

namespace vrell::testing {

namespace commit = vrell::io::commit;
using vrell_table::io::commit::RenameCommitHandler;

/// Version 1 of a dataset at `base`: the transaction file of an Overwrite, then the manifest
/// that build_manifest makes of it without a current manifest.
inline vrell_core::Result<Manifest> create_version_one(
    const vrell_io::object_store::ObjectStore& store, const Path& base, Schema schema,
    std::vector<Fragment> fragments) {
  const Transaction t =
      Transaction::create(0, op::Overwrite{std::move(fragments), std::move(schema)}, std::nullopt);
  VRELL_ASSIGN_OR_RETURN(const std::string name, commit::write_transaction_file(store, base, t));
  VRELL_ASSIGN_OR_RETURN(auto built, t.build_manifest(nullptr, {}, name, {}));
  const vrell_table::io::commit::RenameCommitHandler handler;
  auto committed =
      dataset::write_manifest_file(store, handler, base, built.manifest, std::nullopt, {});
  if (!committed) return std::unexpected(std::move(committed).error().into_error());
  return std::move(built.manifest);
}

class CommitTable {
 public:
  explicit CommitTable(Backend backend = Backend::kMemory) : maker_(backend) {}

  DatasetMaker& maker() { return maker_; }
  const vrell_io::object_store::ObjectStore& store() const { return *maker_.store(); }
  const Path& base() const { return maker_.base(); }

  /// Version 1 with these fragments, over the maker's schema.
  void create(std::vector<Fragment> fragments) {
    ASSERT_OK(create_version_one(store(), base(), maker_.schema(), std::move(fragments)));
  }

  Dataset open() const { return maker_.open(); }
  /// Version `version`, read from its own manifest file (whatever the newer versions hold).
  Dataset at(std::uint64_t version) const {
    auto ds = Dataset::checkout_manifest(
        maker_.store(), base(), vrell_table::io::commit::manifest_path(base(), version),
        vrell::session::new_session(16, 16), std::make_shared<RenameCommitHandler>());
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }

  /// Commits `operation` prepared against `read_version` through `handler` (the rename handler
  /// by default).
  vrell_core::Result<Manifest> commit(
      std::uint64_t read_version, tx::Operation operation, commit::CommitParams params = {},
      const vrell_table::io::commit::CommitHandler* handler = nullptr) {
    const Transaction t = Transaction::create(read_version, std::move(operation), std::nullopt);
    return commit_transaction(at(read_version), t, params, handler);
  }
  vrell_core::Result<Manifest> commit_transaction(
      const Dataset& ds, const Transaction& t, commit::CommitParams params = {},
      const vrell_table::io::commit::CommitHandler* handler = nullptr) {
    return commit::commit_transaction(ds, store(), handler ? *handler : rename_, t, {}, params);
  }

  /// The object names below base/<relative>, sorted.
  std::vector<std::string> listing(std::string_view relative) const {
    const Path dir = base().join(Path::from_text(relative).value());
    std::vector<std::string> names;
    auto items = store().inner->list(dir);
    while (auto item = items->next()) {
      if (!item->has_value()) continue;
      names.push_back((*item)->location.filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void put(std::string_view relative, std::vector<std::uint8_t> bytes) const {
    ASSERT_TRUE(store().inner->put(base().join(Path::from_text(relative).value()),
                                   arrow::Buffer::FromVector(std::move(bytes))));
  }

 private:
  DatasetMaker maker_;
  RenameCommitHandler rename_;
};

}  // namespace vrell::testing
