#pragma once
// `vrell::dataset::transaction`: one change to a dataset. A transaction names the version it was
// prepared against (`read_version`), carries a random identity (`uuid`, the 36-character
// lower-case text of a version-4 UUID), exactly one operation and an optional tag. Writers build
// one with Transaction::create and hand it to vrell::io::commit::commit_transaction, which
// compares it with the transactions committed since its read version (conflicts_with), builds the
// next manifest from it (build_manifest) and stores it as that version's transaction file.
//
// Operations (kinds in the order of their message tags 100 to 109):
//   Append            fragments added after the existing ones
//   Delete            fragments whose deletion files changed, ids removed entirely, the predicate
//   Overwrite         the complete new content and schema
//   CreateIndex       index metadata to add (replacing same-named ones) and to drop (by uuid)
//   Rewrite           groups of fragments replaced by rewritten ones, and remapped indices
//   Merge             the complete new fragment list and schema
//   Restore           the version whose manifest becomes current again
//   ReserveFragments  a number of fragment ids to reserve
//   Update            fragments dropped, replaced (by id) and added
//   Project           the new schema, a subset of the old one
//
// Diagnostic text: `Transaction { read_version: 3, uuid: "…", operation: Append { fragments: [] },
// tag: None }`; fragments and indices print in their own diagnostic forms, UUIDs of indices as
// bare hyphenated text, the schema as Schema::debug. The conflict error quotes it.
//
// Thread-safety: plain values; const operations may run concurrently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vrell/dataset/manifest_writer.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/format/pb_transaction.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset::transaction {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::index::Index;
using vrell_table::format::manifest::Manifest;
using vrell_table::format::uuid::Uuid;
namespace pb = vrell_table::format::pb;

/// How the next manifest is stamped (the manifest writer's options): whether its feature flags
/// are recomputed from its fragments, and the commit time to record (none: now).
using ManifestWriteParams = vrell::dataset::ManifestWriteOptions;

/// The fragments one compaction task read, and those it wrote in their place.
struct RewriteGroup {
  std::vector<Fragment> old_fragments;
  std::vector<Fragment> new_fragments;

  /// `RewriteGroup { old_fragments: [...], new_fragments: [...] }`.
  std::string debug() const;
  bool operator==(const RewriteGroup&) const = default;
};

/// An index whose row ids were remapped for the rewritten fragments: `new_id` replaces `old_id`.
struct RewrittenIndex {
  Uuid old_id;
  Uuid new_id;

  pb::transaction::rewrite::RewrittenIndex to_proto() const;
  /// Errors, in this order: IO "required field (old_id) missing from message"; IO "Protobuf UUID
  /// is malformed"; the same two for new_id ("required field (new_id) missing from message").
  [[nodiscard]] static Result<RewrittenIndex> from_proto(
      const pb::transaction::rewrite::RewrittenIndex& message);

  /// `RewrittenIndex { old_id: 67e5…, new_id: … }`.
  std::string debug() const;
  bool operator==(const RewrittenIndex&) const = default;
};

/// Schemas equal in their fields (names, types, nullability, ids, field metadata, recursively)
/// and their metadata; encodings and parent ids are not compared. Operations compare their
/// schemas this way.
bool same_schema(const Schema& a, const Schema& b);

namespace operation {

struct Append {
  std::vector<Fragment> fragments;
  bool operator==(const Append&) const = default;
};
struct Delete {
  std::vector<Fragment> updated_fragments;
  std::vector<std::uint64_t> deleted_fragment_ids;
  std::string predicate;
  bool operator==(const Delete&) const = default;
};
struct Overwrite {
  std::vector<Fragment> fragments;
  Schema schema;
  bool operator==(const Overwrite& other) const {
    return fragments == other.fragments && same_schema(schema, other.schema);
  }
};
struct CreateIndex {
  std::vector<Index> new_indices;
  std::vector<Index> removed_indices;
  bool operator==(const CreateIndex&) const = default;
};
struct Rewrite {
  std::vector<RewriteGroup> groups;
  std::vector<RewrittenIndex> rewritten_indices;
  bool operator==(const Rewrite&) const = default;
};
struct Merge {
  std::vector<Fragment> fragments;
  Schema schema;
  bool operator==(const Merge& other) const {
    return fragments == other.fragments && same_schema(schema, other.schema);
  }
};
struct Restore {
  std::uint64_t version = 0;
  bool operator==(const Restore&) const = default;
};
struct ReserveFragments {
  std::uint32_t num_fragments = 0;
  bool operator==(const ReserveFragments&) const = default;
};
struct Update {
  std::vector<std::uint64_t> removed_fragment_ids;
  std::vector<Fragment> updated_fragments;
  std::vector<Fragment> new_fragments;
  bool operator==(const Update&) const = default;
};
struct Project {
  Schema schema;
  bool operator==(const Project& other) const { return same_schema(schema, other.schema); }
};

}  // namespace operation

/// The ten kinds, numbered as the alternatives of Operation::Variant.
enum class OperationKind : std::uint8_t {
  Append = 0,
  Delete = 1,
  Overwrite = 2,
  CreateIndex = 3,
  Rewrite = 4,
  Merge = 5,
  Restore = 6,
  ReserveFragments = 7,
  Update = 8,
  Project = 9,
};
inline constexpr std::size_t kOperationKindCount = 10;

/// "Append", "Delete", ..., "Project".
std::string_view kind_name(OperationKind kind);

class Operation {
 public:
  using Variant =
      std::variant<operation::Append, operation::Delete, operation::Overwrite,
                   operation::CreateIndex, operation::Rewrite, operation::Merge, operation::Restore,
                   operation::ReserveFragments, operation::Update, operation::Project>;

  /// Any one kind converts into an operation.
  template <typename K>
  requires std::is_constructible_v<Variant, K&&> Operation(K&& kind)  // NOLINT: a kind is one
      : value_(std::forward<K>(kind)) {}

  OperationKind kind() const { return static_cast<OperationKind>(value_.index()); }
  std::string_view name() const { return kind_name(kind()); }
  const Variant& value() const { return value_; }
  Variant& value() { return value_; }
  /// The payload when the operation is of kind K, else null.
  template <typename K>
  const K* as() const {
    return std::get_if<K>(&value_);
  }

  /// The fragment ids the operation modifies, in this order (ids may repeat): Delete its
  /// updated fragments then its deleted ids; Update its updated fragments then its removed ids;
  /// Rewrite the old fragments of each group; Merge its fragments; no others.
  std::vector<std::uint64_t> modified_fragment_ids() const;
  /// Whether some id modified by `other` is also modified by this operation.
  bool modifies_same_ids(const Operation& other) const;

  /// `Append { fragments: [] }`, `Restore { version: 7 }`.
  std::string debug() const;
  bool operator==(const Operation&) const = default;

 private:
  Variant value_;
};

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
  /// time and `transaction_file` set; schema, fragments, flags, writer identity and
  /// max_fragment_id stay as the restored version had them. Without indices its index_section is
  /// cleared, so the new file never points into the bytes of the old one. Errors: the handler's;
  /// read_manifest's; read_manifest_indexes'; InvalidInput for a commit time before the epoch.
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

}  // namespace vrell::dataset::transaction
