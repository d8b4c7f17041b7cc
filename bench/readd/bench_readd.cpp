// Re-adding a folder that is already catalogued, at 25,000, 50,000 and 100,000 files:
//   re-add: the folder walk of indexing (catalogue_folder) over the unchanged folder: the
//           stored rows read, every entry's metadata read and matched with its row, nothing
//           hashed, nothing written;
//   floor:  a plain loop doing the same reads: the same stored rows read from the catalogue
//           into a hash set of paths, and every entry of the tree listed and its metadata read
//           (statx), each path looked up in the set.
// The files are sparse (2,048 bytes each, no data on disk) in folders of 1,000. The first add
// (which hashes every file) is timed too. Checked: the re-add changes nothing, and both sides
// meet every stored row once.
// Goal: linear, the re-add's time per file at 100,000 files within 1.2x of that at 25,000; and
// at most 3x the floor's time.
//
// Usage: bench_readd [sizes]   (default 25000,50000,100000)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_util.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"

namespace {

namespace fs = std::filesystem;
namespace list_files = nollo::fileops::list_files;

constexpr std::size_t kFilesPerFolder = 1000;

// `count` sparse files of 2,048 bytes under `root`, 1,000 to a folder.
void make_tree(const fs::path& root, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = root / ("part" + std::to_string(i / kFilesPerFolder));
    if (i % kFilesPerFolder == 0) fs::create_directories(folder);
    const fs::path file = folder / ("note" + std::to_string(i) + ".md");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, 2048) != 0) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
}

// The plain loop: the stored rows into a set, every entry's metadata, each looked up.
std::size_t floor_pass(const nollo::models::files::FileRepository& files, const fs::path& root) {
  const auto stored = bench::must(files.list_under(root.string()));
  std::unordered_set<std::string> paths;
  paths.reserve(stored.size());
  for (const auto& row : stored) paths.insert(row.path);
  std::size_t met = paths.contains(root.string()) ? 1 : 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct statx info {};
    const std::string path = entry.path().string();
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
      std::exit(1);
    }
    met += paths.contains(path) ? 1 : 0;
  }
  return met;
}

struct Figures {
  std::size_t files = 0;
  double first = 0, readd = 0, floor = 0;
};

Figures measure(std::size_t count) {
  bench::TempDir dir("bench-readd");
  const fs::path root = dir.path / "docs";
  make_tree(root, count);
  auto pool = [&] {
    // Opening prints its migration lines; the table of figures is all this program prints.
    std::fflush(stdout);
    const int out = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    auto opened = nollo::open_catalogue(dir.path / "data");
    std::fflush(stdout);
    ::dup2(out, STDOUT_FILENO);
    ::close(null);
    ::close(out);
    return bench::must(std::move(opened));
  }();
  const nollo::models::files::FileRepository files(pool);
  const std::size_t rows = count + (count + kFilesPerFolder - 1) / kFilesPerFolder + 1;

  Figures f;
  f.files = count;
  auto started = bench::Clock::now();
  const auto first = bench::must(list_files::catalogue_folder(files, {}, root.string()));
  f.first = bench::seconds_since(started);
  if (first.added != rows || !first.failures.empty()) {
    std::fprintf(stderr, "the first add stored %zu rows, not %zu\n", first.added, rows);
    std::exit(1);
  }
  // Best of three for each side, alternating.
  f.readd = f.floor = 1e300;
  for (int round = 0; round < 3; ++round) {
    started = bench::Clock::now();
    const auto again = bench::must(list_files::catalogue_folder(files, {}, root.string()));
    f.readd = std::min(f.readd, bench::seconds_since(started));
    if (again.added + again.requeued + again.removed != 0 || !again.failures.empty()) {
      std::fprintf(stderr, "the re-add changed the catalogue\n");
      std::exit(1);
    }
    started = bench::Clock::now();
    const std::size_t met = floor_pass(files, root);
    f.floor = std::min(f.floor, bench::seconds_since(started));
    if (met != rows) {
      std::fprintf(stderr, "the plain loop met %zu stored rows, not %zu\n", met, rows);
      std::exit(1);
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {25000, 50000, 100000};
  if (argc > 1) {
    sizes.clear();
    std::string list = argv[1];
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      sizes.push_back(std::stoul(list.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  std::printf("%10s %12s %12s %12s %14s %10s\n", "files", "first add s", "re-add s", "floor s",
              "re-add us/file", "vs floor");
  std::vector<Figures> all;
  for (const std::size_t n : sizes) {
    const Figures f = measure(n);
    all.push_back(f);
    std::printf("%10zu %12.3f %12.3f %12.3f %14.2f %10.2f\n", f.files, f.first, f.readd, f.floor,
                f.readd / static_cast<double>(f.files) * 1e6, f.readd / f.floor);
  }
  if (all.size() > 1) {
    const double first = all.front().readd / static_cast<double>(all.front().files);
    const double last = all.back().readd / static_cast<double>(all.back().files);
    std::printf("re-add time per file, largest over smallest: %.2f   goal <= 1.2 (linear)\n",
                last / first);
  }
  std::printf("goal: re-add at most 3x the floor\n");
  return 0;
}
