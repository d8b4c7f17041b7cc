// The moment between a commit's check of which version number is free and the link that claims
// it: a hook there lets rival writers commit the next two versions and a cleanup of old versions
// (older_than 0) remove what it may, on every store whose commits are atomic. Whatever a commit
// is told it made must then be in the newest version, exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <utility>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/url.hpp"
#include "vrell/tests/cloud_locations.hpp"
#include "vrell/tests/failing_store.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;
using dataset::write::WriteMode;
using vrell_table::io::commit::CommitHandlerPtr;
using vrell_table::io::commit::CommitResult;
using vrell_table::io::commit::ManifestWriter;
using vrell_table::io::commit::ManifestStream;
namespace tx = dataset::transaction;

using Hooks = std::map<int, std::function<void()>>;

/// Forwards to `inner`, running before[n] right before the n-th commit call (1 for the first)
/// reaches it (after the commit loop decided which number is free, before the link claims it),
/// and after[n] once that call returned.
class HookedHandler final : public vrell_table::io::commit::CommitHandler {
 public:
  HookedHandler(CommitHandlerPtr inner, Hooks before, Hooks after = {})
      : inner_(std::move(inner)), before_(std::move(before)), after_(std::move(after)) {}

  std::string debug() const override { return "HookedHandler"; }
  vrell_core::Result<Path> resolve_latest_version(
      const Path& base, const vrell_io::client::StorePtr& store) const override {
    return inner_->resolve_latest_version(base, store);
  }
  vrell_core::Result<std::uint64_t> resolve_latest_version_id(
      const Path& base, const vrell_io::client::StorePtr& store) const override {
    return inner_->resolve_latest_version_id(base, store);
  }
  vrell_core::Result<Path> resolve_version(const Path& base, std::uint64_t version,
                                           const vrell_io::client::StorePtr& store) const override {
    return inner_->resolve_version(base, version, store);
  }
  vrell_core::Result<ManifestStream> list_manifests(
      const Path& base, const vrell_io::client::StorePtr& store) const override {
    return inner_->list_manifests(base, store);
  }
  CommitResult<void> commit(Manifest& manifest,
                            const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
                            const Path& base, const vrell_io::client::StorePtr& store,
                            const ManifestWriter& writer) const override {
    const int call = ++calls_;
    if (auto hook = before_.find(call); hook != before_.end()) hook->second();
    auto committed = inner_->commit(manifest, indices, base, store, writer);
    if (auto hook = after_.find(call); hook != after_.end()) hook->second();
    return committed;
  }

  int calls() const { return calls_; }

 private:
  CommitHandlerPtr inner_;
  Hooks before_;
  Hooks after_;
  mutable std::atomic<int> calls_{0};
};

enum class Change { kAppend, kDelete };

struct Window {
  const char* name;
  Change change;
  /// The link before which two rivals commit and a cleanup runs; before an earlier link one
  /// rival commits (so that link loses its race and the commit retries).
  int hooked_call;
};

class CommitWindowTest : public ::testing::TestWithParam<std::tuple<Place, Window>> {
 protected:
  void SetUp() override {
    auto opened = open_location(std::get<0>(GetParam()));
    if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir()) {
      GTEST_SKIP() << opened.error();
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    location_ = std::move(*opened);
    // Plain S3 commits are atomic only with the store's conditional puts.
    if (location_.place == Place::kS3) {
      (*location_.params.storage_options)["aws_conditional_put"] = "etag";
    }
    write(0, 10, WriteMode::Create);
  }

  void write(std::int64_t first, std::int64_t n, WriteMode mode) {
    dataset::write::WriteParams params;
    params.mode = mode;
    params.store_params = location_.params;
    auto batch = abc_batch(first, n);
    ASSERT_OK(Dataset::write(reader_of({batch}, batch->schema()), location_.uri, params));
  }
  Dataset open() const {
    dataset::ReadParams read;
    read.store_options = location_.params;
    auto ds = dataset::builder::DatasetBuilder::from_uri(location_.uri)
                  .with_read_params(read)
                  .load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }
  /// A commit another writer makes: rows for an append window, else a change a delete can
  /// stand beside (a reservation of fragment ids), so that the delete has no reason to fail.
  void rival(std::int64_t first) {
    if (std::get<1>(GetParam()).change == Change::kAppend) {
      write(first, 3, WriteMode::Append);
      return;
    }
    const Dataset latest = open();
    const auto t = tx::Transaction::create(latest.manifest->version,
                                           tx::operation::ReserveFragments{1}, std::nullopt);
    ASSERT_OK(vrell::io::commit::commit_transaction(latest, *latest.object_store,
                                                    *latest.commit_handler, t, {}));
  }
  Hooks hooks() {
    Hooks out;
    const int at = std::get<1>(GetParam()).hooked_call;
    for (int call = 1; call < at; ++call) out[call] = [this, call] { rival(100 * call); };
    out[at] = [this] {
      rival(1000);
      rival(2000);
      ASSERT_OK(open().cleanup_old_versions(std::chrono::seconds(0), false));
    };
    return out;
  }

  Location location_;
};

TEST_P(CommitWindowTest, WhatACommitIsToldItMadeIsInTheNewestVersion) {
  const Window& window = std::get<1>(GetParam());
  Dataset ds = open();
  auto hooked = std::make_shared<const HookedHandler>(ds.commit_handler, hooks());
  std::multiset<std::int64_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  if (window.change == Change::kAppend) {
    // The write path's steps with the hooked handler: the data file, then the Append's commit.
    auto batch = abc_batch(500, 2);
    ASSERT_OK_AND_ASSIGN(auto fragments,
                         dataset::write::write_fragments_internal(
                             ds.object_store, ds.base, ds.manifest->schema,
                             stream_of({batch}, batch->schema()), {}));
    const auto t = tx::Transaction::create(ds.manifest->version,
                                           tx::operation::Append{std::move(fragments)},
                                           std::nullopt);
    ASSERT_OK(vrell::io::commit::commit_transaction(ds, *ds.object_store, *hooked, t, {}));
    expected.insert({500, 501});
    for (int call = 1; call < window.hooked_call; ++call) {
      for (std::int64_t i = 0; i < 3; ++i) expected.insert(100 * call + i);
    }
    for (std::int64_t i = 0; i < 3; ++i) expected.insert({1000 + i, 2000 + i});
  } else {
    ds.commit_handler = hooked;
    ASSERT_OK(ds.delete_rows("a = 3"));
    expected.erase(3);
  }
  EXPECT_GE(hooked->calls(), window.hooked_call);
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(open(), "a"));
  EXPECT_EQ(rows, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CommitWindowTest,
    ::testing::Combine(::testing::Values(Place::kLocal, Place::kS3, Place::kS3Ddb, Place::kAzure,
                                         Place::kGcs),
                       ::testing::Values(Window{"FirstAttempt", Change::kAppend, 1},
                                         Window{"Retry", Change::kAppend, 2},
                                         Window{"Delete", Change::kDelete, 1})),
    [](const auto& info) {
      const Place place = std::get<0>(info.param);
      return (place == Place::kS3 ? "S3ConditionalPut" : place_name(place)) +
             std::get<1>(info.param).name;
    });

/// Answers the newest manifest as the store lists it, but runs `between` before answering the
/// first time: the moment between finding the newest manifest and reading it.
class StaleLatestHandler final : public vrell_table::io::commit::CommitHandler {
 public:
  explicit StaleLatestHandler(std::function<void()> between) : between_(std::move(between)) {}
  std::string debug() const override { return "StaleLatestHandler"; }
  vrell_core::Result<Path> resolve_latest_version(
      const Path& base, const vrell_io::client::StorePtr& store) const override {
    auto found = inner_.resolve_latest_version(base, store);
    if (between_) std::exchange(between_, nullptr)();
    return found;
  }
  CommitResult<void> commit(Manifest& manifest,
                            const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
                            const Path& base, const vrell_io::client::StorePtr& store,
                            const ManifestWriter& writer) const override {
    return inner_.commit(manifest, indices, base, store, writer);
  }

 private:
  vrell_table::io::commit::RenameCommitHandler inner_;
  mutable std::function<void()> between_;
};

class LocalWindowTest : public LocalDatasetTest {};

// A cleanup removes the newest manifest once a newer one exists: an open that found it just
// before opens the newer one, never reports the dataset missing.
TEST_F(LocalWindowTest, AnOpenWhoseNewestManifestVanishesOpensTheNewerOne) {
  write(0, 10, WriteMode::Create);
  dataset::ReadParams read;
  read.commit_handler = std::make_shared<const StaleLatestHandler>([this] {
    write(10, 10, WriteMode::Append);
    ASSERT_OK(open().cleanup_old_versions(std::chrono::seconds(0), false));
  });
  ASSERT_OK_AND_ASSIGN(const Dataset ds,
                       dataset::builder::DatasetBuilder::from_uri(path_).with_read_params(read).load());
  EXPECT_EQ(ds.manifest->version, 2u);
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(ds, "a"));
  EXPECT_EQ(rows.size(), 20u);
}

// A compaction reserves fragment ids in a version of its own and commits its Rewrite later; a
// cleanup in between, after another writer committed, must not remove the versions the Rewrite
// still has to read.
TEST_F(LocalWindowTest, ACompactionBesideACleanupFinishes) {
  write(0, 10, WriteMode::Create);
  for (int i = 1; i < 4; ++i) write(10 * i, 10, WriteMode::Append);
  Dataset ds = open();
  // Once the ids are reserved (the first commit), while the files are rewritten.
  const auto rival_and_cleanup = [this] {
    write(100, 10, WriteMode::Append);
    ASSERT_OK(open().cleanup_old_versions(std::chrono::seconds(0), false));
  };
  const auto hooked =
      std::make_shared<const HookedHandler>(ds.commit_handler, Hooks{}, Hooks{{1, rival_and_cleanup}});
  ds.commit_handler = hooked;
  auto options = dataset::optimize::CompactionOptions::defaults();
  options.target_rows_per_fragment = 1000;
  ASSERT_OK_AND_ASSIGN(const auto stats, dataset::optimize::compact_files(ds, options));
  EXPECT_EQ(stats.fragments_removed, 4u);
  EXPECT_EQ(hooked->calls(), 2);
  const Dataset latest = open();
  EXPECT_EQ(latest.manifest->fragments->size(), 2u);  // the compacted one and the late append
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows.size(), 50u);
}

// After the link: the version is committed, so a refresh of "_latest.manifest" that fails then
// is no failure of the commit (a caller told otherwise would append the rows again).
TEST(PhantomFailureTest, AFailedRefreshAfterTheLinkReportsSuccessAndOneCopyOfTheRows) {
  const std::string uri = "memory:///t";
  bool failing = false;
  auto store = std::make_shared<FailingStore>(
      std::make_shared<vrell_io::client::InMemory>(),
      [&failing](std::string_view operation, const Path& to) {
        return failing && operation == "rename" && to.filename() == "_latest.manifest";
      });
  vrell_io::object_store::ObjectStoreParams options;
  options.object_store = std::pair{store, *vrell_io::url::parse(uri)};
  const auto handler = std::make_shared<const vrell_table::io::commit::RenameCommitHandler>();
  const auto write = [&](std::int64_t first, WriteMode mode) {
    dataset::write::WriteParams params;
    params.mode = mode;
    params.store_params = options;
    params.commit_handler = handler;
    auto batch = abc_batch(first, 5);
    return Dataset::write(reader_of({batch}, batch->schema()), uri, params);
  };
  ASSERT_OK(write(0, WriteMode::Create));
  failing = true;
  ASSERT_OK(write(5, WriteMode::Append));
  failing = false;
  dataset::ReadParams read;
  read.store_options = options;
  read.commit_handler = handler;
  ASSERT_OK_AND_ASSIGN(const Dataset latest,
                       dataset::builder::DatasetBuilder::from_uri(uri).with_read_params(read).load());
  EXPECT_EQ(latest.manifest->version, 2u);
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows, (std::multiset<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace vrell::testing
