// A process the full-disk test starts: it makes a small file system of its own (a tmpfs mounted in
// a mount namespace of its own, with a user namespace when not started as root, so that nothing
// outside it sees the mount), creates a dataset on it and appends to it with 0, 1, 2, ... pages
// left free (the rest taken by a ballast file), so that the disk runs full while each of the
// commit's files is written in turn.
//
//   vrell_full_disk_worker <folder>
//
// One line per append on standard output: "<free pages> <outcome> <n> <n leftover files> <error>",
// the outcome "ok", "ok-stale-latest" (committed, but "_latest.manifest" could not be refreshed)
// or "failed", the leftovers being the files the append added that its version does not name (all
// it added, when it failed), relative to the dataset, hidden temporary files included.
// Exit status: 0 when every append ran; 77 when no small file system can be made here; 2 with
// the error on standard error otherwise.

#include <arrow/api.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "vrell/dataset.hpp"

namespace {

namespace fs = std::filesystem;
using vrell::dataset::Dataset;

constexpr const char* kSize = "size=4m";
constexpr int kMostFreePages = 24;
constexpr std::int64_t kRows = 100;

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

/// A tmpfs at `folder` that only this process (and its children) sees. Must run before the
/// process starts a thread: a process with threads cannot enter a user namespace.
bool mount_small_file_system(const fs::path& folder, std::string& why) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const bool root = ::geteuid() == 0;
  if (!(root && ::unshare(CLONE_NEWNS) == 0)) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      why = "cannot map the user into its namespace";
      return false;
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, kSize) != 0) {
    why = std::string("mount: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::shared_ptr<arrow::RecordBatchReader> rows_from(std::int64_t first) {
  const auto schema =
      arrow::schema({arrow::field("a", arrow::int64(), false), arrow::field("b", arrow::utf8())});
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  for (std::int64_t row = first; row < first + kRows; ++row) {
    (void)a.Append(row);
    (void)b.Append(std::string(40, static_cast<char>('a' + row % 26)));
  }
  auto batch =
      arrow::RecordBatch::Make(schema, kRows, {a.Finish().ValueOrDie(), b.Finish().ValueOrDie()});
  return arrow::RecordBatchReader::Make({batch}, schema).ValueOrDie();
}

std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

/// Takes all but `pages` pages of the file system's free space into `ballast`.
bool leave_free(const fs::path& folder, const fs::path& ballast, int pages) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  const auto page = static_cast<std::int64_t>(st.f_frsize);
  const auto taken = static_cast<std::int64_t>(st.f_bavail) * page - pages * page;
  if (taken <= 0) return true;
  const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::posix_fallocate(fd, 0, taken) == 0;
  ::close(fd);
  return ok;
}

/// The files an append added that no file of `version` accounts for.
std::set<std::string> leftovers(std::set<std::string> added, const Dataset* version) {
  if (version == nullptr) return added;
  const auto& m = *version->manifest;
  added.erase("_versions/" + std::to_string(m.version) + ".manifest");
  if (m.transaction_file) added.erase("_transactions/" + *m.transaction_file);
  for (const auto& fragment : *m.fragments) {
    for (const auto& file : fragment.files) added.erase("data/" + file.path);
  }
  return added;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string one_line(std::string text) {
  for (char& c : text) c = c == '\n' ? ' ' : c;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: vrell_full_disk_worker <folder>");
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string why;
  if (!mount_small_file_system(folder, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 77;
  }
  const fs::path root = folder / "t";
  const fs::path ballast = folder / "ballast";
  if (auto created = Dataset::write(rows_from(0), root.string(), {}); !created) {
    return fail(created.error().to_string());
  }
  vrell::dataset::write::WriteParams append;
  append.mode = vrell::dataset::write::WriteMode::Append;
  for (int pages = 0; pages <= kMostFreePages; ++pages) {
    if (!leave_free(folder, ballast, pages)) return fail("cannot fill the file system");
    const auto before = files_below(root);
    auto written = Dataset::write(rows_from((pages + 1) * kRows), root.string(), append);
    std::set<std::string> added;
    for (const auto& file : files_below(root)) {
      if (!before.contains(file)) added.insert(file);
    }
    const auto left = leftovers(std::move(added), written ? &*written : nullptr);
    std::string outcome = "failed";
    if (written) {
      const auto version = std::to_string(written->manifest->version) + ".manifest";
      const bool fresh =
          contents(root / "_latest.manifest") == contents(root / "_versions" / version);
      outcome = fresh ? "ok" : "ok-stale-latest";
    }
    std::string line = std::to_string(pages) + " " + outcome + " " + std::to_string(left.size());
    for (const auto& file : left) line += " " + file;
    line += " " + (written ? std::string() : one_line(written.error().to_string()));
    std::printf("%s\n", line.c_str());
    fs::remove(ballast, ec);
  }
  return 0;
}
