// Claims on the versions after a read version: the local lock that dies with its process, the
// bound on a claim without one, and the commit's own claim while it commits.

#include "vrell/io/commit/version_claim.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_io/client/local_fs.hpp"

namespace vrell::testing {
namespace {

namespace fs = std::filesystem;
using vrell::io::commit::ClaimLock;
using vrell::io::commit::kMaxCommitDuration;
using vrell::io::commit::VersionClaim;

class ClaimLockTest : public ::testing::Test {
 protected:
  ClaimLockTest() : file_(dir_.path() / "1-claim.txn") { std::ofstream(file_) << "claim"; }

  platform::testing::TempDir dir_;
  fs::path file_;
};

TEST_F(ClaimLockTest, AProbeInTheHoldersOwnProcessSeesTheLockAndLeavesIt) {
  EXPECT_EQ(ClaimLock::is_held(file_), false);
  {
    auto lock = ClaimLock::take(file_);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(ClaimLock::is_held(file_), true);
    EXPECT_EQ(ClaimLock::is_held(file_), true);  // the first probe dropped nothing
    const ClaimLock moved = std::move(*lock);
    EXPECT_EQ(ClaimLock::is_held(file_), true);
  }
  EXPECT_EQ(ClaimLock::is_held(file_), false);
  fs::remove(file_);
  EXPECT_EQ(ClaimLock::is_held(file_), false);  // a claim that is gone holds nothing
}

TEST_F(ClaimLockTest, TheLockDiesWithAKilledProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = ClaimLock::take(file_);
    const char byte = lock ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    while (true) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(ClaimLock::is_held(file_), true);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(ClaimLock::is_held(file_), false);
  ::close(ready[0]);
  ::close(ready[1]);
}

class VersionClaimTest : public ::testing::TestWithParam<Backend> {
 protected:
  std::vector<std::string> claims() const {
    std::vector<std::string> out;
    auto listing = maker_.store()->read_dir_all(maker_.base().known_child("_transactions"),
                                                std::nullopt);
    while (auto item = listing->next()) {
      EXPECT_OK(*item);
      if (item->has_value()) out.push_back((*item)->location.filename());
    }
    return out;
  }

  DatasetMaker maker_{GetParam()};
};

// On the local file system a live writer's lock holds the claim however long it runs; elsewhere
// the writer stops trusting its claim once kMaxCommitDuration has passed.
TEST_P(VersionClaimTest, HoldsByItsLockOrForTheBoundedTime) {
  const bool local = GetParam() == Backend::kLocal;
  ASSERT_OK_AND_ASSIGN(const VersionClaim claim,
                       VersionClaim::take(*maker_.store(), maker_.base(), 3));
  EXPECT_EQ(claim.locked(), local);
  EXPECT_TRUE(claim.file_name().starts_with("3-"));
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(claim.holds_at(now));
  EXPECT_EQ(claim.holds_at(now + kMaxCommitDuration), local);
  EXPECT_EQ(claims(), std::vector<std::string>{claim.file_name()});
}

TEST_P(VersionClaimTest, ADroppedClaimDeletesItsFileUnlessKept) {
  std::string kept_name;
  {
    ASSERT_OK_AND_ASSIGN(const VersionClaim dropped,
                         VersionClaim::take(*maker_.store(), maker_.base(), 1));
    ASSERT_OK_AND_ASSIGN(VersionClaim kept, VersionClaim::take(*maker_.store(), maker_.base(), 2));
    kept.keep();
    kept_name = kept.file_name();
  }
  EXPECT_EQ(claims(), std::vector<std::string>{kept_name});
  if (GetParam() == Backend::kLocal) {
    const auto path = maker_.base().known_child("_transactions").known_child(kept_name);
    EXPECT_EQ(ClaimLock::is_held(vrell_io::client::LocalFileSystem::file_path(path)), false);
  }
}

std::optional<ClaimLock> refuse_lock(const fs::path&) { return std::nullopt; }

// A local writer that could not take its lock trusts its claim by its age, and marks the claim so
// that a cleanup, finding the lock free, judges it by its age too.
TEST(UnlockedClaimTest, HoldsByItsAgeOnBothSidesAndLeavesNothing) {
  DatasetMaker maker(Backend::kLocal);
  const fs::path dir = vrell_io::client::LocalFileSystem::file_path(
      maker.base().known_child("_transactions"));
  std::string name;
  {
    ASSERT_OK_AND_ASSIGN(const VersionClaim claim,
                         VersionClaim::take(*maker.store(), maker.base(), 3, &refuse_lock));
    name = claim.file_name();
    EXPECT_FALSE(claim.locked());
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(claim.holds_at(now));
    EXPECT_FALSE(claim.holds_at(now + kMaxCommitDuration));
    EXPECT_TRUE(fs::exists(dir / (name + ".unlocked")));

    ASSERT_OK_AND_ASSIGN(const auto meta, maker.store()->inner->head(
                                              maker.base().known_child("_transactions").known_child(name)));
    EXPECT_EQ(ClaimLock::is_held(dir / name), false);
    const auto written = vrell_core::utils::temporal::UtcDateTime(meta.last_modified.time_since_epoch());
    EXPECT_TRUE(vrell::io::commit::claim_holds(*maker.store(), meta, written));
    EXPECT_FALSE(vrell::io::commit::claim_holds(
        *maker.store(), meta, written + vrell::io::commit::kClaimLifetime));
    // The same claim without its mark, as one whose writer has ended: nothing holds it.
    fs::rename(dir / (name + ".unlocked"), dir / "aside");
    EXPECT_FALSE(vrell::io::commit::claim_holds(*maker.store(), meta, written));
    fs::rename(dir / "aside", dir / (name + ".unlocked"));
  }
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_FALSE(fs::exists(dir / (name + ".unlocked")));
}

INSTANTIATE_TEST_SUITE_P(Backends, VersionClaimTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return backend_name(info.param); });

/// Forwards to the rename handler, noting whether the committing transaction's file is locked
/// when the manifest is handed over.
class LockNotingHandler final : public vrell_table::io::commit::CommitHandler {
 public:
  std::string debug() const override { return "LockNotingHandler"; }
  vrell_table::io::commit::CommitResult<void> commit(
      Manifest& manifest, const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
      const Path& base, const vrell_io::client::StorePtr& store,
      const vrell_table::io::commit::ManifestWriter& writer) const override {
    const auto path = base.known_child("_transactions").known_child(*manifest.transaction_file);
    held_while_committing = ClaimLock::is_held(vrell_io::client::LocalFileSystem::file_path(path));
    return inner_.commit(manifest, indices, base, store, writer);
  }
  mutable std::optional<bool> held_while_committing;

 private:
  vrell_table::io::commit::RenameCommitHandler inner_;
};

TEST(CommitClaimTest, ALocalCommitLocksItsTransactionFileUntilItEnds) {
  DatasetMaker maker(Backend::kLocal);
  maker.commit({maker.fragment(0, {5})});
  const Dataset ds = maker.open();
  const LockNotingHandler handler;
  const auto t = dataset::transaction::Transaction::create(
      ds.manifest->version, dataset::transaction::operation::Append{{maker.fragment(0, {3})}},
      std::nullopt);
  ASSERT_OK_AND_ASSIGN(const Manifest committed,
                       vrell::io::commit::commit_transaction(ds, *ds.object_store, handler, t, {}));
  EXPECT_EQ(handler.held_while_committing, true);
  const auto path = ds.base.known_child("_transactions").known_child(*committed.transaction_file);
  EXPECT_EQ(ClaimLock::is_held(vrell_io::client::LocalFileSystem::file_path(path)), false);
}

/// The rename handler, running `hook` once, at the first version the committing writer resolves:
/// after its claim was taken, before it reads any version after its read version.
class HookedHandler final : public vrell_table::io::commit::CommitHandler {
 public:
  explicit HookedHandler(std::function<void()> hook) : hook_(std::move(hook)) {}
  std::string debug() const override { return "HookedHandler"; }
  vrell_core::Result<Path> resolve_version(const Path& base, std::uint64_t version,
                                           const vrell_io::client::StorePtr& store) const override {
    if (hook_) std::exchange(hook_, nullptr)();
    return inner_.resolve_version(base, version, store);
  }
  vrell_table::io::commit::CommitResult<void> commit(
      Manifest& manifest, const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
      const Path& base, const vrell_io::client::StorePtr& store,
      const vrell_table::io::commit::ManifestWriter& writer) const override {
    return inner_.commit(manifest, indices, base, store, writer);
  }

 private:
  mutable std::function<void()> hook_;
  vrell_table::io::commit::RenameCommitHandler inner_;
};

// A commit prepared on version 1 whose lock could not be taken, and a cleanup of every old version
// between its claim and its reads: the cleanup keeps the versions after 1, and the commit makes
// version 5 on them.
TEST(CommitClaimTest, ACommitWhoseLockFailedSucceedsBesideACleanup) {
  DatasetMaker maker(Backend::kLocal);
  maker.commit({maker.fragment(1, {10})});
  for (std::uint64_t v = 2; v <= 4; ++v) {
    const Dataset ds = maker.open();
    const auto append = dataset::transaction::Transaction::create(
        v - 1, dataset::transaction::operation::Append{{maker.fragment(v, {10})}}, std::nullopt);
    ASSERT_OK(vrell::io::commit::commit_transaction(ds, *ds.object_store, *ds.commit_handler,
                                                    append, {}));
  }
  const Dataset latest = maker.open();
  ASSERT_EQ(latest.manifest->version, 4u);
  std::optional<vrell_core::Result<dataset::cleanup::CleanupStats>> cleaned;
  Dataset reader = *latest.checkout_version(1);
  reader.commit_handler = std::make_shared<HookedHandler>([&] {
    const auto now = vrell_core::utils::temporal::utc_now();
    cleaned = dataset::cleanup::CleanupTask(latest, now, false, now).run();
  });
  const auto t = dataset::transaction::Transaction::create(
      1, dataset::transaction::operation::Append{{maker.fragment(9, {3})}}, std::nullopt);
  vrell::io::commit::CommitParams params;
  params.lock_claim = &refuse_lock;
  auto committed = vrell::io::commit::commit_transaction(reader, *reader.object_store,
                                                         *reader.commit_handler, t, {}, params);
  ASSERT_TRUE(cleaned.has_value()) << "the cleanup did not run";
  ASSERT_OK(*cleaned);
  EXPECT_EQ((*cleaned)->versions_removed, 1u);  // version 1 alone
  ASSERT_OK(committed);
  EXPECT_EQ(committed->version, 5u);
  ASSERT_OK_AND_ASSIGN(const Dataset fifth, latest.checkout_version(5));
  ASSERT_OK_AND_ASSIGN(const std::uint64_t rows, fifth.count_rows());
  EXPECT_EQ(rows, 43u);
}

}  // namespace
}  // namespace vrell::testing
