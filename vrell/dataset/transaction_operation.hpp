#pragma once
// `vrell::dataset::transaction::Operation`: the change a transaction carries, one of ten kinds
// (in the order of their message tags 100 to 109):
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
// An operation owns every list inside it. Its diagnostic text is the kind name and its fields:
// `Append { fragments: [] }`, `Restore { version: 7 }`; fragments and indices print in their
// own diagnostic forms, UUIDs of indices as bare hyphenated text, schemas as Schema::debug.
//
// Thread-safety: plain values; const operations may run concurrently.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/pb_transaction.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::dataset::transaction {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::index::Index;
using vrell_table::format::uuid::Uuid;
namespace pb = vrell_table::format::pb;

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

}  // namespace vrell::dataset::transaction
