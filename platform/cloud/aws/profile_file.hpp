#pragma once
// The shared AWS profile files: INI text with "[name]" sections in the credentials file and
// "[profile name]" (or "[default]") sections in the config file. Keys are lower-cased; values are
// trimmed. Comments start with "#" or ";" at the beginning of a line.
//
// Thread-safety: plain functions.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cloud::aws {

using ProfileSection = std::map<std::string, std::string>;
using ProfileSet = std::map<std::string, ProfileSection>;

/// Sections by profile name; `config_form` strips the "profile " prefix of config files.
ProfileSet parse_profile_file(std::string_view text, bool config_form);

/// The selected profile's keys from both files, the credentials file winning; absent when
/// neither file has the profile. Paths come from the environment as described in credentials.hpp.
std::optional<ProfileSection> load_profile(const std::string& profile);

/// AWS_PROFILE, or "default".
std::string selected_profile();

}  // namespace platform::cloud::aws
