/*
 * Finds, reads and parses the two shared profile files and merges one profile's keys out of them.
 * Each file is located through its own variable or a default under HOME, parsed whole into
 * sections, and searched for the wanted name. A file that cannot be opened counts as having no
 * profiles, so either one may be missing.
 */
#include "platform/cloud/aws/profile_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cloud/internal.hpp"

namespace platform::cloud::aws {
namespace {

// The profile a section header names, or absent for a section this form ignores.
std::optional<std::string> section_name(std::string_view header, bool config_form) {
  std::string_view name = internal::trim(header);
  // The credentials form takes the header whole, so "[profile dev]" there names "profile dev",
  // while the config form yields "dev".
  if (!config_form) return std::string(name);
  if (name == "default") return std::string(name);
  if (name.starts_with("profile ") || name.starts_with("profile\t")) {
    // 8 is the length of "profile" plus one blank or tab; trimming removes further white space
    // before the name.
    return std::string(internal::trim(name.substr(8)));
  }
  return std::nullopt;  // "[sso-session x]", "[services x]" and the like
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_path(const char* variable, const char* default_name) {
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') {
    std::string path = set;
    // "~/x" with HOME=/home/u becomes "/home/u/x", as substr(1) keeps the slash. Without HOME the
    // path stays unexpanded.
    if (path.starts_with("~/")) {
      if (const char* home = std::getenv("HOME")) path = std::string(home) + path.substr(1);
    }
    return path;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.aws/" + default_name;
}

}  // namespace

ProfileSet parse_profile_file(std::string_view text, bool config_form) {
  ProfileSet profiles;
  // Points into `profiles`; std::map keeps its elements in place on insertion, so the pointer
  // stays valid as sections are added. Null means the lines being read belong to no wanted
  // section.
  ProfileSection* current = nullptr;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = internal::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      const auto name = close == std::string_view::npos
                            ? std::nullopt
                            : section_name(line.substr(1, close - 1), config_form);
      // A repeated header reopens the same section, where later keys overwrite earlier ones. An
      // ignored or unclosed header sets null, so its keys do not leak into the section before it.
      current = name ? &profiles[*name] : nullptr;
      continue;
    }
    // Only the first "=" splits the line, so "k = a=b" stores "a=b".
    const auto eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    (*current)[internal::lower(internal::trim(line.substr(0, eq)))] =
        std::string(internal::trim(line.substr(eq + 1)));
  }
  return profiles;
}

std::string selected_profile() {
  const char* set = std::getenv("AWS_PROFILE");
  return set != nullptr && *set != '\0' ? set : "default";
}

std::optional<ProfileSection> load_profile(const std::string& profile) {
  std::optional<ProfileSection> merged;
  const auto merge_from = [&](const char* variable, const char* name, bool config_form) {
    const auto text = read_file(file_path(variable, name));
    if (!text) return;
    auto set = parse_profile_file(*text, config_form);
    auto it = set.find(profile);
    if (it == set.end()) return;
    // Created even for a section without keys, which lets callers tell an empty profile from an
    // absent one.
    if (!merged) merged.emplace();
    for (auto& [key, value] : it->second) (*merged)[key] = std::move(value);
  };
  // Order decides precedence: the credentials file is merged second and overwrites shared keys,
  // while keys found only in the config file, such as a region, survive.
  merge_from("AWS_CONFIG_FILE", "config", /*config_form=*/true);
  merge_from("AWS_SHARED_CREDENTIALS_FILE", "credentials", /*config_form=*/false);
  return merged;
}

}  // namespace platform::cloud::aws
