#pragma once
// A depth-first walk of a folder: the chosen path first, each directory before its contents,
// entries in the order the directory listing returns them. Symbolic links below the chosen path
// are yielded but never entered; a chosen path that is a link is followed.
//
// Thread-safety: a DirWalk belongs to one thread.

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nollo::fileops::dir_walk {

struct Entry {
  std::string path;       // bytes as the file system gives them
  std::size_t depth = 0;  // 0 for the chosen path
  /// The entry is a directory that the walk will enter next (not a link to one).
  bool is_dir = false;
};

/// A directory that could not be listed, or a chosen path that does not exist.
struct WalkError {
  std::string path;
  std::string message;  // "<path>: <system error text>"
  std::string reason;   // the system error text alone
};

class DirWalk {
 public:
  /// Starts a walk at `root` (used as given: callers normalise it first).
  explicit DirWalk(std::string root);
  ~DirWalk();
  DirWalk(const DirWalk&) = delete;
  DirWalk& operator=(const DirWalk&) = delete;

  /// The next entry or walk error; absent when the walk is over.
  std::optional<std::variant<Entry, WalkError>> next();

  /// Leaves out the contents of the directory yielded last (it is not entered).
  void skip_current_dir() { pending_.reset(); }

 private:
  struct Open {
    DIR* dir;
    std::string path;
    std::size_t depth;
  };

  std::optional<std::variant<Entry, WalkError>> enter_pending();

  std::string root_;
  bool started_ = false;
  std::optional<Entry> pending_;  // a directory yielded but not yet entered
  std::vector<Open> stack_;
};

/// `parent` joined with `name` by one separator.
std::string join(const std::string& parent, const char* name);

}  // namespace nollo::fileops::dir_walk
