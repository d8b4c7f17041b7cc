#pragma once
// `vrell::dataset::transaction`: one change to a dataset. A transaction names the version it was
// prepared against (`read_version`), carries a random identity (`uuid`, the 36-character
// lower-case text of a version-4 UUID), exactly one operation and an optional tag. Writers build
// one with Transaction::create and hand it to vrell::io::commit::commit_transaction, which
// compares it with the transactions committed since its read version (conflicts_with), builds the
// next manifest from it (build_manifest) and stores it as that version's transaction file.
// The operations are in transaction_operation.hpp.
//
// Diagnostic text: `Transaction { read_version: 3, uuid: "…", operation: Append { fragments: [] },
// tag: None }`, the operation in its own text. The conflict error quotes it.
//
// Thread-safety: plain values; const operations may run concurrently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrell/dataset/manifest_writer.hpp"
#include "vrell/dataset/transaction_operation.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/format/pb_transaction.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset::transaction {

using vrell_table::format::manifest::Manifest;

/// How the next manifest is stamped (the manifest writer's options): whether its feature flags
/// are recomputed from its fragments, and the commit time to record (none: now).
using ManifestWriteParams = vrell::dataset::ManifestWriteOptions;

/// A random version-4 UUID from the table format's generator, or from the kernel's source should
/// that one fail: transactions and new data files always get an identity of their own. Never
/// fails; callable from any thread.
Uuid fresh_uuid();

/// The manifest and index list of the next version.
struct BuiltManifest {
  Manifest manifest;
  std::vector<Index> indices;
};

struct Transaction {
  std::uint64_t read_version = 0;
  std::string uuid;
  Operation operation = operation::Append{};
  std::optional<std::string> tag;

  /// A transaction with a fresh random version-4 UUID in its lower-case hyphenated text; two
  /// transactions made from equal arguments differ in `uuid`. Does not fail.
  static Transaction create(std::uint64_t read_version, Operation operation,
                            std::optional<std::string> tag);

  /// Whether this transaction (being committed) conflicts with `other` (committed after this
  /// one's read version). Not symmetric: it reads the conflict table with this transaction's
  /// kind as the row and other's as the column.
  bool conflicts_with(const Transaction& other) const;

  /// The next version's manifest and index list, built from `current` (the latest manifest; null
  /// only when a dataset is created) and its index list, stamped with the transaction file name.
  /// No I/O. Requires: the operation is not Restore (Internal otherwise). Errors, in the order
  /// of the steps: Internal "Cannot create a new dataset without a schema" (no current manifest,
  /// kind other than Overwrite, Merge, Project); InvalidInput for a commit time before the Unix
  /// epoch; Internal "No current manifest was provided while building manifest for operation
  /// Project"; Rewrite: InvalidInput for a group without old fragments, CommitConflict (the
  /// current version) "dataset does not contain a fragment a rewrite operation wants to replace:
  /// id=<id>", then the index-rule InvalidInput errors; InvalidInput when a fragment id or
  /// max_fragment_id + num_fragments does not fit in 32 bits.
  [[nodiscard]] Result<BuiltManifest> build_manifest(const Manifest* current,
                                                     std::vector<Index> current_indices,
                                                     std::string_view transaction_file,
                                                     const ManifestWriteParams& params) const;

  /// The candidate of a Restore of `version`: that version's manifest (path from `handler`'s
  /// resolve_version under `base`, read with read_manifest) and its index list, with the commit
  /// time and `transaction_file` set and the dictionaries of its fields loaded (a manifest is
  /// written with them); schema, fragments, flags, writer identity and max_fragment_id stay as
  /// the restored version had them (the commit loop then raises max_fragment_id to the newest
  /// version's, keep_fragment_ids_rising). Without indices its index_section is cleared, so the
  /// new file never points into the bytes of the old one. Errors: the handler's; read_manifest's;
  /// opening the file and loading its dictionaries; read_manifest_indexes'; InvalidInput for a
  /// commit time before the epoch.
  [[nodiscard]] Result<BuiltManifest> restore_old_manifest(
      const vrell_io::object_store::ObjectStore& store,
      const vrell_table::io::commit::CommitHandler& handler, const vrell_io::client::Path& base,
      std::uint64_t version, const ManifestWriteParams& params,
      std::string_view transaction_file) const;

  /// Keeps exactly the indices whose every field id is in `schema` (nested fields included); an
  /// index without fields stays. Order is kept.
  static void retain_relevant_indices(std::vector<Index>& indices, const Schema& schema);

  /// The message of a transaction file. The tag is "" when absent; schemas of Overwrite, Merge
  /// and Project go as flat field lists without schema metadata; a Rewrite writes only groups.
  pb::Transaction to_proto() const;
  /// Errors: Internal "Transaction message did not contain an operation"; IO for a schema field
  /// list whose parent ids name no earlier field; the Index and RewrittenIndex conversions' and
  /// the fragment conversion's errors, first failing entry first.
  [[nodiscard]] static Result<Transaction> from_proto(const pb::Transaction& message);

  /// `Transaction { read_version: R, uuid: "U", operation: O, tag: None }`.
  std::string debug() const;
  bool operator==(const Transaction&) const = default;
};

/// Makes `next` record at least every fragment id `current` (the version it follows; null: none)
/// records, and the ids `next` holds, so that no id a deleted, replaced or restored-away fragment
/// had is handed out again: an index built over that fragment would otherwise name rows of
/// another one. A stored 0 means "not recorded", so when id 0 is the only one ever used and
/// `next` no longer holds it, id 1 is recorded as reserved. Errors: InvalidInput when an id does
/// not fit in 32 bits.
[[nodiscard]] Result<void> keep_fragment_ids_rising(Manifest& next, const Manifest* current);

}  // namespace vrell::dataset::transaction
