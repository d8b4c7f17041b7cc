/*
 * Walks a folder tree one step per next() call, keeping open directory handles on an explicit
 * stack instead of recursing. A directory is yielded first and parked in pending_; the following
 * call opens and pushes it, which gives the caller a gap in which skip_current_dir can drop it.
 * Errors are yielded like entries, and later calls carry on with whatever is left on the stack.
 */
#include "nollo/fileops/dir_walk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace nollo::fileops::dir_walk {
namespace {

WalkError error_for(const std::string& path, int error) {
  std::string reason = std::error_code(error, std::generic_category()).message();
  return WalkError{path, path + ": " + reason, reason};
}

// Whether a listed entry is a directory, without following links.
bool is_real_dir(const dirent* item, const std::string& path) {
  if (item->d_type == DT_DIR) return true;
  if (item->d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string join(const std::string& parent, const char* name) {
  // A parent of "/" and a name of "etc" give "/etc", not "//etc".
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

DirWalk::DirWalk(std::string root) : root_(std::move(root)) {}

DirWalk::~DirWalk() {
  for (Open& open : stack_) ::closedir(open.dir);
}

std::optional<std::variant<Entry, WalkError>> DirWalk::enter_pending() {
  Entry dir = std::move(*pending_);
  pending_.reset();
  DIR* handle = ::opendir(dir.path.c_str());
  if (handle == nullptr) return error_for(dir.path, errno);
  stack_.push_back(Open{handle, std::move(dir.path), dir.depth});
  return std::nullopt;
}

std::optional<std::variant<Entry, WalkError>> DirWalk::next() {
  if (!started_) {
    started_ = true;
    struct stat info {};
    if (::stat(root_.c_str(), &info) != 0) return error_for(root_, errno);
    Entry entry{root_, 0, S_ISDIR(info.st_mode)};
    if (entry.is_dir) pending_ = entry;
    return entry;
  }
  if (pending_) {
    // pending_ is already cleared when the open fails, so the next call moves on instead of trying
    // the same directory again.
    if (auto failed = enter_pending()) return failed;
  }
  while (!stack_.empty()) {
    Open& top = stack_.back();
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* item = ::readdir(top.dir);
    if (item == nullptr) {
      const int error = errno;
      // Copied because pop_back destroys the element that top refers to, and the error still needs
      // its path.
      std::string path = top.path;
      ::closedir(top.dir);
      stack_.pop_back();
      if (error != 0) return error_for(path, error);
      continue;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    Entry entry{join(top.path, item->d_name), top.depth + 1, false};
    entry.is_dir = is_real_dir(item, entry.path);
    if (entry.is_dir) pending_ = entry;
    return entry;
  }
  return std::nullopt;
}

}  // namespace nollo::fileops::dir_walk
