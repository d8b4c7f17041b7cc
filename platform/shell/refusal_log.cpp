/*
 * Keys each refusal by kind and loggable address, so addresses differing only in query or fragment
 * count as one. One lock spans lookup and insertion, so racing threads cannot both log the same
 * refusal.
 */
#include "platform/shell/refusal_log.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/page_policy.hpp"

namespace platform::shell {

bool RefusalLog::refuse(std::string_view what, std::string_view uri) {
  const std::string address = loggable_uri(uri);
  std::string key = std::string(what) + ' ' + address;
  {
    std::lock_guard lock(mutex_);
    if (seen_.contains(key)) return false;
    // With capacity 2, the third distinct refusal writes the closing notice and the fourth returns
    // false.
    if (seen_.size() >= capacity_) {
      if (full_) return false;
      full_ = true;
      ZORV_WARN("platform::shell", "refused {} {}; further refusals are not logged", what, address);
      return true;
    }
    seen_.insert(std::move(key));
  }
  ZORV_WARN("platform::shell", "refused {} {}", what, address);
  return true;
}

}  // namespace platform::shell
