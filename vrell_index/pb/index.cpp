/*
 * Translates the index descriptor messages to and from protobuf fields. For each message,
 * encode_fields writes the members in ascending field number, and merge_field takes one field at a
 * time into a record that is filled in place. Nested messages go through put_message on the way
 * out and message or oneof_message on the way in, and tags a message does not know are handed to
 * in.skip. Each field number stands in both methods, and the two must agree. The last functions
 * convert between the stored metric number and the distance type.
 */
#include "vrell_index/pb/index.hpp"

namespace vrell_index::pb {

using proto::Decoder;
using proto::DecodeResult;
using proto::Encoder;
using proto::WireType;

// There is nothing to write: that a stage holds Flat at all is the whole information, carried by
// the field key in the enclosing stage.
void Flat::encode_fields(Encoder&) const {}

DecodeResult<void> Flat::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  return in.skip(tag, wire);
}

void Ivf::encode_fields(Encoder& out) const {
  out.put_packed_float(1, centroids);
  out.put_packed_uint64(2, offsets);
  out.put_packed_uint32(3, lengths);
  // Tests presence, not content: a set but empty tensor is still written, so it reads back as set.
  if (centroids_tensor) out.put_message(4, *centroids_tensor);
}

DecodeResult<void> Ivf::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Ivf";
  switch (tag) {
    case 1:
      VRELL_PROTO_STEP(in.repeated_float(wire, centroids), kName, "centroids");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.repeated_uint64(wire, offsets), kName, "offsets");
      return {};
    case 3:
      VRELL_PROTO_STEP(in.repeated_uint32(wire, lengths), kName, "lengths");
      return {};
    case 4:
      // Created only when absent, so that a second occurrence of the field merges into the first.
      // If one carries data_type and the next carries data, the tensor ends up with both.
      if (!centroids_tensor) centroids_tensor.emplace();
      VRELL_PROTO_STEP(in.message(wire, *centroids_tensor), kName, "centroids_tensor");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

// Zero numbers are left out of the encoding and come back through the member initialisers, so
// those defaults have to stay 0.
void Pq::encode_fields(Encoder& out) const {
  out.put_uint32(1, num_bits);
  out.put_uint32(2, num_sub_vectors);
  out.put_uint32(3, dimension);
  out.put_packed_float(4, codebook);
  if (codebook_tensor) out.put_message(5, *codebook_tensor);
}

DecodeResult<void> Pq::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Pq";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(num_bits, in.uint32(wire), kName, "num_bits");
      return {};
    case 2:
      VRELL_PROTO_READ(num_sub_vectors, in.uint32(wire), kName, "num_sub_vectors");
      return {};
    case 3:
      VRELL_PROTO_READ(dimension, in.uint32(wire), kName, "dimension");
      return {};
    case 4:
      VRELL_PROTO_STEP(in.repeated_float(wire, codebook), kName, "codebook");
      return {};
    case 5:
      if (!codebook_tensor) codebook_tensor.emplace();
      VRELL_PROTO_STEP(in.message(wire, *codebook_tensor), kName, "codebook_tensor");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void Transform::encode_fields(Encoder& out) const {
  out.put_uint64(1, position);
  out.put_packed_uint32(2, shape);
  // Written as a plain integer, so a type number unknown to TransformType survives decoding and
  // encoding again.
  out.put_int32(3, type);
}

DecodeResult<void> Transform::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Transform";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(position, in.uint64(wire), kName, "position");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.repeated_uint32(wire, shape), kName, "shape");
      return {};
    case 3:
      VRELL_PROTO_READ(type, in.int32(wire), kName, "type");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void DiskAnn::encode_fields(Encoder& out) const {
  out.put_uint32(1, spec);
  out.put_string(2, filename);
  out.put_uint32(3, r);
  out.put_float(4, alpha);
  out.put_uint32(5, l);
  out.put_packed_uint64(6, entries);
}

DecodeResult<void> DiskAnn::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "DiskAnn";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(spec, in.uint32(wire), kName, "spec");
      return {};
    case 2:
      VRELL_PROTO_READ(filename, in.string(wire), kName, "filename");
      return {};
    case 3:
      VRELL_PROTO_READ(r, in.uint32(wire), kName, "r");
      return {};
    case 4:
      // A protobuf float takes four fixed bytes, unlike the varints `r` and `l` around it, so this
      // read has to stay paired with put_float.
      VRELL_PROTO_READ(alpha, in.float32(wire), kName, "alpha");
      return {};
    case 5:
      VRELL_PROTO_READ(l, in.uint32(wire), kName, "l");
      return {};
    case 6:
      VRELL_PROTO_STEP(in.repeated_uint64(wire, entries), kName, "entries");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

// A held Pq has index 2 and goes out as field 3, which merge_field reads back as Pq. Reordering
// the variant would therefore change the wire format.
void VectorIndexStage::encode_fields(Encoder& out) const {
  // With no member chosen the stage has an empty body, which decodes to a stage without a member
  // again.
  if (!stage) return;
  // The member's field number is its position in the oneof plus one.
  std::visit([&](const auto& member) { out.put_message(1 + stage->index(), member); }, *stage);
}

DecodeResult<void> VectorIndexStage::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "VectorIndexStage";
  switch (tag) {
    case 1:
      // The reader gets the whole optional, not one member, because it may have to replace what is
      // held: Ivf followed by Pq leaves only the Pq.
      VRELL_PROTO_STEP(in.oneof_message<Flat>(wire, stage), kName, "flat");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.oneof_message<Ivf>(wire, stage), kName, "ivf");
      return {};
    case 3:
      VRELL_PROTO_STEP(in.oneof_message<Pq>(wire, stage), kName, "pq");
      return {};
    case 4:
      VRELL_PROTO_STEP(in.oneof_message<Transform>(wire, stage), kName, "transform");
      return {};
    case 5:
      VRELL_PROTO_STEP(in.oneof_message<DiskAnn>(wire, stage), kName, "diskann");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void VectorIndex::encode_fields(Encoder& out) const {
  out.put_uint32(1, spec_version);
  out.put_uint32(2, dimension);
  // One field per stage, in list order, which decoding preserves. A stage without a member is
  // written too, so a list of three stays three long.
  for (const VectorIndexStage& s : stages) out.put_message(3, s);
  out.put_int32(4, metric_type);
}

DecodeResult<void> VectorIndex::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "VectorIndex";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(spec_version, in.uint32(wire), kName, "spec_version");
      return {};
    case 2:
      VRELL_PROTO_READ(dimension, in.uint32(wire), kName, "dimension");
      return {};
    case 3:
      // Each occurrence is a new element, unlike a singular message field, which merges. The
      // element is added before it is decoded, so after an error the list ends in a partly filled
      // stage and the record should not be used.
      stages.emplace_back();
      VRELL_PROTO_STEP(in.message(wire, stages.back()), kName, "stages");
      return {};
    case 4:
      VRELL_PROTO_READ(metric_type, in.int32(wire), kName, "metric_type");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void Index::encode_fields(Encoder& out) const {
  out.put_string(1, name);
  for (const std::string& c : columns) {
    // A repeated string is written even when empty: its position in the list counts.
    out.key(2, WireType::LengthDelimited);
    // Length first, then the raw characters: "id" becomes the bytes 18, 2, 105, 100, where 18 is
    // field 2 shifted left by three plus wire type 2. An empty name becomes 18, 0.
    out.raw_varint(c.size());
    out.raw_bytes(std::span(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()));
  }
  out.put_uint64(3, dataset_version);
  out.put_int32(4, index_type);
  if (const VectorIndex* vector = vector_index()) out.put_message(5, *vector);
}

DecodeResult<void> Index::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Index";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(name, in.string(wire), kName, "name");
      return {};
    case 2:
      // Appends first and fills in after, so an empty name still takes its place and later columns
      // keep their positions.
      columns.emplace_back();
      VRELL_PROTO_READ(columns.back(), in.string(wire), kName, "columns");
      return {};
    case 3:
      VRELL_PROTO_READ(dataset_version, in.uint64(wire), kName, "dataset_version");
      return {};
    case 4:
      VRELL_PROTO_READ(index_type, in.int32(wire), kName, "index_type");
      return {};
    case 5:
      // The variant has a single alternative, so a repeated field 5 can only merge into the vector
      // index already there.
      VRELL_PROTO_STEP(in.oneof_message<VectorIndex>(wire, implementation), kName, "vector_index");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

const VectorIndex* Index::vector_index() const {
  // The optional is tested before it is dereferenced, as get_if needs the address of a real
  // variant. The result points into this Index and is valid only while `implementation` is left
  // unchanged and the Index lives.
  return implementation ? std::get_if<VectorIndex>(&*implementation) : nullptr;
}

vrell_core::Result<vrell_linalg::distance::DistanceType> distance_type_from(
    std::int32_t metric_type, vrell_core::Here loc) {
  // Decoding keeps any integer, so this is where a value such as 3 or -1 is refused. The test has
  // to precede the cast, which would accept it silently.
  if (metric_type < 0 || metric_type > 2) {
    return std::unexpected(
        vrell_core::Error::from_protobuf_decode("invalid enumeration value", loc));
  }
  return static_cast<vrell_linalg::distance::DistanceType>(metric_type);
}

VectorMetricType metric_type_from(vrell_linalg::distance::DistanceType type) {
  // Goes through the number, so it is right only while both enumerations are numbered alike. A new
  // distance has to be added to both, and to the range test in distance_type_from.
  return static_cast<VectorMetricType>(static_cast<std::int32_t>(type));
}

}  // namespace vrell_index::pb
