#pragma once
// The settings screen's work: the chosen data folder in the settings file "config.json" of the
// working directory, the hosted services' API keys in the user's keychain, and restarting the
// application. API keys are never printed or logged.
//
// Thread-safety: the command layer runs these one at a time on the shell's main thread; the
// settings file and the keychain are not locked against other processes (the last writer wins).

#include <filesystem>
#include <string>
#include <string_view>

#include "nollo/error.hpp"
#include "platform/keychain/keychain.hpp"

namespace nollo::dbops::init {

/// The settings file, relative to the working directory.
inline constexpr std::string_view kSettingsFile = "config.json";
/// The keychain service of every provider's API key.
inline constexpr std::string_view kKeychainService = "wxq";

/// The data folder reported when the settings file holds none: the application-data
/// directory (the empty text when there is none) followed by "/WXQ". Never created.
std::string default_database_path();

/// The keychain account of a provider's API key: the provider followed by "_api_key".
std::string api_key_account(std::string_view system);

/// The recorded data folder. Prints "entered DB get" (and the folder found) on standard output.
/// A settings file that is missing, unreadable or not JSON gives the default data folder.
/// Errors: "database_location key not found", "database_location value is not a string".
[[nodiscard]] Result<std::string> get_database_path();

/// Records `selected` under "database_location" and "vectordb_location", replacing the whole
/// file. Errors: the file cannot be written (the system's message); the old file is then left
/// as it was.
[[nodiscard]] Result<void> set_database_path(std::string_view selected);

/// Stores `apikey` as the key of provider `system`, replacing an earlier one; returns `system`.
/// Errors: the keychain's message.
[[nodiscard]] Result<std::string> set_api_key(
    std::string_view apikey, std::string_view system,
    platform::keychain::Keychain& keychain = platform::keychain::system_keychain());

/// The stored key of provider `system`, or the empty text when there is none or it cannot be
/// read.
std::string get_api_key(std::string_view system, platform::keychain::Keychain& keychain =
                                                     platform::keychain::system_keychain());

/// Starts this executable again with the same arguments, then ends this process with status 0
/// without any clean-up. Returns only when the new process cannot be started, with
/// "Failed to get current executable path: ..." or "Failed to restart the application: ...".
[[nodiscard]] Error restart_application();

}  // namespace nollo::dbops::init
