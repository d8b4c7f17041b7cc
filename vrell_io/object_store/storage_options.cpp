/*
 * Gathers storage options from a map and the process environment, and translates their names into
 * one cloud's configuration keys. Environment entries are added first, under canonical names, and
 * the translation then reads the merged map, so completion has to come before conversion.
 */
#include "vrell_io/object_store/storage_options.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/text/utf8.hpp"

namespace vrell_io::object_store {
namespace {

// Changes only the bytes A to Z, whatever the locale, so multi-byte UTF-8 characters pass through
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Matches substrings and so errs towards hiding: "aws_access_key_id" is masked because it contains
// "key", while "aws_region" is shown.
bool is_secret_option(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kMarks = {
      "secret", "token", "key", "sas", "password", "signature", "credential"};
  const std::string lower = ascii_lower(name);
  return std::ranges::any_of(
      kMarks, [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

void StorageOptions::with_env(client::Cloud cloud) {
  // The environment pointer itself may be null, for instance after clearenv, hence the first test.
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // Splits at the first "=", so "NAME=a=b" yields the value "a=b"; an entry without one is
    // skipped.
    const auto eq = variable.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = variable.substr(0, eq);
    const std::string_view value = variable.substr(eq + 1);
    if (!platform::text::is_valid_utf8(name) || !platform::text::is_valid_utf8(value)) continue;
    const auto key = client::parse_environment_key(cloud, ascii_lower(name));
    if (!key) continue;
    // An option under the canonical name wins, and so does an earlier variable for the same key.
    options_.try_emplace(std::string(key->canonical), std::string(value));
  }
}

std::map<client::ConfigKey, std::string> StorageOptions::as_options(client::Cloud cloud) const {
  std::map<client::ConfigKey, std::string> out;
  for (const auto& [name, value] : options_) {
    if (auto key = client::parse_config_key(cloud, ascii_lower(name))) out[*key] = value;
  }
  return out;
}

std::string StorageOptions::debug() const {
  std::string out = "StorageOptions({";
  bool first = true;
  for (const auto& [name, value] : options_) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + name + "\": \"" + (is_secret_option(name) ? "***" : value) + "\"";
  }
  return out + "})";
}

}  // namespace vrell_io::object_store
