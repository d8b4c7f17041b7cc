/*
 * Writes and reads the worker messages field by field. encode_fields puts members into an Encoder
 * under fixed numbers, and merge_field reads one field, chosen by its number, back into its
 * member, so the two must agree on numbers and types. Numbers a message does not know go to the
 * decoder's skip. ToWorker and ToParent are the outer messages and wrap one of the others; chunks
 * pass through small adapters that refer to a Content instead of holding one. StoreView produces
 * the same layout as a ToParent with a Store, and is read back as one.
 */
#include "nollo/ingest/worker_wire.hpp"

namespace nollo::ingest::wire {
namespace {

using proto::Decoder;
using proto::DecodeResult;
using proto::Encoder;
using proto::WireType;

// An element of a repeated text is written even when empty (put_string leaves those out).
void put_element(Encoder& out, std::uint32_t tag, std::string_view text) {
  // Key, byte count and bytes must follow in this order. Without the empty elements, the list "A",
  // "", "B" would arrive as two entries and lose its positions.
  out.key(tag, WireType::LengthDelimited);
  out.raw_varint(text.size());
  out.raw_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Appends, so elements keep their order on the wire; a failed read adds nothing.
DecodeResult<void> read_element(Decoder& in, WireType wire, std::vector<std::string>& out) {
  auto text = in.string(wire);
  if (!text) return std::unexpected(std::move(text).error());
  out.push_back(std::move(*text));
  return {};
}

// A (name, value) pair: a map entry or a log field.
struct Pair {
  std::string first;
  std::string second;
  // An empty name or value is left out, and the reader's fresh Pair supplies the empty string in
  // its place.
  void encode_fields(Encoder& out) const {
    out.put_string(1, first);
    out.put_string(2, second);
  }
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    switch (tag) {
      case 1:
        VRELL_PROTO_READ(first, in.string(wire), "Pair", "first");
        return {};
      case 2:
        VRELL_PROTO_READ(second, in.string(wire), "Pair", "second");
        return {};
      default:
        return in.skip(tag, wire);
    }
  }
};

// One chunk, written from and read into a Content in place.
struct ChunkOut {
  // Refers to the caller's chunk, which must outlive the encoding.
  const models::content::Content& content;
  void encode_fields(Encoder& out) const {
    out.put_string(1, content.title);
    // Headings go through put_element so that an empty one keeps its place among the others.
    for (const std::string& heading : content.header) put_element(out, 2, heading);
    out.put_string(3, content.text);
    out.put_string(4, content.file_name);
    out.put_string(5, content.hash);
    // The Pair is a temporary copy of the entry, made for this one write.
    for (const auto& [key, value] : content.metadata) out.put_message(6, Pair{key, value});
    out.put_int64(7, content.chunk_number);
  }
};

struct ChunkIn {
  // The target is filled in place and must not move while the adapter is in use.
  models::content::Content& content;
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    constexpr const char* kName = "Chunk";
    switch (tag) {
      case 1:
        VRELL_PROTO_READ(content.title, in.string(wire), kName, "title");
        return {};
      case 2:
        VRELL_PROTO_STEP(read_element(in, wire, content.header), kName, "header");
        return {};
      case 3:
        VRELL_PROTO_READ(content.text, in.string(wire), kName, "text");
        return {};
      case 4:
        VRELL_PROTO_READ(content.file_name, in.string(wire), kName, "file_name");
        return {};
      case 5:
        VRELL_PROTO_READ(content.hash, in.string(wire), kName, "hash");
        return {};
      case 6: {
        // Made anew for each entry, so a missing key or value reads as empty and not as the
        // previous entry's.
        Pair entry;
        VRELL_PROTO_STEP(in.message(wire, entry), kName, "metadata");
        // A key that comes twice keeps the later value.
        content.metadata[std::move(entry.first)] = std::move(entry.second);
        return {};
      }
      case 7:
        VRELL_PROTO_READ(content.chunk_number, in.int64(wire), kName, "chunk_number");
        return {};
      default:
        return in.skip(tag, wire);
    }
  }
};

}  // namespace

// These numbers are matched by the switch in merge_field. Changing one on one side alone would
// send a value to another member or to skip; path and mime_type are both strings, so swapping them
// would go unnoticed by the wire type.
void Job::encode_fields(Encoder& out) const {
  out.put_int64(1, file_id);
  out.put_string(2, path);
  out.put_string(3, mime_type);
  out.put_uint64(4, memory_limit);
}

DecodeResult<void> Job::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Job";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(file_id, in.int64(wire), kName, "file_id");
      return {};
    case 2:
      VRELL_PROTO_READ(path, in.string(wire), kName, "path");
      return {};
    case 3:
      VRELL_PROTO_READ(mime_type, in.string(wire), kName, "mime_type");
      return {};
    case 4:
      VRELL_PROTO_READ(memory_limit, in.uint64(wire), kName, "memory_limit");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

// The error fields are written whatever `failed` says, so `failed` is what tells a reader how to
// take the rest.
void StoreReply::encode_fields(Encoder& out) const {
  out.put_uint64(1, count);
  out.put_bool(2, failed);
  out.put_int32(3, code);
  out.put_string(4, error);
}

DecodeResult<void> StoreReply::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "StoreReply";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(count, in.uint64(wire), kName, "count");
      return {};
    case 2:
      VRELL_PROTO_READ(failed, in.boolean(wire), kName, "failed");
      return {};
    case 3:
      VRELL_PROTO_READ(code, in.int32(wire), kName, "code");
      return {};
    case 4:
      VRELL_PROTO_READ(error, in.string(wire), kName, "error");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void Ready::encode_fields(Encoder& out) const { out.put_uint64(1, address_space); }

DecodeResult<void> Ready::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  // With a single field, a plain test takes the place of the switch.
  if (tag != 1) return in.skip(tag, wire);
  VRELL_PROTO_READ(address_space, in.uint64(wire), "Ready", "address_space");
  return {};
}

// Shares its field numbers with StoreOut below, because Store::merge_field reads both. A field
// added here has to be added there too, or slices sent through a StoreView would lack it.
void Store::encode_fields(Encoder& out) const {
  out.put_string(1, content.source_type);
  out.put_int64(2, content.source_id);
  for (const models::content::Content& chunk : content.contents) {
    // The adapter gives Content its wire form without Content knowing the codec. Chunks are
    // written one after another under number 3, so their order is kept.
    out.put_message(3, ChunkOut{chunk});
  }
  out.put_uint64(4, part);
  out.put_bool(5, last);
}

namespace {

// The fields of a Store of a view's chunks.
struct StoreOut {
  // Refers to the view being encoded, so it lives no longer than that call.
  const StoreView& view;
  // Nested inside field 2 of the outer message, which is Store's place in ToParent's variant:
  // index 1 plus one. Moving Store within that variant would change the number ToParent writes,
  // but not the one StoreView writes.
  void encode_fields(Encoder& out) const {
    out.put_string(1, view.source_type);
    out.put_int64(2, view.source_id);
    // The pointers are followed without a check, so the view must hold no null. Chunks are encoded
    // from where they lie.
    for (const models::content::Content* chunk : view.chunks) out.put_message(3, ChunkOut{*chunk});
    out.put_uint64(4, view.part);
    out.put_bool(5, view.last);
  }
};

}  // namespace

// Field 2 of ToParent is its Store.
void StoreView::encode_fields(Encoder& out) const { out.put_message(2, StoreOut{*this}); }

DecodeResult<void> Store::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Store";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(content.source_type, in.string(wire), kName, "source_type");
      return {};
    case 2:
      VRELL_PROTO_READ(content.source_id, in.int64(wire), kName, "source_id");
      return {};
    case 3: {
      // The chunk is added first and then read in place, which saves a copy. The reference stays
      // valid because nothing adds to contents until the chunk is read. If reading fails, the
      // unfinished chunk remains in the list, so a Store whose decoding failed is not to be used.
      ChunkIn chunk{content.contents.emplace_back()};
      VRELL_PROTO_STEP(in.message(wire, chunk), kName, "contents");
      return {};
    }
    case 4:
      VRELL_PROTO_READ(part, in.uint64(wire), kName, "part");
      return {};
    case 5:
      VRELL_PROTO_READ(last, in.boolean(wire), kName, "last");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void Status::encode_fields(Encoder& out) const {
  out.put_int64(1, file_id);
  out.put_string(2, status);
}

DecodeResult<void> Status::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(file_id, in.int64(wire), "Status", "file_id");
      return {};
    case 2:
      VRELL_PROTO_READ(status, in.string(wire), "Status", "status");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

// Fields travel as repeated pairs in their order, and a name that occurs twice arrives twice,
// unlike a chunk's metadata, where the later value replaces the earlier.
void Log::encode_fields(Encoder& out) const {
  out.put_uint32(1, level);
  out.put_string(2, target);
  out.put_string(3, message);
  for (const auto& [name, value] : fields) out.put_message(4, Pair{name, value});
}

DecodeResult<void> Log::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Log";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(level, in.uint32(wire), kName, "level");
      return {};
    case 2:
      VRELL_PROTO_READ(target, in.string(wire), kName, "target");
      return {};
    case 3:
      VRELL_PROTO_READ(message, in.string(wire), kName, "message");
      return {};
    case 4: {
      // A fresh Pair per field, as for chunk metadata, keeps values from carrying over.
      Pair field;
      VRELL_PROTO_STEP(in.message(wire, field), kName, "fields");
      fields.emplace_back(std::move(field.first), std::move(field.second));
      return {};
    }
    default:
      return in.skip(tag, wire);
  }
}

void Outcome::encode_fields(Encoder& out) const {
  out.put_bool(1, done);
  // Written as elements so that an empty message still counts as a link of the error's chain and
  // the order from outermost to innermost survives.
  for (const std::string& message : messages) put_element(out, 2, message);
  out.put_bool(3, memory);
  out.put_bool(4, retire);
  out.put_uint64(5, peak_address_space);
}

DecodeResult<void> Outcome::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Outcome";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(done, in.boolean(wire), kName, "done");
      return {};
    case 2:
      // Adds to what is there, so decoding has to start from an Outcome without messages.
      VRELL_PROTO_STEP(read_element(in, wire, messages), kName, "messages");
      return {};
    case 3:
      VRELL_PROTO_READ(memory, in.boolean(wire), kName, "memory");
      return {};
    case 4:
      VRELL_PROTO_READ(retire, in.boolean(wire), kName, "retire");
      return {};
    case 5:
      VRELL_PROTO_READ(peak_address_space, in.uint64(wire), kName, "peak_address_space");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

// The member's field number is its position in the oneof plus one.
void ToWorker::encode_fields(Encoder& out) const {
  // Without a body nothing is written, and the reader's body stays unset. A Job has index 0 and
  // goes out as field 1, a StoreReply has index 1 and goes out as field 2.
  if (body)
    std::visit([&](const auto& member) { out.put_message(1 + body->index(), member); }, *body);
}

// The cases follow the variant's order. A new alternative belongs at the variant's end with the
// next number here; put in front, it would shift the numbers of those behind it.
DecodeResult<void> ToWorker::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "ToWorker";
  switch (tag) {
    case 1:
      VRELL_PROTO_STEP(in.oneof_message<Job>(wire, body), kName, "job");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.oneof_message<StoreReply>(wire, body), kName, "stored");
      return {};
    default:
      // A message with nothing but unknown fields leaves body unset, so a receiver has to expect
      // that.
      return in.skip(tag, wire);
  }
}

void ToParent::encode_fields(Encoder& out) const {
  // Ready, Store, Status, Log and Outcome go out as fields 1 to 5, by index plus one.
  if (body)
    std::visit([&](const auto& member) { out.put_message(1 + body->index(), member); }, *body);
}

// As in ToWorker, the numbers must keep step with the variant's order. Case 2 also reads what a
// StoreView wrote.
DecodeResult<void> ToParent::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "ToParent";
  switch (tag) {
    case 1:
      VRELL_PROTO_STEP(in.oneof_message<Ready>(wire, body), kName, "ready");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.oneof_message<Store>(wire, body), kName, "store");
      return {};
    case 3:
      VRELL_PROTO_STEP(in.oneof_message<Status>(wire, body), kName, "status");
      return {};
    case 4:
      VRELL_PROTO_STEP(in.oneof_message<Log>(wire, body), kName, "log");
      return {};
    case 5:
      VRELL_PROTO_STEP(in.oneof_message<Outcome>(wire, body), kName, "outcome");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

}  // namespace nollo::ingest::wire
