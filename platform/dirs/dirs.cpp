#include "platform/dirs/dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace platform::dirs {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, std::string_view home_suffix) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = home_dir()) return *home / home_suffix;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    std::filesystem::path path(entry->pw_dir);
    if (path.is_absolute()) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> log_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(std::strerror(errno));
  // Someone else's folder is left as it is (the open that follows will say what is wrong).
  if (info.st_uid != ::getuid() || (info.st_mode & 07777) == 0700) return {};
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(std::strerror(errno));
  return {};
}

std::expected<void, std::string> make_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  struct stat info {};
  int error = ::fstat(fd, &info) != 0 ? errno : 0;
  if (error == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error != 0) return std::unexpected(std::strerror(error));
  return {};
}

}  // namespace platform::dirs
