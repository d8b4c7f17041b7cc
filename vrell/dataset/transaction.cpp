/*
 * Turns transactions and their operations into diagnostic text, makes the random identity of a new
 * transaction, and compares schemas. Text is built in two stages: small helpers turn each value
 * into a debug_text node, and the public debug methods render the finished tree once. A
 * transaction therefore embeds its operation as a node, from the same operation_node that
 * Operation::debug renders, and the two texts cannot drift apart. The only shared state is a
 * constant table of names, so no call has to come before another.
 */
#include "vrell/dataset/transaction.hpp"

#include <array>
#include <random>

#include "vrell_core/utils/debug_text.hpp"

namespace vrell::dataset::transaction {

namespace dt = vrell_core::utils::debug_text;

namespace {

// Indexed by the numeric value of OperationKind, so the order must follow the enum. A kind added
// to the enum without a name here still compiles and gets an empty name.
constexpr std::array<std::string_view, kOperationKindCount> kKindNames = {
    "Append", "Delete",  "Overwrite",        "CreateIndex", "Rewrite",
    "Merge",  "Restore", "ReserveFragments", "Update",      "Project"};

dt::Node number(std::uint64_t v) { return dt::leaf(std::to_string(v)); }

dt::Node fragment_list(const std::vector<Fragment>& fragments) {
  std::vector<dt::Node> items;
  items.reserve(fragments.size());
  for (const Fragment& f : fragments) items.push_back(f.debug_node());
  return dt::list(std::move(items));
}

dt::Node index_list(const std::vector<Index>& indices) {
  std::vector<dt::Node> items;
  items.reserve(indices.size());
  for (const Index& index : indices) items.push_back(dt::leaf(index.debug()));
  return dt::list(std::move(items));
}

dt::Node id_list(const std::vector<std::uint64_t>& ids) {
  std::vector<dt::Node> items;
  items.reserve(ids.size());
  for (std::uint64_t id : ids) items.push_back(number(id));
  return dt::list(std::move(items));
}

dt::Node schema_node(const Schema& schema) { return dt::leaf(schema.debug()); }

dt::Node group_node(const RewriteGroup& g) {
  return dt::record("RewriteGroup", {{"old_fragments", fragment_list(g.old_fragments)},
                                     {"new_fragments", fragment_list(g.new_fragments)}});
}

dt::Node rewritten_node(const RewrittenIndex& r) {
  return dt::record("RewrittenIndex", {{"old_id", dt::leaf(r.old_id.to_string())},
                                       {"new_id", dt::leaf(r.new_id.to_string())}});
}

// The fields of each kind, in declared order.
using Fields = std::vector<std::pair<std::string, dt::Node>>;

// One overload per operation kind, picked at compile time by the std::visit in operation_node; a
// kind without a matching overload does not compile. A field added to an operation, however, shows
// up in the text only once it is listed here.
Fields fields_of(const operation::Append& op) {
  return {{"fragments", fragment_list(op.fragments)}};
}
Fields fields_of(const operation::Delete& op) {
  return {{"updated_fragments", fragment_list(op.updated_fragments)},
          {"deleted_fragment_ids", id_list(op.deleted_fragment_ids)},
          {"predicate", dt::str(op.predicate)}};
}
Fields fields_of(const operation::Overwrite& op) {
  return {{"fragments", fragment_list(op.fragments)}, {"schema", schema_node(op.schema)}};
}
Fields fields_of(const operation::CreateIndex& op) {
  return {{"new_indices", index_list(op.new_indices)},
          {"removed_indices", index_list(op.removed_indices)}};
}
Fields fields_of(const operation::Rewrite& op) {
  std::vector<dt::Node> groups;
  for (const RewriteGroup& g : op.groups) groups.push_back(group_node(g));
  std::vector<dt::Node> rewritten;
  for (const RewrittenIndex& r : op.rewritten_indices) rewritten.push_back(rewritten_node(r));
  return {{"groups", dt::list(std::move(groups))},
          {"rewritten_indices", dt::list(std::move(rewritten))}};
}
Fields fields_of(const operation::Merge& op) {
  return {{"fragments", fragment_list(op.fragments)}, {"schema", schema_node(op.schema)}};
}
Fields fields_of(const operation::Restore& op) { return {{"version", number(op.version)}}; }
Fields fields_of(const operation::ReserveFragments& op) {
  return {{"num_fragments", number(op.num_fragments)}};
}
Fields fields_of(const operation::Update& op) {
  return {{"removed_fragment_ids", id_list(op.removed_fragment_ids)},
          {"updated_fragments", fragment_list(op.updated_fragments)},
          {"new_fragments", fragment_list(op.new_fragments)}};
}
Fields fields_of(const operation::Project& op) { return {{"schema", schema_node(op.schema)}}; }

dt::Node operation_node(const Operation& op) {
  Fields fields = std::visit([](const auto& kind) { return fields_of(kind); }, op.value());
  return dt::record(std::string(op.name()), std::move(fields));
}

}  // namespace

Uuid fresh_uuid() {
  if (auto drawn = Uuid::new_v4()) return *drawn;
  // OpenSSL's generator does not fail once seeded; should it, the kernel's source serves, so
  // that a transaction or a new data file always gets an identity of its own.
  std::random_device device;
  // Each 32-bit word fills four bytes, lowest byte first, so 0x11223344 is stored as 44 33 22 11.
  // The inner loop writes `bytes[i + j]` unchecked, which is in range because the 16 bytes of a
  // UUID divide evenly by 4.
  Uuid::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Raw random bytes are not yet a version-4 UUID: this sets the high half of byte 6 to 4 (0xAB
  // becomes 0x4B), and the next line sets the top two bits of byte 8 to 10 (0xFF becomes 0xBF).
  // The other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

// Fields are compared by position, so the same fields in another order count as different.
// Metadata and field ids must match too, while dictionaries are left out of the comparison.
bool same_schema(const Schema& a, const Schema& b) {
  const vrell_core::datatypes::field::CompareOptions all{/*metadata=*/true, /*dictionary=*/false,
                                                         /*field_ids=*/true};
  // The sizes must be compared first, since the loop indexes `b.fields` by the length of
  // `a.fields`.
  if (a.fields.size() != b.fields.size() || a.metadata != b.metadata) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (!a.fields[i].compare_with_options(b.fields[i], all)) return false;
  }
  return true;
}

// Does no range check, so `kind` must be one of the declared values. The view points at a string
// literal and stays valid for the life of the program.
std::string_view kind_name(OperationKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string RewriteGroup::debug() const { return dt::render(group_node(*this), false); }

std::string RewrittenIndex::debug() const { return dt::render(rewritten_node(*this), false); }

std::string Operation::debug() const { return dt::render(operation_node(*this), false); }

Transaction Transaction::create(std::uint64_t read_version, Operation operation,
                                std::optional<std::string> tag) {
  // The values are matched to the members by position, so this list must follow the order in which
  // Transaction declares them.
  return Transaction{read_version, fresh_uuid().to_string(), std::move(operation), std::move(tag)};
}

std::string Transaction::debug() const {
  // An absent tag and an empty one stay apart here, although to_proto writes "" for an absent tag.
  const dt::Node node =
      dt::record("Transaction", {{"read_version", number(read_version)},
                                 {"uuid", dt::str(uuid)},
                                 {"operation", operation_node(operation)},
                                 {"tag", tag ? dt::some(dt::str(*tag)) : dt::none()}});
  return dt::render(node, false);
}

}  // namespace vrell::dataset::transaction
