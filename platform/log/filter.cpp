/*
 * Turns filter text into directives and decides from them whether an event passes. Parsing splits
 * the text at commas, drops the pieces that don't parse and hands the rest to the constructor,
 * which orders them so that enabled() can stop at the first matching prefix. Both parts rely on
 * that order: a directive list that is not sorted longest target first would give wrong answers.
 */
#include "platform/log/filter.hpp"

#include <algorithm>
#include <cctype>

namespace platform::log {
namespace {

std::string_view trim(std::string_view text) {
  // The cast matters: isspace has undefined behaviour for a negative char, which bytes above 0x7f
  // can be.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A level name or "off"; false when `text` is neither.
bool parse_level_or_off(std::string_view text, std::optional<Level>& out) {
  // "off" succeeds with an empty level, so the bool result is what tells it apart from an unknown
  // name, which also leaves the level empty.
  if (iequals(text, "off")) {
    out.reset();
    return true;
  }
  out = parse_level(text);
  return out.has_value();
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

std::optional<Filter::Directive> parse_directive(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  Filter::Directive directive;
  // Splits at the first '=', so "a=b=info" gives the level text "b=info" and is rejected.
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    if (!parse_level_or_off(text, directive.level)) return std::nullopt;
    return directive;
  }
  const std::string_view target = trim(text.substr(0, eq));
  // Rejects "=info" too: a directive for every target is written as a level alone.
  if (!valid_target(target)) return std::nullopt;
  if (!parse_level_or_off(trim(text.substr(eq + 1)), directive.level)) return std::nullopt;
  directive.target = std::string(target);
  return directive;
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::kTrace}, {"debug", Level::kDebug}, {"info", Level::kInfo},
      {"warn", Level::kWarn},   {"error", Level::kError},
  };
  for (const auto& [text, level] : kNames) {
    if (iequals(name, text)) return level;
  }
  return std::nullopt;
}

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  // Later directives for the same target win, as in a list read left to right.
  std::reverse(directives_.begin(), directives_.end());
  // Stability keeps the reversed order among equal lengths. "a=info,b=warn,a=debug" becomes
  // a=debug, b=warn, a=info, so the lookup meets a=debug first and the older a=info is never
  // reached.
  std::stable_sort(
      directives_.begin(), directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
}

Filter Filter::parse(std::string_view text, Filter fallback) {
  std::vector<Directive> directives;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma, substr(0, npos) takes the whole remainder. An empty piece, as after the
    // comma in "info,", yields no directive and is skipped.
    if (auto directive = parse_directive(text.substr(0, comma))) {
      directives.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (directives.empty()) return fallback;
  return Filter(std::move(directives));
}

Filter Filter::at_least(Level level) { return Filter({Directive{"", level}}); }

// The first match is final, even when it refuses: with "info,net=off" an error from "net::http" is
// dropped and the general info directive is not consulted. Prefixes are compared by character, so
// "net" also matches "network". The severity test relies on Level being declared from least to
// most severe.
bool Filter::enabled(Level level, std::string_view target) const {
  for (const Directive& directive : directives_) {
    if (target.starts_with(directive.target)) {
      return directive.level.has_value() && level >= *directive.level;
    }
  }
  return false;
}

}  // namespace platform::log
