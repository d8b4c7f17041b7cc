#pragma once
// Level filters by target. A filter is a list of directives; a directive names a target prefix
// (or none, for every target) and the least severe level let through ("off" lets nothing
// through). For an event, the directive with the longest matching target prefix decides; when no
// directive matches, the event is dropped.
//
// Thread-safety: a built filter is immutable and may be shared by any number of threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace platform::log {

class Filter {
 public:
  struct Directive {
    /// Target prefix; empty for a directive that applies to every target.
    std::string target;
    /// Least severe level let through; empty means "off".
    std::optional<Level> level;
  };

  Filter() = default;
  explicit Filter(std::vector<Directive> directives);

  /// Parses a comma-separated list of directives, each either a level alone ("info") or a
  /// target, "=" and a level ("nollo::chat=debug"). Level names are case-insensitive; "off"
  /// disables. Invalid directives are skipped; when none is valid the result is `fallback`.
  static Filter parse(std::string_view text, Filter fallback);

  /// A filter letting `level` and more severe levels through for every target.
  static Filter at_least(Level level);

  bool enabled(Level level, std::string_view target) const;

  /// True when the filter holds no directive, so it lets nothing through.
  bool empty() const { return directives_.empty(); }

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  // Sorted by descending target length so the first match is the most specific one.
  std::vector<Directive> directives_;
};

/// Parses a level name ("trace" ... "error", any case). Empty for anything else.
std::optional<Level> parse_level(std::string_view name);

}  // namespace platform::log
