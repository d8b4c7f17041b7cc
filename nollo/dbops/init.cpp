/*
 * Keeps the chosen data folder in a small JSON file and the API keys in the keychain, and
 * relaunches the program. The path setter and getter meet only in that file: the setter writes the
 * folder under two names, and the getter reads back database_location alone. Keys are stored and
 * looked up under an account name built by one shared helper, so changing its form would orphan
 * the keys already stored.
 */
#include "nollo/dbops/init.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "nollo/logging.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/process/process.hpp"

namespace nollo::dbops::init {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Writes `bytes` to a new file beside `path` and renames it over `path`, so a failed write
// leaves the old file whole.
Result<void> replace_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary file sits in the same directory because rename cannot cross file systems.
  // mkstemp overwrites the six X's in place, so afterwards temp holds the real name that the
  // rename and the unlink need.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(Error(std::strerror(errno)));
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // Saved at once, because the stat, fchmod and close that follow may overwrite errno.
  const int write_errno = errno;
  // Keep the old file's permissions; a new file is readable by all, as files usually are.
  struct stat old_file {};
  ::fchmod(fd, ::stat(path.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : 0644);
  const bool closed = ::close(fd) == 0;
  // Short-circuiting sets the order: the rename runs only after a full write and a successful
  // close, so until then the file at path is untouched.
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = !written ? write_errno : errno;
    ::unlink(temp.c_str());
    return std::unexpected(Error(std::strerror(error)));
  }
  return {};
}

}  // namespace

std::string default_database_path() {
  const auto base = platform::dirs::data_dir();
  // A data directory of /data gives /data/WXQ; with no data directory the result is /WXQ.
  return (base ? base->string() : std::string()) + "/WXQ";
}

std::string api_key_account(std::string_view system) { return std::string(system) + "_api_key"; }

Result<std::string> get_database_path() {
  print_line("entered DB get");
  const auto text = read_whole_file(std::string(kSettingsFile));
  if (!text) return default_database_path();
  // With exceptions off, a parse failure comes back as a discarded value, which is then treated
  // like a missing file.
  const auto settings = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (settings.is_discarded()) return default_database_path();
  // Valid JSON of the wrong shape is an error, not a reason for the default: both [] and {} end in
  // "key not found", while broken JSON gives the default folder.
  const auto location = settings.is_object() ? settings.find("database_location") : settings.end();
  if (!settings.is_object() || location == settings.end()) {
    return std::unexpected(Error("database_location key not found"));
  }
  if (!location->is_string()) {
    return std::unexpected(Error("database_location value is not a string"));
  }
  std::string folder = location->get<std::string>();
  print_line("DB location is " + debug_quoted(folder));
  return folder;
}

Result<void> set_database_path(std::string_view selected) {
  print_line("entered DB set. SEtting to " + debug_quoted(selected));
  nlohmann::ordered_json settings;
  settings["database_location"] = std::string(selected);
  settings["vectordb_location"] = std::string(selected);
  std::string bytes;
  try {
    bytes = settings.dump();  // compact, keys in insertion order
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(Error(error.what()));  // text that is not UTF-8
  }
  return replace_file(std::string(kSettingsFile), bytes);
}

Result<std::string> set_api_key(std::string_view apikey, std::string_view system,
                                platform::keychain::Keychain& keychain) {
  auto stored = keychain.set_password(kKeychainService, api_key_account(system), apikey);
  if (!stored) return std::unexpected(Error(stored.error().message));
  return std::string(system);
}

std::string get_api_key(std::string_view system, platform::keychain::Keychain& keychain) {
  auto key = keychain.get_password(kKeychainService, api_key_account(system));
  // The result has two layers: the outer one says whether the keychain call worked, the inner one
  // whether an entry exists.
  if (!key || !key->has_value()) return {};
  return std::move(**key);
}

Error restart_application() {
  auto exe = platform::process::current_exe();
  if (!exe) return Error("Failed to get current executable path: " + exe.error().message);
  auto args = platform::process::current_args();
  if (!args) return Error("Failed to restart the application: " + args.error().message);
  auto child = platform::process::spawn(*exe, *args);
  if (!child) return Error("Failed to restart the application: " + child.error().message);
  // This must stay last: leaving before the spawn has succeeded would close the application with
  // nothing to take its place.
  platform::process::exit_now(0);
}

}  // namespace nollo::dbops::init
