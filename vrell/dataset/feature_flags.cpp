// The feature flags a manifest records, derived from its fragments.

#include "vrell/dataset/feature_flags.hpp"

namespace vrell::dataset::feature_flags {

void apply_feature_flags(vrell_table::format::manifest::Manifest& manifest) {
  manifest.reader_feature_flags = 0;
  manifest.writer_feature_flags = 0;
  for (const auto& fragment : *manifest.fragments) {
    if (fragment.deletion_file) {
      manifest.reader_feature_flags = kFlagDeletionFiles;
      manifest.writer_feature_flags = kFlagDeletionFiles;
      return;
    }
  }
}

}  // namespace vrell::dataset::feature_flags
