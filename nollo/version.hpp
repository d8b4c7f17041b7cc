#pragma once
// The application's version: what the window shell states, and what a failed extraction
// records so that a later version can try the file again.
//
// Thread-safety: constants and pure functions.

#include <string_view>

namespace nollo {

/// The version of this build.
inline constexpr std::string_view kAppVersion = "0.0.1";

/// True when `recorded` names a version older than `current`: compared number by number
/// ("0.9.1" < "0.10"), missing numbers counting as 0. A recorded text that is not such a
/// version (empty, "beta") counts as older; a `current` that is not one is newer than nothing.
[[nodiscard]] bool is_older_version(std::string_view recorded, std::string_view current);

}  // namespace nollo
