#pragma once
// The log of what the shell refused: navigations elsewhere, requests for files of another
// origin, bridge messages from anything but the application's page. Each refusal is logged
// once, the first time its kind and address are seen, so a page that retries, or many frames
// that load the same address, cannot fill the log.
//
// Thread-safety: refuse() may be called from any thread.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform::shell {

class RefusalLog {
 public:
  /// Remembers at most `capacity` distinct refusals; past that, one line says that further
  /// refusals go unlogged.
  explicit RefusalLog(std::size_t capacity = 256) : capacity_(capacity) {}

  /// Logs "refused <what> <address>" at WARN (target "platform::shell") unless this `what` and
  /// address were refused before. The address is logged without its query and fragment.
  /// Returns whether a line was written.
  bool refuse(std::string_view what, std::string_view uri);

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> seen_;
  std::size_t capacity_;
  bool full_ = false;
};

}  // namespace platform::shell
