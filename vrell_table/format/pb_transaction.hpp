#pragma once
// `vrell_table::format::pb::Transaction`: the whole content of a transaction file (one message,
// no length prefix) and its ten operations, on the engine's wire codec.
//
// Field numbers:
//   Transaction {1 read_version, 2 uuid (text form), 3 tag, oneof operation: 100 Append,
//     101 Delete, 102 Overwrite, 103 CreateIndex, 104 Rewrite, 105 Merge, 106 Restore,
//     107 ReserveFragments, 108 Update, 109 Project}
//   transaction::Append {1 fragments*}
//   transaction::Delete {1 updated_fragments*, 2 deleted_fragment_ids (packed), 3 predicate}
//   transaction::Overwrite, transaction::Merge {1 fragments*, 2 schema: Field*,
//     3 schema_metadata: map<string, bytes>}
//   transaction::CreateIndex {1 new_indices*, 2 removed_indices*: IndexMetadata}
//   transaction::Rewrite {1 old_fragments*, 2 new_fragments*, 3 groups: rewrite::RewriteGroup*,
//     4 rewritten_indices: rewrite::RewrittenIndex*}
//   transaction::rewrite::RewriteGroup {1 old_fragments*, 2 new_fragments*}
//   transaction::rewrite::RewrittenIndex {1 old_id: Uuid, 2 new_id: Uuid}
//   transaction::Restore {1 version}     transaction::ReserveFragments {1 num_fragments (uint32)}
//   transaction::Update {1 removed_fragment_ids (packed), 2 updated_fragments*,
//     3 new_fragments*}
//   transaction::Project {1 schema: Field*}
//
// A set operation is always written, also when all its fields are at their defaults (its key and
// a length of 0). On reading, a later operation of the kind already held merges into it and one
// of another kind replaces it; an unknown operation tag (110 and up) is skipped. A failure inside
// an operation ends its chain with "Transaction.operation".
//
// Thread-safety: plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vrell_table/format/pb.hpp"

namespace vrell_table::format::pb {

namespace transaction {

namespace rewrite {

struct RewriteGroup {
  std::vector<DataFragment> old_fragments;
  std::vector<DataFragment> new_fragments;
  VRELL_TABLE_PB_MEMBERS(RewriteGroup);
};

struct RewrittenIndex {
  std::optional<Uuid> old_id;
  std::optional<Uuid> new_id;
  VRELL_TABLE_PB_MEMBERS(RewrittenIndex);
};

}  // namespace rewrite

struct Append {
  std::vector<DataFragment> fragments;
  VRELL_TABLE_PB_MEMBERS(Append);
};

struct Delete {
  std::vector<DataFragment> updated_fragments;
  std::vector<std::uint64_t> deleted_fragment_ids;
  std::string predicate;
  VRELL_TABLE_PB_MEMBERS(Delete);
};

struct Overwrite {
  std::vector<DataFragment> fragments;
  std::vector<Field> schema;
  MetadataMap schema_metadata;
  VRELL_TABLE_PB_MEMBERS(Overwrite);
};

struct CreateIndex {
  std::vector<IndexMetadata> new_indices;
  std::vector<IndexMetadata> removed_indices;
  VRELL_TABLE_PB_MEMBERS(CreateIndex);
};

struct Rewrite {
  std::vector<DataFragment> old_fragments;
  std::vector<DataFragment> new_fragments;
  std::vector<rewrite::RewriteGroup> groups;
  std::vector<rewrite::RewrittenIndex> rewritten_indices;
  VRELL_TABLE_PB_MEMBERS(Rewrite);
};

struct Merge {
  std::vector<DataFragment> fragments;
  std::vector<Field> schema;
  MetadataMap schema_metadata;
  VRELL_TABLE_PB_MEMBERS(Merge);
};

struct Restore {
  std::uint64_t version = 0;
  VRELL_TABLE_PB_MEMBERS(Restore);
};

struct ReserveFragments {
  std::uint32_t num_fragments = 0;
  VRELL_TABLE_PB_MEMBERS(ReserveFragments);
};

struct Update {
  std::vector<std::uint64_t> removed_fragment_ids;
  std::vector<DataFragment> updated_fragments;
  std::vector<DataFragment> new_fragments;
  VRELL_TABLE_PB_MEMBERS(Update);
};

struct Project {
  std::vector<Field> schema;
  VRELL_TABLE_PB_MEMBERS(Project);
};

/// The oneof: alternative i has the field number kFirstOperationTag + i.
using Operation = std::variant<Append, Delete, Overwrite, CreateIndex, Rewrite, Merge, Restore,
                               ReserveFragments, Update, Project>;

inline constexpr std::uint32_t kFirstOperationTag = 100;

}  // namespace transaction

struct Transaction {
  std::uint64_t read_version = 0;
  std::string uuid;
  std::string tag;
  std::optional<transaction::Operation> operation;
  VRELL_TABLE_PB_MEMBERS(Transaction);
};

}  // namespace vrell_table::format::pb
