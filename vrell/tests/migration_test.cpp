// Fragment migration: which counts are read, what the new fragments hold, and the bounded,
// ordered fan-out of the fragment jobs.

#include "vrell/io/commit/migration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell/io/commit/migration_internal.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell/tests/transaction_fixtures.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::testing {
namespace {

using vrell::io::commit::migration_internal::FragmentReads;
using vrell::io::commit::migration_internal::migrate_with;
using vrell::io::commit::migration_internal::needs_migration;
using vrell_core::Error;
using vrell_core::Result;

/// Reads that answer 100 + id rows and id deleted rows, and record which fragments they read.
struct FakeStorage {
  // The fragment jobs call the reads from several threads, so each read takes this lock before it
  // records its id.
  std::mutex mutex;
  // Multisets rather than sets, so that a fragment read twice fails the comparison with the
  // expected ids.
  std::multiset<std::uint64_t> rows_read;
  std::multiset<std::uint64_t> deletions_read;

  // The callbacks hold `this`, so the storage must outlive the migration that uses them. Fragment
  // 2 answers 102 rows and 2 deleted rows, values that the tests' stored counts don't have, which
  // tells a fresh count from a kept one.
  FragmentReads reads() {
    return FragmentReads{[this](const Fragment& f) -> Result<std::uint64_t> {
                           std::lock_guard lock(mutex);
                           rows_read.insert(f.id);
                           return 100 + f.id;
                         },
                         [this](const Fragment& f) -> Result<std::optional<std::uint64_t>> {
                           std::lock_guard lock(mutex);
                           deletions_read.insert(f.id);
                           return f.id;
                         }};
  }
};

TEST(MigrationTest, CompleteFragmentsNeedNothing) {
  // With the recompute flag off an empty list needs nothing; with it on the answer is yes even for
  // an empty list.
  EXPECT_FALSE(needs_migration({}, false));
  EXPECT_TRUE(needs_migration({}, true));
  EXPECT_FALSE(needs_migration({frag(1), frag(2, 5, 1)}, false));
  EXPECT_TRUE(needs_migration({frag(1), frag(2, std::nullopt)}, false));
  // A deletion file whose count is absent is enough to need migration, although the row count 5 is
  // present.
  Fragment uncounted = frag(3, 5, 1);
  uncounted.deletion_file->num_deleted_rows.reset();
  EXPECT_TRUE(needs_migration({frag(1), uncounted}, false));
}

TEST(MigrationTest, ReadsOnlyWhatIsMissing) {
  FakeStorage storage;
  Fragment uncounted = frag(4, 7, 1);
  uncounted.deletion_file->num_deleted_rows.reset();
  // Only fragment 2 lacks its row count and only fragment 4 lacks its deleted count, so exactly
  // one read of each kind is expected.
  const std::vector<Fragment> input = {frag(1, 10), frag(2, std::nullopt), frag(3, 10, 2),
                                       uncounted};
  ASSERT_OK_AND_ASSIGN(const auto out, migrate_with(storage.reads(), input, false));
  EXPECT_EQ(storage.rows_read, (std::multiset<std::uint64_t>{2}));
  EXPECT_EQ(storage.deletions_read, (std::multiset<std::uint64_t>{4}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], input[0]);
  EXPECT_EQ(out[1].physical_rows, 102u);
  EXPECT_EQ(out[2], input[2]);
  // The stored 7 is kept; a needless read would have put 104 here.
  EXPECT_EQ(out[3].physical_rows, 7u);
  ASSERT_TRUE(out[3].deletion_file.has_value());
  EXPECT_EQ(out[3].deletion_file->num_deleted_rows, 4u);
  // Only the count inside the deletion file is filled in. The version, id and type must be carried
  // over unchanged, as they belong to the file that is already stored.
  EXPECT_EQ(out[3].deletion_file->read_version, uncounted.deletion_file->read_version);
  EXPECT_EQ(out[3].deletion_file->id, uncounted.deletion_file->id);
  EXPECT_EQ(out[3].deletion_file->file_type, uncounted.deletion_file->file_type);
  EXPECT_EQ(out[3].files, uncounted.files);
}

// With the flag on, stored counts are replaced too: 10 becomes 101 for fragment 1 and 102 for
// fragment 2. Fragment 1 has no deletion file, so no deletion read is made for it.
TEST(MigrationTest, RecomputeReadsEveryCount) {
  FakeStorage storage;
  const std::vector<Fragment> input = {frag(1, 10), frag(2, 10, 3)};
  ASSERT_OK_AND_ASSIGN(const auto out, migrate_with(storage.reads(), input, true));
  EXPECT_EQ(storage.rows_read, (std::multiset<std::uint64_t>{1, 2}));
  EXPECT_EQ(storage.deletions_read, (std::multiset<std::uint64_t>{2}));
  EXPECT_EQ(out[0].physical_rows, 101u);
  EXPECT_FALSE(out[0].deletion_file.has_value());  // none stays none
  EXPECT_EQ(out[1].physical_rows, 102u);
  EXPECT_EQ(out[1].deletion_file->num_deleted_rows, 2u);
  ASSERT_OK_AND_ASSIGN(const auto empty, migrate_with(storage.reads(), {}, true));
  EXPECT_TRUE(empty.empty());
}

// A deletion read that answers nullopt clears the stored count on recompute; the old value must
// not survive as if it had been confirmed.
TEST(MigrationTest, NoDeletionVectorLeavesTheCountAbsent) {
  FragmentReads reads{
      [](const Fragment&) -> Result<std::uint64_t> { return 5; },
      [](const Fragment&) -> Result<std::optional<std::uint64_t>> { return std::nullopt; }};
  ASSERT_OK_AND_ASSIGN(const auto out, migrate_with(reads, {frag(1, 5, 2)}, true));
  EXPECT_FALSE(out[0].deletion_file->num_deleted_rows.has_value());
}

// A slow first fragment: the others finish first, the list keeps its order, and no more than
// twice the processors are ever in progress.
TEST(MigrationTest, SlowFirstFragmentKeepsTheOrderWithinTheBound) {
  // `running` counts the row reads in progress and `most` keeps its highest value. Each fragment
  // here makes one read, as none has a deletion file, so reads in progress stand for fragments in
  // progress.
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  FragmentReads reads{[&](const Fragment& f) -> Result<std::uint64_t> {
                        const int now = ++running;
                        int seen = most.load();
                        // Raises `most` to `now` without a lock. A failed exchange reloads `seen`,
                        // so the loop ends once this thread has stored its value or another has
                        // stored one at least as large.
                        while (now > seen && !most.compare_exchange_weak(seen, now)) {
                        }
                        // Fragment 0 sleeps a hundred times longer than the rest, so a list built
                        // in order of completion would not start with it.
                        std::this_thread::sleep_for(std::chrono::milliseconds(f.id == 0 ? 200 : 2));
                        --running;
                        return f.id * 10;
                      },
                      [](const Fragment& f) -> Result<std::optional<std::uint64_t>> { return 1; }};
  std::vector<Fragment> input;
  const std::size_t bound = 2 * vrell_core::utils::runtime::processor_count();
  // More fragments than the bound admits at once: with 8 processors the bound is 16 and the list
  // holds 53, so an unbounded fan-out could exceed the limit. The missing row counts force a read
  // of every fragment.
  for (std::uint64_t id = 0; id < 3 * bound + 5; ++id) input.push_back(frag(id, std::nullopt));
  ASSERT_OK_AND_ASSIGN(const auto out, migrate_with(reads, input, false));
  ASSERT_EQ(out.size(), input.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].id, input[i].id);
    EXPECT_EQ(out[i].physical_rows, input[i].id * 10);
  }
  EXPECT_LE(most.load(), static_cast<int>(bound));
  // Without this check a migration that ran the fragments one by one would pass as well.
  EXPECT_GT(most.load(), 1);
}

// Fragment 3 fails at once and fragment 1 only after 50 ms, yet the error returned must be that of
// fragment 1. The result then doesn't depend on thread timing.
TEST(MigrationTest, FirstFailureInListOrderWins) {
  FragmentReads reads{[](const Fragment& f) -> Result<std::uint64_t> {
                        if (f.id == 1) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          return std::unexpected(Error::io("Fragment 1 does not contain any data"));
                        }
                        if (f.id == 3)
                          return std::unexpected(Error::io("Fragment 3 does not contain any data"));
                        return 1;
                      },
                      [](const Fragment&) -> Result<std::optional<std::uint64_t>> { return 0; }};
  auto r = migrate_with(
      reads,
      {frag(0, std::nullopt), frag(1, std::nullopt), frag(2, std::nullopt), frag(3, std::nullopt)},
      false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Fragment 1 does not contain any data");
}

TEST(MigrationTest, BothReadsOfAFragmentRunAtOnce) {
  // Each read waits until the other has started; run one after the other they would time out.
  std::atomic<int> started{0};
  // Returns true once both reads have arrived. The five-second limit turns a sequential run into a
  // failed read instead of a hang.
  auto meet = [&] {
    ++started;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (started.load() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    // The counter is read again because the loop may have ended on the time limit instead of on
    // the second arrival.
    return started.load() >= 2;
  };
  FragmentReads reads{[&](const Fragment&) -> Result<std::uint64_t> {
                        if (!meet()) return std::unexpected(Error::io("ran alone"));
                        return 3;
                      },
                      [&](const Fragment&) -> Result<std::optional<std::uint64_t>> {
                        if (!meet()) return std::unexpected(Error::io("ran alone"));
                        return 1;
                      }};
  // The fragment already has both counts, so the recompute flag is what makes both reads happen.
  ASSERT_OK(migrate_with(reads, {frag(1, 3, 1)}, true));
}

}  // namespace
}  // namespace vrell::testing

namespace vrell::testing {
namespace {

namespace client = vrell_io::client;

/// Hands every call to the store it wraps; reads of files whose name starts with `slow_prefix`
/// wait first, and every read is recorded in the order it finished.
class SlowReads final : public client::Store {
 public:
  SlowReads(client::StorePtr target, std::string slow_prefix)
      : target_(std::move(target)), slow_prefix_(std::move(slow_prefix)) {}

  std::string display() const override { return "SlowReads"; }
  std::string debug() const override { return "SlowReads"; }
  client::Result<void> put_opts(const Path& p, client::Bytes b,
                                const client::PutOptions& o) override {
    return target_->put_opts(p, std::move(b), o);
  }
  client::Result<client::MultipartUpload> put_multipart(const Path& p) override {
    return target_->put_multipart(p);
  }
  client::Result<void> abort_multipart(const Path& p, const std::string& id) override {
    return target_->abort_multipart(p, id);
  }
  // The name is recorded after the wrapped store has answered, whether or not the call succeeded.
  client::Result<client::GetResult> get_opts(const Path& p, const client::GetOptions& o) override {
    wait(p);
    auto r = target_->get_opts(p, o);
    finished(p);
    return r;
  }
  client::Result<client::Bytes> get_range(const Path& p, client::Range r) override {
    wait(p);
    auto out = target_->get_range(p, r);
    finished(p);
    return out;
  }
  // Waits like the other reads but adds nothing to the finish order.
  client::Result<client::ObjectMeta> head(const Path& p) override {
    wait(p);
    return target_->head(p);
  }
  client::Result<void> delete_object(const Path& p) override { return target_->delete_object(p); }
  client::MetaStream list(const std::optional<Path>& prefix) override {
    return target_->list(prefix);
  }
  client::Result<client::ListResult> list_with_delimiter(
      const std::optional<Path>& prefix) override {
    return target_->list_with_delimiter(prefix);
  }
  client::Result<void> copy(const Path& from, const Path& to) override {
    return target_->copy(from, to);
  }
  client::Result<void> copy_if_not_exists(const Path& from, const Path& to) override {
    return target_->copy_if_not_exists(from, to);
  }

  // Returns a copy made under the lock, so the caller can look at it while reads still go on.
  std::vector<std::string> finish_order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  // Sleeps without holding the mutex, so a slow file doesn't hold up reads of other files.
  void wait(const Path& p) const {
    if (p.filename().starts_with(slow_prefix_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void finished(const Path& p) {
    std::lock_guard lock(mutex_);
    // Successive reads of one file count once: f1, f1, f0 is kept as f1, f0. A file read again
    // after another one is listed again.
    if (order_.empty() || order_.back() != p.filename()) order_.push_back(p.filename());
  }

  client::StorePtr target_;
  std::string slow_prefix_;
  // Guards `order_` only; the other two members are set in the constructor and not changed
  // afterwards.
  std::mutex mutex_;
  std::vector<std::string> order_;
};

TEST(MigrateFragmentsTest, ASlowFirstFragmentOverADatasetKeepsTheListOrder) {
  DatasetMaker maker(Backend::kMemory);
  std::vector<Fragment> fragments;
  for (std::uint64_t id = 0; id < 6; ++id) {
    // Fragment `id` gets one file of id + 1 rows, so each count identifies its fragment. The
    // recorded count is then cleared to make the migration read the file.
    Fragment f = maker.fragment(id, {static_cast<std::uint32_t>(id + 1)});
    f.physical_rows.reset();
    fragments.push_back(std::move(f));
  }
  maker.commit(fragments);
  Dataset ds = maker.open();
  // The store is wrapped only after the commit and the open, so the finish order holds none of
  // their reads.
  auto slow = std::make_shared<SlowReads>(ds.object_store->inner, "f0-");
  ds.object_store = std::make_shared<const vrell_io::object_store::ObjectStore>(
      vrell_io::object_store::ObjectStore::from_store(slow, *vrell_io::url::parse("memory:///t"),
                                                      std::nullopt, nullptr)
          .value());
  ASSERT_OK_AND_ASSIGN(const auto out, vrell::io::commit::migrate_fragments(ds, fragments, false));
  // Results must follow the input list: fragment 0, the delayed one, still comes first, with 1
  // row.
  ASSERT_EQ(out.size(), 6u);
  for (std::uint64_t id = 0; id < 6; ++id) {
    EXPECT_EQ(out[id].id, id);
    EXPECT_EQ(out[id].physical_rows, id + 1);
    EXPECT_EQ(out[id].files, fragments[id].files);
  }
  const auto order = slow->finish_order();
  ASSERT_FALSE(order.empty());
  // rfind with position 0 returns 0 only if the name starts with the prefix, so any other value
  // means that another fragment's file was finished first.
  EXPECT_NE(order.front().rfind("f0-", 0), 0u) << "the slow fragment finished first";
}

TEST(MigrateFragmentsTest, AFragmentWithoutDataFilesFails) {
  DatasetMaker maker(Backend::kMemory);
  maker.commit({maker.fragment(0, {2})});
  const Dataset ds = maker.open();
  // Fragment 5 is built in place, with no files, and isn't part of the committed table. The
  // migration works on the list it is handed, so the error must name this fragment.
  auto r = vrell::io::commit::migrate_fragments(ds, {Fragment(5)}, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Fragment 5 does not contain any data");
}

}  // namespace
}  // namespace vrell::testing
