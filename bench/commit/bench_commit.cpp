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
// Then the whole append through the table interface at 4,000 fragments (table_append.hpp).
// Usage: bench_commit [runs] [folder] [all|commit|table]   (default 30, the system temp folder
// and all)
#include <arrow/buffer.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/commit/plain_writer.hpp"
#include "bench/commit/table_append.hpp"
#include "platform/process/process.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_table/io/manifest.hpp"

namespace {

namespace fs = std::filesystem;
namespace tx = vrell::dataset::transaction;
using bench::Clock;
using bench::commit::kAttempts;
using bench::commit::PlainWriter;
using bench::commit::read_file;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::manifest::Manifest;

constexpr int kWriters = 4;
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
  const std::string part = argc > 3 ? argv[3] : "all";
  if (part == "table") {
    bench::commit::table_append_figures(root, runs);
    fs::remove_all(root);
    return 0;
  }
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
  if (part == "all") bench::commit::table_append_figures(root, runs);
  fs::remove_all(root);
  return 0;
}
