// A process the full-disk test starts: it makes a small file system of its own (a tmpfs mounted in
// a mount namespace of its own, with a user namespace when not started as root, so that nothing
// outside it sees the mount), creates a dataset on it and changes it with 0, 1, 2, ... pages left
// free (the rest taken by a ballast file), so that the disk runs full while each of the change's
// files is written in turn. The change: "append" (100 rows), "delete" (one row, by a filter) or
// "merge-insert" (an upsert on "a" of one row the dataset has and one it lacks).
//
//   vrell_full_disk_worker <folder> <change>
//
// One line per change on standard output: "<free pages> <outcome> <n> <n leftover files> <error>",
// the outcome "ok", "ok-stale-latest" (committed, but "_latest.manifest" could not be refreshed)
// or "failed", the leftovers being the files the change added that its version does not name
// (all it added, when it failed), relative to the dataset, hidden temporary files included.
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
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell_table/io/deletion.hpp"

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

/// Rows with the keys `keys`, each with a 40-letter text.
std::shared_ptr<arrow::RecordBatch> rows_with(const std::vector<std::int64_t>& keys) {
  const auto schema =
      arrow::schema({arrow::field("a", arrow::int64(), false), arrow::field("b", arrow::utf8())});
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  for (const std::int64_t row : keys) {
    (void)a.Append(row);
    (void)b.Append(std::string(40, static_cast<char>('a' + row % 26)));
  }
  return arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(keys.size()),
                                  {a.Finish().ValueOrDie(), b.Finish().ValueOrDie()});
}

std::shared_ptr<arrow::RecordBatchReader> rows_from(std::int64_t first) {
  std::vector<std::int64_t> keys;
  for (std::int64_t row = first; row < first + kRows; ++row) keys.push_back(row);
  auto batch = rows_with(keys);
  return arrow::RecordBatchReader::Make({batch}, batch->schema()).ValueOrDie();
}

/// Change number `n` (from 0) of the kind `change` to the dataset at `root`; the dataset at its
/// new version.
vrell_core::Result<Dataset> change_once(const std::string& change, const fs::path& root,
                                        std::int64_t n) {
  if (change == "append") {
    vrell::dataset::write::WriteParams append;
    append.mode = vrell::dataset::write::WriteMode::Append;
    return Dataset::write(rows_from((n + 1) * kRows), root.string(), append);
  }
  VRELL_ASSIGN_OR_RETURN(Dataset ds,
                         vrell::dataset::builder::DatasetBuilder::from_uri(root.string()).load());
  if (change == "delete") {
    VRELL_TRY(ds.delete_rows("a = " + std::to_string(n)));
    return ds;
  }
  namespace mi = vrell::dataset::write::merge_insert;
  VRELL_ASSIGN_OR_RETURN(auto builder, mi::MergeInsertBuilder::try_new(
                                           std::make_shared<const Dataset>(std::move(ds)), {"a"}));
  builder.when_matched(mi::WhenMatched::update_all()).when_not_matched(true);
  VRELL_ASSIGN_OR_RETURN(auto job, builder.try_build());
  auto source = rows_with({n, 1000 + n});
  const auto schema = source->schema();
  VRELL_ASSIGN_OR_RETURN(auto merged, std::move(job).execute(platform::query::memory_stream(
                                          schema, std::vector{std::move(source)})));
  return std::move(*merged);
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
    if (fragment.deletion_file) {
      const auto path = vrell_table::io::deletion::deletion_file_path(version->base, fragment.id,
                                                                      *fragment.deletion_file);
      added.erase(path.to_string().substr(version->base.to_string().size() + 1));
    }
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
  if (argc != 3) return fail("usage: vrell_full_disk_worker <folder> <change>");
  const fs::path folder = argv[1];
  const std::string change = argv[2];
  if (change != "append" && change != "delete" && change != "merge-insert") {
    return fail("unknown change: " + change);
  }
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
  for (int pages = 0; pages <= kMostFreePages; ++pages) {
    if (!leave_free(folder, ballast, pages)) return fail("cannot fill the file system");
    const auto before = files_below(root);
    auto written = change_once(change, root, pages);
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
