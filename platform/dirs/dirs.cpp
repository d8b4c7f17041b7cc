#include "platform/dirs/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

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

}  // namespace platform::dirs
