#pragma once
// `vrell::dataset::feature_flags`: the feature flags a manifest records for the readers and
// writers of its version. One flag is defined, bit 0 (value 1): some fragment has a deletion
// file. Readers refuse a manifest whose reader flags carry any other bit.
//
// Thread-safety: pure functions on values the caller owns.

#include <cstdint>

#include "vrell_table/format/manifest.hpp"

namespace vrell::dataset::feature_flags {

using vrell_table::format::manifest::kFlagDeletionFiles;

/// Reader flags this engine can read: 0 and 1.
inline constexpr std::uint64_t kReadableFlags = kFlagDeletionFiles;

/// Sets both flag words to 0, then both to 1 when at least one fragment has a deletion file.
void apply_feature_flags(vrell_table::format::manifest::Manifest& manifest);

/// Whether this engine can read a version with these reader flags.
constexpr bool can_read_dataset(std::uint64_t reader_flags) {
  return (reader_flags & ~kReadableFlags) == 0;
}

}  // namespace vrell::dataset::feature_flags
