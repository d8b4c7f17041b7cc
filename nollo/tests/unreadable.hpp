#pragma once
// Real unreadable files for tests that run as root: root reads everything through the
// capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so while a DacOverrideOff lives, the
// constructing thread (and every thread it starts meanwhile) runs without them and the file
// mode bits apply. Capabilities are per thread on Linux, so other threads are not affected.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nollo::testing {

class DacOverrideOff {
 public:
  DacOverrideOff() {
    if (::geteuid() != 0) return;  // not root: mode bits apply anyway
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~DacOverrideOff() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  DacOverrideOff(const DacOverrideOff&) = delete;
  DacOverrideOff& operator=(const DacOverrideOff&) = delete;

  /// True when a file with mode 000 really cannot be opened on this thread (checked on a probe
  /// file in `dir`); tests skip their unreadable cases otherwise.
  bool effective(const std::filesystem::path& dir) const {
    const auto probe = dir / ".unreadable-probe";
    std::ofstream(probe) << "x";
    ::chmod(probe.c_str(), 0);
    const int fd = ::open(probe.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(probe);
    return fd < 0;
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool changed_ = false;
};

}  // namespace nollo::testing
