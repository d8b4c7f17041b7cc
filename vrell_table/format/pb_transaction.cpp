/*
 * Writes and reads a transaction and the one operation it may carry. Transaction handles its own
 * plain fields and hands the rest to the operation's message, whose kind is told by the field
 * number alone: the first operation tag plus the position in the Operation variant. The order of
 * the variant's alternatives is therefore part of the wire format. Small templates do the work the
 * operations share, such as repeated messages, optional messages and the common body of Overwrite
 * and Merge. As decoding goes field by field, each helper adds to what earlier calls left behind.
 */
#include "vrell_table/format/pb_transaction.hpp"

#include <array>
#include <utility>

namespace vrell_table::format::pb {

using proto::Decoder;
using proto::DecodeResult;
using proto::Encoder;
using proto::WireType;

namespace {

// Messages cannot be packed as numbers can, so each element becomes a record with the same tag, in
// list order. An empty list writes nothing and reads back as empty.
template <typename M>
void put_all(Encoder& out, std::uint32_t tag, const std::vector<M>& messages) {
  for (const M& m : messages) out.put_message(tag, m);
}

/// Decodes one more element of a repeated message field.
template <typename M>
DecodeResult<void> append_one(std::vector<M>& list, WireType wire, Decoder& in, const char* message,
                              const char* field) {
  // The decoder fills the element in place, so it must exist first; after a failure it remains in
  // the list partly filled.
  list.emplace_back();
  return proto::in_field(in.message(wire, list.back()), message, field);
}

template <typename M>
DecodeResult<void> merge_optional(std::optional<M>& value, WireType wire, Decoder& in,
                                  const char* message, const char* field) {
  // A value already present is kept, so that a second record for the same field merges into it as
  // protobuf requires.
  if (!value) value.emplace();
  return proto::in_field(in.message(wire, *value), message, field);
}

/// The three fields that Overwrite and Merge share.
template <typename M>
void encode_schema_change(const M& m, Encoder& out) {
  // M must have members named fragments, schema and schema_metadata. Renumbering a field here
  // changes the wire form of both operations, and merge_schema_change() has to follow.
  put_all(out, 1, m.fragments);
  put_all(out, 2, m.schema);
  out.put_string_bytes_map(3, m.schema_metadata);
}

// The name is passed in so that a decode error names the operation actually read, although the
// code is shared.
template <typename M>
DecodeResult<void> merge_schema_change(M& m, const char* name, std::uint32_t tag, WireType wire,
                                       Decoder& in) {
  switch (tag) {
    case 1:
      return append_one(m.fragments, wire, in, name, "fragments");
    case 2:
      return append_one(m.schema, wire, in, name, "schema");
    case 3:
      // One call brings one map entry; the metadata fills over as many calls as there are entries.
      return proto::in_field(in.string_bytes_map_entry(wire, m.schema_metadata), name,
                             "schema_metadata");
    default:
      return in.skip(tag, wire);
  }
}

}  // namespace

namespace transaction {

namespace rewrite {

void RewriteGroup::encode_fields(Encoder& out) const {
  put_all(out, 1, old_fragments);
  put_all(out, 2, new_fragments);
}

DecodeResult<void> RewriteGroup::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag == 1) return append_one(old_fragments, wire, in, "RewriteGroup", "old_fragments");
  if (tag == 2) return append_one(new_fragments, wire, in, "RewriteGroup", "new_fragments");
  return in.skip(tag, wire);
}

void RewrittenIndex::encode_fields(Encoder& out) const {
  // The ids are independent: either may be absent, and an absent one writes nothing and stays
  // absent on reading.
  if (old_id) out.put_message(1, *old_id);
  if (new_id) out.put_message(2, *new_id);
}

DecodeResult<void> RewrittenIndex::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag == 1) return merge_optional(old_id, wire, in, "RewrittenIndex", "old_id");
  if (tag == 2) return merge_optional(new_id, wire, in, "RewrittenIndex", "new_id");
  return in.skip(tag, wire);
}

}  // namespace rewrite

void Append::encode_fields(Encoder& out) const { put_all(out, 1, fragments); }

DecodeResult<void> Append::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag == 1) return append_one(fragments, wire, in, "Append", "fragments");
  return in.skip(tag, wire);
}

void Delete::encode_fields(Encoder& out) const {
  put_all(out, 1, updated_fragments);
  out.put_packed_uint64(2, deleted_fragment_ids);
  out.put_string(3, predicate);
}

DecodeResult<void> Delete::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Delete";
  switch (tag) {
    case 1:
      return append_one(updated_fragments, wire, in, kName, "updated_fragments");
    case 2:
      // Adds to the ids already read, because a packed list may be split over several records.
      return proto::in_field(in.repeated_uint64(wire, deleted_fragment_ids), kName,
                             "deleted_fragment_ids");
    case 3:
      VRELL_PROTO_READ(predicate, in.string(wire), kName, "predicate");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void Overwrite::encode_fields(Encoder& out) const { encode_schema_change(*this, out); }

DecodeResult<void> Overwrite::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  return merge_schema_change(*this, "Overwrite", tag, wire, in);
}

void Merge::encode_fields(Encoder& out) const { encode_schema_change(*this, out); }

DecodeResult<void> Merge::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  return merge_schema_change(*this, "Merge", tag, wire, in);
}

void CreateIndex::encode_fields(Encoder& out) const {
  put_all(out, 1, new_indices);
  put_all(out, 2, removed_indices);
}

DecodeResult<void> CreateIndex::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag == 1) return append_one(new_indices, wire, in, "CreateIndex", "new_indices");
  if (tag == 2) return append_one(removed_indices, wire, in, "CreateIndex", "removed_indices");
  return in.skip(tag, wire);
}

// The flat fragment lists and the groups are separate fields, written as they stand. Nothing here
// derives one from the other or checks that they agree.
void Rewrite::encode_fields(Encoder& out) const {
  put_all(out, 1, old_fragments);
  put_all(out, 2, new_fragments);
  put_all(out, 3, groups);
  put_all(out, 4, rewritten_indices);
}

DecodeResult<void> Rewrite::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Rewrite";
  switch (tag) {
    case 1:
      return append_one(old_fragments, wire, in, kName, "old_fragments");
    case 2:
      return append_one(new_fragments, wire, in, kName, "new_fragments");
    case 3:
      return append_one(groups, wire, in, kName, "groups");
    case 4:
      return append_one(rewritten_indices, wire, in, kName, "rewritten_indices");
    default:
      return in.skip(tag, wire);
  }
}

// Version 0 leaves the body empty, but the transaction still writes the operation's own record, so
// the kind of operation is not lost.
void Restore::encode_fields(Encoder& out) const { out.put_uint64(1, version); }

DecodeResult<void> Restore::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag != 1) return in.skip(tag, wire);
  VRELL_PROTO_READ(version, in.uint64(wire), "Restore", "version");
  return {};
}

void ReserveFragments::encode_fields(Encoder& out) const { out.put_uint32(1, num_fragments); }

DecodeResult<void> ReserveFragments::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag != 1) return in.skip(tag, wire);
  VRELL_PROTO_READ(num_fragments, in.uint32(wire), "ReserveFragments", "num_fragments");
  return {};
}

// The numbering differs from Delete: here the removed ids are field 1 and the updated fragments
// field 2, there it is the other way round.
void Update::encode_fields(Encoder& out) const {
  out.put_packed_uint64(1, removed_fragment_ids);
  put_all(out, 2, updated_fragments);
  put_all(out, 3, new_fragments);
}

DecodeResult<void> Update::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Update";
  switch (tag) {
    case 1:
      return proto::in_field(in.repeated_uint64(wire, removed_fragment_ids), kName,
                             "removed_fragment_ids");
    case 2:
      return append_one(updated_fragments, wire, in, kName, "updated_fragments");
    case 3:
      return append_one(new_fragments, wire, in, kName, "new_fragments");
    default:
      return in.skip(tag, wire);
  }
}

void Project::encode_fields(Encoder& out) const { put_all(out, 1, schema); }

DecodeResult<void> Project::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag == 1) return append_one(schema, wire, in, "Project", "schema");
  return in.skip(tag, wire);
}

}  // namespace transaction

namespace {

using transaction::Operation;
// Taken from the variant, so a new alternative widens both the table of makers and the range of
// tags accepted below.
constexpr std::size_t kOperationKinds = std::variant_size_v<Operation>;

/// Makes `operation` hold a default member of alternative `index`, unless it already holds one
/// of that kind (which the next occurrence then merges into).
void hold_kind(std::optional<Operation>& operation, std::size_t index) {
  // Starting afresh would drop what an earlier record of this kind brought. A different kind does
  // replace the old value, following the protobuf rule that the last member of a oneof wins.
  if (operation && operation->index() == index) return;
  using Make = Operation (*)();
  static constexpr auto kMakers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Make, sizeof...(I)>{+[]() { return Operation(std::in_place_index<I>); }...};
  }
  (std::make_index_sequence<kOperationKinds>());
  // The index is not checked here; it must be below kOperationKinds, which
  // Transaction::merge_field ensures before the call.
  operation = kMakers[index]();
}

}  // namespace

void Transaction::encode_fields(Encoder& out) const {
  out.put_uint64(1, read_version);
  out.put_string(2, uuid);
  out.put_string(3, this->tag);
  if (operation) {
    // Alternative 0 gets the first operation tag, alternative 2 the tag two above it. Inserting or
    // reordering alternatives would shift these numbers, and stored transactions would be read as
    // another operation.
    const auto field =
        transaction::kFirstOperationTag + static_cast<std::uint32_t>(operation->index());
    std::visit([&](const auto& member) { out.put_message(field, member); }, *operation);
  }
}

DecodeResult<void> Transaction::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Transaction";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(read_version, in.uint64(wire), kName, "read_version");
      return {};
    case 2:
      VRELL_PROTO_READ(uuid, in.string(wire), kName, "uuid");
      return {};
    case 3:
      VRELL_PROTO_READ(this->tag, in.string(wire), kName, "tag");  // `tag` is the field number
      return {};
    // Operation tags form a computed range and not a set of cases, so they are sorted out after
    // the switch.
    default:
      break;
  }
  // The lower bound has to be tested before the subtraction below, since a smaller unsigned tag
  // would wrap to a huge index. The upper bound is exclusive: the last accepted tag is the first
  // one plus kOperationKinds minus 1.
  if (tag < transaction::kFirstOperationTag ||
      tag >= transaction::kFirstOperationTag + kOperationKinds) {
    return in.skip(tag, wire);
  }
  // Must come before the visit, which dereferences the optional and decodes into whichever
  // alternative is active.
  hold_kind(operation, tag - transaction::kFirstOperationTag);
  // The field is called "operation" for every kind; which kind failed shows in the name that the
  // member's own error adds.
  return proto::in_field(
      std::visit([&](auto& member) { return in.message(wire, member); }, *operation), kName,
      "operation");
}

}  // namespace vrell_table::format::pb
