// Scans and takes running at once on one reader of a local (memory-mapped) data file: every call
// returns what the same call returns alone, and every read runs on a calling thread or on the
// runtime's blocking pool, never on a thread of its own.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/tests/page_fixtures.hpp"

namespace vrell_file {
namespace {

using reader::FileReader;
using vrell_core::datatypes::schema::Schema;
using vrell_io::ReadBatchParams;
namespace runtime = vrell_core::utils::runtime;

constexpr int kDim = 16;

std::shared_ptr<arrow::Schema> table_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false),
       arrow::field("vector", arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim)),
       arrow::field("name", arrow::utf8())});
}

// Every cell follows from the row number, so any row can be built again from its id and compared.
// The largest float is 19,999 * 16 + 15 = 319,999, which a float holds exactly.
std::shared_ptr<arrow::RecordBatch> rows(std::int64_t first, std::int64_t count) {
  arrow::Int64Builder ids;
  arrow::FloatBuilder values;
  arrow::StringBuilder names;
  for (std::int64_t r = first; r < first + count; ++r) {
    EXPECT_TRUE(ids.Append(r).ok());
    for (int d = 0; d < kDim; ++d)
      EXPECT_TRUE(values.Append(static_cast<float>(r * kDim + d)).ok());
    EXPECT_TRUE(names.Append("row-" + std::to_string(r)).ok());
  }
  auto vectors = arrow::FixedSizeListArray::FromArrays(values.Finish().ValueOrDie(), kDim);
  return arrow::RecordBatch::Make(
      table_schema(), count,
      {ids.Finish().ValueOrDie(), vectors.ValueOrDie(), names.Finish().ValueOrDie()});
}

/// A reader that forwards to another and notes each thread that reads outside the blocking pool.
class ThreadNotingReader final : public vrell_io::traits::Reader {
 public:
  explicit ThreadNotingReader(std::unique_ptr<vrell_io::traits::Reader> inner)
      : inner_(std::move(inner)) {}
  const vrell_io::client::Path& path() const override { return inner_->path(); }
  std::uint64_t block_size() const override { return inner_->block_size(); }
  vrell_core::Result<std::uint64_t> size() const override { return inner_->size(); }
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override {
    // Reads on the pool's own threads are expected and leave no trace, so `outside_` ends up with
    // the calling threads and any thread started just for a read.
    if (!runtime::blocking_pool().on_worker_thread()) {
      std::lock_guard lock(mutex_);
      outside_.insert(std::this_thread::get_id());
    }
    return inner_->get_range(start, end);
  }
  std::set<std::thread::id> outside() const {
    std::lock_guard lock(mutex_);
    return outside_;
  }

 private:
  std::unique_ptr<vrell_io::traits::Reader> inner_;
  // `get_range` is const but is called by several threads at once, so both the lock and the set it
  // guards are mutable.
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> outside_;
};

class ReaderConcurrencyTest : public ::testing::Test {
 protected:
  // 200 batches of 100 rows, written in groups of 20 batches per call: 10 file batches of
  // 2,000 rows, or 200 file batches when each batch is its own call.
  void write(int batches_per_call) {
    const auto path = fx_.at("data.vrell");
    auto schema = Schema::from_arrow(*table_schema()).value();
    ASSERT_OK_AND_ASSIGN(auto w, writer::FileWriter::try_new(fx_.store, path, schema));
    std::vector<std::shared_ptr<arrow::RecordBatch>> call;
    for (int b = 0; b < 200; ++b) {
      call.push_back(rows(b * 100, 100));
      // The batch count has to divide by `batches_per_call`: with 30, the last 20 of the 200
      // batches would stay in `call` and not be written.
      if (static_cast<int>(call.size()) == batches_per_call) {
        ASSERT_OK(w.write(call));
        call.clear();
      }
    }
    ASSERT_OK(w.finish());
    ASSERT_OK_AND_ASSIGN(auto opened, fx_.store.open(path));
    auto noting = std::make_shared<ThreadNotingReader>(std::move(opened));
    // This pointer does not own the reader. The local shared pointer ends with `write`, so the
    // object lives on only through `reader_`.
    noting_ = noting.get();
    ASSERT_OK_AND_ASSIGN(
        auto r, FileReader::try_new_from_reader(path, noting, nullptr, schema, 0, 0, 4, nullptr));
    reader_.emplace(std::move(r));
  }

  // The same seed gives the same list, so a thread can ask again for what was taken before. The
  // picks cover all 20,000 rows and may repeat.
  static std::vector<std::uint32_t> positions(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint32_t> pick(0, 19'999);
    std::vector<std::uint32_t> out(count);
    for (auto& p : out) p = pick(rng);
    return out;
  }

  vrell_io::testing::StoreFixture fx_{vrell_io::testing::Backend::kLocal};
  ThreadNotingReader* noting_ = nullptr;
  // Empty until `write` has run, so a test calls that first. Declared after `fx_`, it is destroyed
  // before the store it reads from.
  std::optional<FileReader> reader_;
};

TEST_F(ReaderConcurrencyTest, ScansAndTakesAtOnceMatchTheSameCallsAlone) {
  write(20);
  const FileReader& r = *reader_;
  // The whole scan and the four takes are read here one after another, before any thread starts,
  // to serve as the expected results.
  ASSERT_OK_AND_ASSIGN(const auto whole, r.read_range(0, r.len(), r.schema()));
  ASSERT_EQ(whole->num_rows(), 20'000);
  std::vector<std::shared_ptr<arrow::RecordBatch>> expected_takes;
  for (std::uint32_t t = 0; t < 4; ++t) {
    ASSERT_OK_AND_ASSIGN(auto taken, r.take(positions(t, 3'000), r.schema()));
    expected_takes.push_back(std::move(taken));
  }

  std::vector<std::thread> callers;
  // One slot for each thread, sized before the threads start and not resized after, so they can
  // write without a lock. The main thread looks only after joining them.
  std::vector<std::string> failures(8);
  for (std::size_t c = 0; c < failures.size(); ++c) {
    // `c` is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds because the threads are joined before these locals end.
    callers.emplace_back([&, c] {
      for (int round = 0; round < 3; ++round) {
        if (c % 2 == 0) {
          auto scan = r.read_range_batches(0, r.len(), r.schema());
          if (!scan) {
            failures[c] = scan.error().to_string();
            return;
          }
          auto joined = arrow::ConcatenateRecordBatches(*scan);
          if (!joined.ok() || !(*joined)->Equals(*whole)) failures[c] = "the scan differs";
        } else {
          // Callers 1, 3, 5 and 7 become 0, 1, 2 and 3, the seeds used for `expected_takes`.
          const std::uint32_t t = static_cast<std::uint32_t>(c / 2);
          auto taken = r.take(positions(t, 3'000), r.schema());
          if (!taken) {
            failures[c] = taken.error().to_string();
            return;
          }
          if (!(*taken)->Equals(*expected_takes[t])) failures[c] = "the take differs";
        }
      }
    });
  }
  // The ids are collected before joining, since a joined thread no longer reports its own id. The
  // main thread belongs in the set because it opened the file and made the expected results.
  std::set<std::thread::id> ids = {std::this_thread::get_id()};
  for (auto& t : callers) ids.insert(t.get_id());
  for (auto& t : callers) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  for (const auto& id : noting_->outside()) EXPECT_TRUE(ids.count(id) == 1);
}

TEST_F(ReaderConcurrencyTest, TakeFromTwoHundredBatchesReadsOnTheCallerAndThePoolOnly) {
  write(1);
  const FileReader& r = *reader_;
  ASSERT_EQ(r.num_batches(), 200);
  const auto wanted = positions(9, 20'000);
  ASSERT_OK_AND_ASSIGN(auto taken, r.take(wanted, r.schema()));
  ASSERT_EQ(taken->num_rows(), 20'000);
  // `take` returns rows in file order and keeps repeats, so the sorted request is the list of ids
  // to expect.
  auto sorted = wanted;
  std::sort(sorted.begin(), sorted.end());
  const auto& ids = static_cast<const arrow::Int64Array&>(*taken->column(0));
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    ASSERT_EQ(ids.Value(i), sorted[static_cast<std::size_t>(i)]) << "row " << i;
  }
  // The ids were found where the vectors and names say.
  ASSERT_TRUE(taken->Slice(7, 1)->Equals(*rows(sorted[7], 1)));
  // An exact match: the caller must be the only thread outside the pool that read, even with 200
  // batches to fetch.
  EXPECT_EQ(noting_->outside(), std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace vrell_file
