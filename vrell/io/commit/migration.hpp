#pragma once
// `vrell::io::commit`: fragment migration before a commit. Readers rely on two counts of every
// fragment, its physical rows and its deletion file's deleted rows, which older manifests may
// lack. migrate_manifest leaves a complete fragment list alone and otherwise has
// migrate_fragments compute the missing counts from the data files and deletion files; with
// `recompute` (the version built on has no writer identity) every count is read anew.
// Compaction calls migrate_fragments with the same rule.
//
// Nothing is written; a failure leaves the manifest and the input list as they were.
//
// Thread-safety: the jobs run on the engine's blocking pool, at most 2 × processors at once,
// and share one copy of the dataset; the caller takes part and waits for all of them.

#include <vector>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell::io::commit {

using vrell_core::Result;

/// Replaces `manifest`'s fragment list by the migrated one unless no count is missing and
/// `recompute` is false. Errors: migrate_fragments'.
[[nodiscard]] Result<void> migrate_manifest(const vrell::dataset::Dataset& dataset,
                                            vrell_table::format::manifest::Manifest& manifest,
                                            bool recompute);

/// A new list of the same fragments in the same order, each with its physical rows and, when it
/// has a deletion file, its deleted rows filled in (when missing or when `recompute`, from its
/// deletion vector: FileFragment::get_deletion_vector, through the session's cache); the
/// deletion file keeps its read version, id and type. Errors, the first in list order:
/// FileFragment::physical_rows' (IO "Fragment <id> does not contain any data") and
/// get_deletion_vector's (CorruptFile for a file naming offsets past the fragment's rows).
[[nodiscard]] Result<std::vector<vrell_table::format::fragment::Fragment>> migrate_fragments(
    const vrell::dataset::Dataset& dataset,
    const std::vector<vrell_table::format::fragment::Fragment>& fragments, bool recompute);

}  // namespace vrell::io::commit
