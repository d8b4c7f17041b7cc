// Transactions to and from the message of a transaction file.

#include "vrell/dataset/transaction.hpp"
#include "vrell_file/datatypes.hpp"

namespace vrell::dataset::transaction {

using vrell_core::Error;
namespace ptx = pb::transaction;

namespace {

// ---- To the message ----------------------------------------------------------------------------

// Each model converted to its message, in order.
template <typename Model>
auto to_each(const std::vector<Model>& models) {
  // The call to front() sits inside decltype and is not evaluated, so an empty input is fine and
  // yields an empty list.
  std::vector<decltype(models.front().to_proto())> out;
  out.reserve(models.size());
  for (const Model& m : models) out.push_back(m.to_proto());
  return out;
}

std::vector<pb::DataFragment> fragments_to(const std::vector<Fragment>& fragments) {
  return to_each(fragments);
}
std::vector<pb::IndexMetadata> indices_to(const std::vector<Index>& indices) {
  return to_each(indices);
}

// The schema's own metadata is not written.
std::vector<pb::Field> schema_to(const Schema& schema) {
  // Nested fields become one flat list linked by parent ids; schema_from rebuilds the tree from it
  // and needs each parent ahead of its children.
  return vrell_file::datatypes::flatten(schema);
}

// One overload per kind; Transaction::to_proto picks among them through std::visit. The messages
// are filled by position, so the order of the arguments must follow the order of the message's
// members.
ptx::Operation to_message(const operation::Append& op) {
  return ptx::Append{fragments_to(op.fragments)};
}
ptx::Operation to_message(const operation::Delete& op) {
  return ptx::Delete{fragments_to(op.updated_fragments), op.deleted_fragment_ids, op.predicate};
}
ptx::Operation to_message(const operation::Overwrite& op) {
  // The third member is left empty, here and for Merge, and from_message does not read it back.
  return ptx::Overwrite{fragments_to(op.fragments), schema_to(op.schema), {}};
}
ptx::Operation to_message(const operation::CreateIndex& op) {
  return ptx::CreateIndex{indices_to(op.new_indices), indices_to(op.removed_indices)};
}
ptx::Operation to_message(const operation::Rewrite& op) {
  // Groups are written to `groups` even when there is just one; the flat fragment lists that
  // from_message can also read stay empty.
  ptx::Rewrite out;
  for (const RewriteGroup& g : op.groups) {
    out.groups.push_back({fragments_to(g.old_fragments), fragments_to(g.new_fragments)});
  }
  out.rewritten_indices = to_each(op.rewritten_indices);
  return out;
}
ptx::Operation to_message(const operation::Merge& op) {
  return ptx::Merge{fragments_to(op.fragments), schema_to(op.schema), {}};
}
ptx::Operation to_message(const operation::Restore& op) { return ptx::Restore{op.version}; }
ptx::Operation to_message(const operation::ReserveFragments& op) {
  return ptx::ReserveFragments{op.num_fragments};
}
ptx::Operation to_message(const operation::Update& op) {
  // Removed ids come first, then the updated and the new fragments. The last two have the same
  // type, so swapping them would still compile.
  return ptx::Update{op.removed_fragment_ids, fragments_to(op.updated_fragments),
                     fragments_to(op.new_fragments)};
}
ptx::Operation to_message(const operation::Project& op) {
  return ptx::Project{schema_to(op.schema)};
}

// ---- From the message --------------------------------------------------------------------------

// Each message converted to its model, in order; the first failing entry ends it.
template <typename Model, typename Message>
Result<std::vector<Model>> from_each(const std::vector<Message>& messages) {
  // `Model` cannot be deduced from the arguments, so callers name it, as in from_each<Fragment>.
  // On a failure the entries converted so far are discarded with `out`.
  std::vector<Model> out;
  out.reserve(messages.size());
  for (const Message& m : messages) {
    VRELL_ASSIGN_OR_RETURN(auto model, Model::from_proto(m));
    out.push_back(std::move(model));
  }
  return out;
}

Result<std::vector<Fragment>> fragments_from(const std::vector<pb::DataFragment>& messages) {
  return from_each<Fragment>(messages);
}
Result<std::vector<Index>> indices_from(const std::vector<pb::IndexMetadata>& messages) {
  return from_each<Index>(messages);
}

// A field list whose parent ids name no earlier field is refused with IO by the conversion.
Result<Schema> schema_from(const std::vector<pb::Field>& fields) {
  return vrell_file::datatypes::schema_from_fields(fields);
}

// The reverse overload set, chosen by std::visit in Transaction::from_proto. std::visit needs one
// return type, so each overload returns Result<Operation>, even those that cannot fail.
Result<Operation> from_message(const ptx::Append& m) {
  VRELL_ASSIGN_OR_RETURN(auto fragments, fragments_from(m.fragments));
  return operation::Append{std::move(fragments)};
}
Result<Operation> from_message(const ptx::Delete& m) {
  // The message is const, so the ids and the predicate are copied, while the freshly converted
  // fragments are moved.
  VRELL_ASSIGN_OR_RETURN(auto updated, fragments_from(m.updated_fragments));
  return operation::Delete{std::move(updated), m.deleted_fragment_ids, m.predicate};
}
Result<Operation> from_message(const ptx::Overwrite& m) {
  // Fragments are converted before the schema, so when both are malformed the fragment error is
  // the one reported.
  VRELL_ASSIGN_OR_RETURN(auto fragments, fragments_from(m.fragments));
  VRELL_ASSIGN_OR_RETURN(auto schema, schema_from(m.schema));
  return operation::Overwrite{std::move(fragments), std::move(schema)};
}
Result<Operation> from_message(const ptx::CreateIndex& m) {
  VRELL_ASSIGN_OR_RETURN(auto added, indices_from(m.new_indices));
  VRELL_ASSIGN_OR_RETURN(auto removed, indices_from(m.removed_indices));
  return operation::CreateIndex{std::move(added), std::move(removed)};
}
Result<Operation> from_message(const ptx::Rewrite& m) {
  operation::Rewrite out;
  // The flat lists count only when `groups` is empty; otherwise they are ignored. A message with
  // neither yields one group whose two lists are empty, not zero groups.
  if (m.groups.empty()) {
    // An old writer's single group lives in the flat lists.
    RewriteGroup group;
    // Assigns straight into the group's member, so a failing fragment returns before the group is
    // added.
    VRELL_ASSIGN_OR_RETURN(group.old_fragments, fragments_from(m.old_fragments));
    VRELL_ASSIGN_OR_RETURN(group.new_fragments, fragments_from(m.new_fragments));
    out.groups.push_back(std::move(group));
  }
  for (const auto& g : m.groups) {
    RewriteGroup group;
    VRELL_ASSIGN_OR_RETURN(group.old_fragments, fragments_from(g.old_fragments));
    VRELL_ASSIGN_OR_RETURN(group.new_fragments, fragments_from(g.new_fragments));
    out.groups.push_back(std::move(group));
  }
  // Shared by both layouts: the remapped indices are read the same way whether the groups came
  // from `groups` or from the flat lists.
  VRELL_ASSIGN_OR_RETURN(out.rewritten_indices, from_each<RewrittenIndex>(m.rewritten_indices));
  return out;
}
Result<Operation> from_message(const ptx::Merge& m) {
  VRELL_ASSIGN_OR_RETURN(auto fragments, fragments_from(m.fragments));
  VRELL_ASSIGN_OR_RETURN(auto schema, schema_from(m.schema));
  return operation::Merge{std::move(fragments), std::move(schema)};
}
Result<Operation> from_message(const ptx::Restore& m) { return operation::Restore{m.version}; }
Result<Operation> from_message(const ptx::ReserveFragments& m) {
  return operation::ReserveFragments{m.num_fragments};
}
Result<Operation> from_message(const ptx::Update& m) {
  VRELL_ASSIGN_OR_RETURN(auto updated, fragments_from(m.updated_fragments));
  VRELL_ASSIGN_OR_RETURN(auto added, fragments_from(m.new_fragments));
  // Built by position, with the removed ids ahead of both fragment lists, matching the member
  // order of operation::Update.
  return operation::Update{m.removed_fragment_ids, std::move(updated), std::move(added)};
}
Result<Operation> from_message(const ptx::Project& m) {
  VRELL_ASSIGN_OR_RETURN(auto schema, schema_from(m.schema));
  return operation::Project{std::move(schema)};
}

}  // namespace

ptx::rewrite::RewrittenIndex RewrittenIndex::to_proto() const {
  return {old_id.to_proto(), new_id.to_proto()};
}

Result<RewrittenIndex> RewrittenIndex::from_proto(const ptx::rewrite::RewrittenIndex& message) {
  // Each id is tested for presence before it is dereferenced, and old_id is fully handled before
  // new_id is looked at. A message lacking both therefore reports old_id.
  if (!message.old_id) {
    return std::unexpected(Error::io("required field (old_id) missing from message"));
  }
  VRELL_ASSIGN_OR_RETURN(const Uuid old_id, Uuid::from_proto(*message.old_id));
  if (!message.new_id) {
    return std::unexpected(Error::io("required field (new_id) missing from message"));
  }
  VRELL_ASSIGN_OR_RETURN(const Uuid new_id, Uuid::from_proto(*message.new_id));
  return RewrittenIndex{old_id, new_id};
}

pb::Transaction Transaction::to_proto() const {
  pb::Transaction out;
  out.read_version = read_version;
  out.uuid = uuid;
  out.tag = tag.value_or("");
  // The generic lambda is instantiated for every alternative of Operation::Variant, so a kind
  // added there without a to_message overload fails to compile.
  out.operation = std::visit([](const auto& kind) { return to_message(kind); }, operation.value());
  return out;
}

Result<Transaction> Transaction::from_proto(const pb::Transaction& message) {
  // The operation is optional in the message and must be checked before the dereference in
  // std::visit below.
  if (!message.operation) {
    return std::unexpected(Error::internal("Transaction message did not contain an operation"));
  }
  // An error from any nested fragment, index, schema or UUID conversion is returned unchanged, and
  // no transaction is built.
  VRELL_ASSIGN_OR_RETURN(
      Operation op,
      std::visit([](const auto& member) { return from_message(member); }, *message.operation));
  std::optional<std::string> tag;
  // An empty tag in the message is read as no tag, so a transaction that comes from a message
  // never holds an empty one.
  if (!message.tag.empty()) tag = message.tag;
  return Transaction{message.read_version, message.uuid, std::move(op), std::move(tag)};
}

}  // namespace vrell::dataset::transaction
