// One Append commit on a local dataset of 10, 1,000 and 10,000 fragments, through
// commit_transaction, beside a plain loop of the same file operations and flushes: put the
// transaction file, read the manifest, write the next one to a temporary file, move it to its
// version name only when absent (flush, link, flush the folder), refresh "_latest.manifest"
// (copy, flush, rename, flush the folder). Figures are per commit:
//   alone:     in this process, the median of the runs, the two sides taking turns, each
//              holding its state between commits;
//   4 writers: four processes of each side commit at once (a lost version is read and the next
//              number tried), wall time of all of them over the commits made; the median of
//              three such runs, each on a fresh dataset.
// After a lost race both sides pause as the commit loop does (random, doubling) before the next
// number. Both sides are checked: every version they wrote reads back, the commit side's newest version
// holds every appended fragment once, the plain side's "_latest.manifest" is its last version.
// Goal: commit / plain at most 2 at 1,000 fragments.
// Usage: bench_commit [runs] [folder]   (default 30 and the system temp folder)
#include <arrow/buffer.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.hpp"
#include "platform/process/process.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/manifest.hpp"

namespace {

namespace fs = std::filesystem;
namespace tx = vrell::dataset::transaction;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::manifest::Manifest;

constexpr int kWriters = 4;
/// The commit loop's attempts per transaction.
constexpr std::uint32_t kAttempts = 5;
/// Runs of the four-writer figure; the median is printed.
constexpr int kRepetitions = 3;

vrell_core::datatypes::schema::Schema table_schema() {
  return must(vrell_core::datatypes::schema::Schema::from_arrow(*arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("source_id", arrow::int64(), false),
       arrow::field("vector", arrow::fixed_size_list(arrow::float32(), 384))})));
}

Fragment fragment(std::uint64_t id, const std::string& file) {
  Fragment f(id);
  f.files.emplace_back(file, std::vector<std::int32_t>{0, 1, 2, 3});
  f.physical_rows = 250;
  return f;
}

// Version 1 of `fragments` fragments, made as the write path makes it.
void create_dataset(const fs::path& dir, std::size_t fragments) {
  auto [store, base] = must(vrell_io::object_store::ObjectStore::from_uri(dir.string()));
  std::vector<Fragment> list;
  for (std::size_t i = 0; i < fragments; ++i) {
    list.push_back(fragment(0, fmt::format("{}.vrell", i)));
  }
  const auto t = tx::Transaction::create(0, tx::operation::Overwrite{list, table_schema()}, {});
  const std::string name = must(vrell::io::commit::write_transaction_file(store, base, t));
  auto built = must(t.build_manifest(nullptr, {}, name, {}));
  const vrell_table::io::commit::RenameCommitHandler handler;
  must(vrell::dataset::write_manifest_file(store, handler, base, built.manifest, std::nullopt, {}));
}

// ---- The commit side ---------------------------------------------------------------------------

/// A writer holding its dataset handle, as the table interface does between commits.
class CommitWriter {
 public:
  explicit CommitWriter(const fs::path& dir)
      : dataset_(must(vrell::dataset::builder::DatasetBuilder::from_uri(dir.string()).load())) {}

  void append_one(const std::string& file) {
    while (true) {
      const auto t = tx::Transaction::create(dataset_.manifest->version,
                                             tx::operation::Append{{fragment(0, file)}}, {});
      auto committed = vrell::io::commit::commit_transaction(dataset_, *dataset_.object_store,
                                                             *dataset_.commit_handler, t, {}, {});
      if (committed) {
        dataset_.manifest = std::make_shared<const Manifest>(std::move(*committed));
        return;
      }
      if (committed.error().kind() != vrell_core::error::ErrorKind::CommitConflict) {
        must(vrell_core::Result<void>(std::unexpected(std::move(committed).error())));
      }
      dataset_ = must(vrell::dataset::builder::DatasetBuilder::from_uri(dataset_dir()).load());
    }
  }

 private:
  std::string dataset_dir() const { return "/" + dataset_.base.to_string(); }
  Dataset dataset_;
};

// ---- The plain side ----------------------------------------------------------------------------

void write_file(const fs::path& path, const std::vector<char>& bytes, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  if (flush) ::fsync(fd);
  ::close(fd);
}

std::vector<char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void flush_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

std::string unique() { return must(vrell_table::format::uuid::Uuid::new_v4()).to_string(); }

/// The commit loop's pause before retry `retry`: random up to twice the lost attempt's time (at
/// least 5 ms), doubling per retry.
void pause_before(std::uint32_t retry, std::chrono::microseconds lost_attempt) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::int64_t base = std::max<std::int64_t>(5'000, lost_attempt.count());
  const std::int64_t mean = base << std::min<std::uint32_t>(retry - 1, 10);
  std::uniform_int_distribution<std::int64_t> spread(0, 2 * mean);
  std::this_thread::sleep_for(std::chrono::microseconds(spread(random)));
}

/// The same file operations and flushes without the engine; the next manifest's bytes are the
/// current one's.
class PlainWriter {
 public:
  explicit PlainWriter(const fs::path& dir) : dir_(dir), versions_(dir / "_versions") {
    while (fs::exists(versions_ / fmt::format("{}.manifest", version_ + 1))) ++version_;
  }

  void append_one(const std::string& file) {
    const std::vector<char> transaction(120, 'x');
    write_file(dir_ / "_transactions" / fmt::format("{}-{}.txn", version_, file), transaction,
               /*flush=*/false);
    std::uint32_t lost = 0;  // races lost by this append, counted as the commit loop does
    while (true) {
      const auto started = Clock::now();
      const std::vector<char> current = read_file(versions_ / fmt::format("{}.manifest", version_));
      const fs::path tmp = versions_ / fmt::format(".tmp_{}.manifest_{}", version_ + 1, unique());
      write_file(tmp, current, /*flush=*/false);
      flush_path(tmp, /*directory=*/false);
      const fs::path target = versions_ / fmt::format("{}.manifest", version_ + 1);
      const bool won = ::link(tmp.c_str(), target.c_str()) == 0;
      ::unlink(tmp.c_str());
      if (!won) {
        // As the commit loop: a random pause (none after the last of its five attempts, when
        // the commit side starts a new transaction), then every version committed meanwhile.
        if (++lost % kAttempts != 0) {
          pause_before(lost % kAttempts, std::chrono::duration_cast<std::chrono::microseconds>(
                                             Clock::now() - started));
        }
        while (fs::exists(versions_ / fmt::format("{}.manifest", version_ + 1))) ++version_;
        continue;
      }
      ++version_;
      flush_path(versions_, /*directory=*/true);
      const fs::path staging = versions_ / fmt::format("{}.manifest-{}", version_, unique());
      fs::copy_file(target, staging);
      flush_path(staging, /*directory=*/false);
      fs::rename(staging, dir_ / "_latest.manifest");
      flush_path(dir_, /*directory=*/true);
      return;
    }
  }

 private:
  fs::path dir_;
  fs::path versions_;
  std::uint64_t version_ = 1;
};

// ---- Runs and checks ---------------------------------------------------------------------------

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The two sides take turns, one commit each, so that both meet the same disk.
std::pair<double, double> alone(const fs::path& commit_dir, const fs::path& plain_dir, int runs) {
  CommitWriter commit_writer(commit_dir);
  PlainWriter plain_writer(plain_dir);
  std::vector<double> commit_times;
  std::vector<double> plain_times;
  for (int i = 0; i < runs; ++i) {
    const std::string file = fmt::format("alone-{}.vrell", i);
    auto start = Clock::now();
    commit_writer.append_one(file);
    commit_times.push_back(seconds_since(start));
    start = Clock::now();
    plain_writer.append_one(file);
    plain_times.push_back(seconds_since(start));
  }
  return {median(commit_times), median(plain_times)};
}

double concurrent_commit(const fs::path& dir, const std::string& side, int runs) {
  const fs::path exe = must(platform::process::current_exe());
  const auto start = Clock::now();
  std::vector<platform::process::Child> children;
  for (int w = 0; w < kWriters; ++w) {
    const std::vector<std::string> args = {"--worker", side, dir.string(), std::to_string(runs),
                                           std::to_string(w)};
    children.push_back(must(platform::process::spawn(exe, args)));
  }
  for (auto& child : children) {
    if (must(child.wait()) != 0) {
      std::fprintf(stderr, "error: a %s writer failed\n", side.c_str());
      std::exit(1);
    }
  }
  return seconds_since(start) / (kWriters * runs);
}

int worker(const std::string& side, const fs::path& dir, int runs, const std::string& name) {
  auto run = [&](auto& writer) {
    for (int i = 0; i < runs; ++i) writer.append_one(fmt::format("w{}-{}.vrell", name, i));
  };
  if (side == "commit") {
    CommitWriter writer(dir);
    run(writer);
  } else {
    PlainWriter writer(dir);
    run(writer);
  }
  return 0;
}

void fail_check(const std::string& what) {
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::exit(1);
}

// Every version of both sides reads back; the commit side holds `base + appended` distinct
// fragments; the plain side's _latest.manifest is its newest version.
void check_outputs(const fs::path& commit_dir, const fs::path& plain_dir, std::size_t base,
                   std::size_t appended) {
  const Dataset latest =
      must(vrell::dataset::builder::DatasetBuilder::from_uri(commit_dir.string()).load());
  if (latest.manifest->version != 1 + appended) fail_check("commit side: version count");
  std::set<std::uint64_t> ids;
  std::set<std::string> files;
  for (const Fragment& f : *latest.manifest->fragments) {
    ids.insert(f.id);
    files.insert(f.files.front().path);
  }
  if (ids.size() != base + appended || files.size() != base + appended) {
    fail_check("commit side: fragments");
  }
  auto [store, root] = must(vrell_io::object_store::ObjectStore::from_uri(plain_dir.string()));
  for (std::uint64_t v = 1; v <= 1 + appended; ++v) {
    must(latest.checkout_version(v));
    const auto m = must(vrell_table::io::manifest::read_manifest(
        store, vrell_table::io::commit::manifest_path(root, v)));
    if (m.fragments->size() != base) fail_check("plain side: a version does not read back");
  }
  if (read_file(plain_dir / "_latest.manifest") !=
      read_file(plain_dir / "_versions" / fmt::format("{}.manifest", 1 + appended))) {
    fail_check("plain side: _latest.manifest");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--worker") {
    return worker(argv[2], argv[3], std::stoi(argv[4]), argv[5]);
  }
  const int runs = argc > 1 ? std::stoi(argv[1]) : 30;
  const fs::path root = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                        fmt::format("bench_commit_{}", ::getpid());
  fmt::print("{:>10} {:>14} {:>14} {:>7} {:>16} {:>16} {:>7}\n", "fragments", "commit alone",
             "plain alone", "ratio", "commit 4 writers", "plain 4 writers", "ratio");
  for (const std::size_t fragments : {10u, 1000u, 10000u}) {
    const fs::path commit_dir = root / fmt::format("commit_{}", fragments);
    const fs::path plain_dir = root / fmt::format("plain_{}", fragments);
    auto fresh = [&] {
      fs::remove_all(commit_dir);
      fs::remove_all(plain_dir);
      create_dataset(commit_dir, fragments);
      fs::create_directories(plain_dir);
      fs::copy(commit_dir, plain_dir, fs::copy_options::recursive);
    };
    fresh();
    const auto [commit_alone, plain_alone] = alone(commit_dir, plain_dir, runs);
    check_outputs(commit_dir, plain_dir, fragments, runs);
    std::vector<double> commit_4;
    std::vector<double> plain_4;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
      fresh();
      commit_4.push_back(concurrent_commit(commit_dir, "commit", runs));
      plain_4.push_back(concurrent_commit(plain_dir, "plain", runs));
      check_outputs(commit_dir, plain_dir, fragments, kWriters * runs);
    }
    const double c4 = median(commit_4);
    const double p4 = median(plain_4);
    fmt::print("{:>10} {:>11.3f} ms {:>11.3f} ms {:>7.2f} {:>13.3f} ms {:>13.3f} ms {:>7.2f}\n",
               fragments, commit_alone * 1e3, plain_alone * 1e3, commit_alone / plain_alone,
               c4 * 1e3, p4 * 1e3, c4 / p4);
    std::fflush(stdout);
    fs::remove_all(commit_dir);
    fs::remove_all(plain_dir);
  }
  fs::remove_all(root);
  return 0;
}
