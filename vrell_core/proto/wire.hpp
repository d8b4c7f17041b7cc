#pragma once
// A small proto3 wire codec shared by every protobuf message of the engine (data-file metadata,
// table-format manifests, transactions, index descriptors). Messages are hand-written structs
// with two members the codec drives:
//
//   void encode_fields(proto::Encoder& out) const;           // fields in ascending tag order
//   proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
//                                         proto::Decoder& in);  // unknown tags: in.skip(...)
//
// `proto::encode(msg)`, `proto::encoded_len(msg)` and `proto::decode<M>(bytes)` do the rest.
//
// Decoding follows the usual proto3 reading rules: fields in any order, unknown fields skipped
// whatever their wire type (groups included), a later scalar replaces an earlier one, repeated
// fields append and accept packed and unpacked numbers, nested messages merge, and in a oneof a
// later member replaces an earlier one while the same member merges. Nesting is limited
// to kRecursionLimit levels below the top-level message. A failure yields a DecodeError holding a
// fixed description and the (message, field) pairs being decoded, innermost first; its text is
// "failed to decode Protobuf message: Inner.field: Outer.field: description".
//
// Thread-safety: all types are plain values; a Decoder or Encoder is used by one thread at a time.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vrell_core::proto {

/// The six wire types, numbered as on the wire.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

/// "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit".
std::string_view wire_type_name(WireType wire);

/// Levels of nested messages or groups allowed below the top-level message.
inline constexpr int kRecursionLimit = 100;

/// Why a decode failed, and where.
class DecodeError {
 public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  /// Records that the failure happened while decoding `field` of `message`; called from the
  /// innermost message outwards.
  void push(std::string_view message, std::string_view field);

  const std::string& description() const { return description_; }
  /// "Msg.field: Outer.field: description" (innermost first).
  std::string detail() const;
  /// "failed to decode Protobuf message: " followed by detail().
  std::string to_string() const;

 private:
  std::string description_;
  std::vector<std::pair<std::string, std::string>> stack_;
};

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;

/// Number of bytes of the varint of `value` (1 to 10).
inline std::size_t varint_len(std::uint64_t value) {
  // 7 bits a byte: the bits up to the highest set one, rounded up to sevens.
  return (static_cast<std::size_t>(std::bit_width(value | 1)) + 6) / 7;
}

/// The value of a bytes field that may share the buffer it was decoded from instead of holding a
/// copy: large fields (tensors of index files) are then never copied. Copies share the bytes;
/// the bytes never change. Compared by content.
class SharedBytes {
 public:
  SharedBytes() = default;
  /// Takes the bytes over.
  SharedBytes(std::vector<std::uint8_t> bytes);  // NOLINT: a byte vector is a bytes value
  SharedBytes(std::initializer_list<std::uint8_t> bytes)
      : SharedBytes(std::vector<std::uint8_t>(bytes)) {}
  /// `view`, which `owner` keeps alive.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view)
      : owner_(std::move(owner)), view_(view) {}

  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  std::span<const std::uint8_t> span() const { return view_; }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }
  std::uint8_t operator[](std::size_t i) const { return view_[i]; }
  /// What keeps the bytes alive (null for no bytes).
  const std::shared_ptr<const void>& owner() const { return owner_; }

  bool operator==(const SharedBytes& other) const;

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> view_;
};

/// Appends encoded fields to a byte buffer, or only counts them when made without one.
/// Scalar helpers named put_* leave out a value at its default (proto3 implicit presence);
/// the *_always helpers write it regardless (explicit presence).
///
/// encode() and encode_append() below run two passes: one that counts every nested message once
/// and records its length, in the order the messages are met, and one that writes through a
/// cursor into a buffer already at its final size, taking the recorded lengths in the same
/// order, so no message is counted twice and no byte is appended one at a time.
class Encoder {
 public:
  /// A counting encoder.
  Encoder() = default;
  /// Appends to `out`, which must outlive the encoder.
  explicit Encoder(std::vector<std::uint8_t>& out) : out_(&out) {}

  std::size_t count() const { return count_; }

  void raw_varint(std::uint64_t value) {
    if (cursor_ != nullptr) {
      while (value >= 0x80) {
        *cursor_++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
        ++count_;
      }
      *cursor_++ = static_cast<std::uint8_t>(value);
      ++count_;
    } else if (out_ != nullptr) {
      append_varint(value);
    } else {
      count_ += varint_len(value);
    }
  }
  void raw_bytes(std::span<const std::uint8_t> bytes) {
    if (cursor_ != nullptr) {
      if (!bytes.empty()) std::memcpy(cursor_, bytes.data(), bytes.size());
      cursor_ += bytes.size();
    } else if (out_ != nullptr) {
      out_->insert(out_->end(), bytes.begin(), bytes.end());
    }
    count_ += bytes.size();
  }
  void raw_fixed32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    raw_bytes(bytes);
  }
  void key(std::uint32_t tag, WireType wire) {
    raw_varint((static_cast<std::uint64_t>(tag) << 3) | static_cast<std::uint64_t>(wire));
  }

  void put_uint64(std::uint32_t tag, std::uint64_t value) {
    if (value != 0) put_uint64_always(tag, value);
  }
  void put_uint64_always(std::uint32_t tag, std::uint64_t value) {
    key(tag, WireType::Varint);
    raw_varint(value);
  }
  void put_int64(std::uint32_t tag, std::int64_t value) {
    put_uint64(tag, static_cast<std::uint64_t>(value));
  }
  /// int32 and enumerations: the varint of the value sign-extended to 64 bits.
  void put_int32(std::uint32_t tag, std::int32_t value) {
    put_uint64(tag, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
  }
  void put_uint32(std::uint32_t tag, std::uint32_t value) { put_uint64(tag, value); }
  void put_bool(std::uint32_t tag, bool value) { put_uint64(tag, value ? 1 : 0); }
  void put_string(std::uint32_t tag, std::string_view value) {
    put_bytes(tag, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  }
  void put_bytes(std::uint32_t tag, std::span<const std::uint8_t> value) {
    if (value.empty()) return;
    key(tag, WireType::LengthDelimited);
    raw_varint(value.size());
    raw_bytes(value);
  }
  /// Packed repeated numbers; nothing for an empty list.
  void put_packed_int32(std::uint32_t tag, std::span<const std::int32_t> values) {
    put_packed(tag, values, [](std::int32_t v) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    });
  }
  void put_packed_uint64(std::uint32_t tag, std::span<const std::uint64_t> values) {
    put_packed(tag, values, [](std::uint64_t v) { return v; });
  }
  void put_packed_uint32(std::uint32_t tag, std::span<const std::uint32_t> values) {
    put_packed(tag, values, [](std::uint32_t v) { return std::uint64_t{v}; });
  }
  /// A float (fixed32): its four little-endian bytes, left out when all its bits are zero (so
  /// -0.0 is written, as proto3 writers do).
  void put_float(std::uint32_t tag, float value) {
    if (std::bit_cast<std::uint32_t>(value) != 0) put_float_always(tag, value);
  }
  void put_float_always(std::uint32_t tag, float value) {
    key(tag, WireType::ThirtyTwoBit);
    raw_fixed32(std::bit_cast<std::uint32_t>(value));
  }
  /// Packed repeated floats: one record of four little-endian bytes per value; nothing for an
  /// empty list.
  void put_packed_float(std::uint32_t tag, std::span<const float> values) {
    if (values.empty()) return;
    key(tag, WireType::LengthDelimited);
    raw_varint(values.size() * sizeof(float));
    static_assert(std::endian::native == std::endian::little, "floats are copied as stored");
    raw_bytes(std::span(reinterpret_cast<const std::uint8_t*>(values.data()),
                        values.size() * sizeof(float)));
  }
  /// A map of string to bytes: one entry message per key (empty key or value left out).
  void put_string_bytes_map(std::uint32_t tag,
                            const std::map<std::string, std::vector<std::uint8_t>>& map);

  /// A nested message, always written (key, length, fields).
  template <typename M>
  void put_message(std::uint32_t tag, const M& message) {
    key(tag, WireType::LengthDelimited);
    if (lengths_ != nullptr) {
      put_message_with_lengths(message);
      return;
    }
    Encoder counter;
    message.encode_fields(counter);
    raw_varint(counter.count());
    // A counting pass needs only the nested count; encoding the message again here would make
    // counting exponential in the nesting depth.
    if (out_ == nullptr && cursor_ == nullptr) {
      count_ += counter.count();
    } else {
      message.encode_fields(*this);
    }
  }

 private:
  template <typename M, typename Allocator>
  friend std::size_t encode_append(const M& message, std::vector<std::uint8_t, Allocator>& out);

  /// The two-pass form: counting with `lengths` records them, writing at `cursor` reads them.
  Encoder(std::vector<std::size_t>* lengths, std::uint8_t* cursor)
      : cursor_(cursor), lengths_(lengths) {}

  template <typename M>
  void put_message_with_lengths(const M& message) {
    if (cursor_ == nullptr) {
      const std::size_t slot = lengths_->size();
      lengths_->push_back(0);
      const std::size_t before = count_;
      message.encode_fields(*this);
      const std::size_t length = count_ - before;
      (*lengths_)[slot] = length;
      count_ += varint_len(length);
      return;
    }
    raw_varint((*lengths_)[next_length_++]);
    message.encode_fields(*this);
  }

  /// The vector-appending form of raw_varint.
  void append_varint(std::uint64_t value);

  template <typename T, typename ToVarint>
  void put_packed(std::uint32_t tag, std::span<const T> values, ToVarint to_varint) {
    if (values.empty()) return;
    std::size_t length = 0;
    for (const T& v : values) length += varint_len(to_varint(v));
    key(tag, WireType::LengthDelimited);
    raw_varint(length);
    if (cursor_ == nullptr && out_ == nullptr) {
      count_ += length;
      return;
    }
    for (const T& v : values) raw_varint(to_varint(v));
  }

  std::vector<std::uint8_t>* out_ = nullptr;
  std::uint8_t* cursor_ = nullptr;  ///< writing into a buffer already at its final size
  std::size_t count_ = 0;
  std::vector<std::size_t>* lengths_ = nullptr;  ///< nested lengths, in the order met
  std::size_t next_length_ = 0;
};

/// Reads fields from one buffer. The buffer must outlive the decoder.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  /// Over bytes that `owner` keeps alive: shared_bytes() then shares them instead of copying.
  Decoder(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner)
      : bytes_(bytes), owner_(std::move(owner)) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  [[nodiscard]] DecodeResult<std::uint64_t> varint();
  /// A key: (field number, wire type).
  [[nodiscard]] DecodeResult<std::pair<std::uint32_t, WireType>> key();

  [[nodiscard]] DecodeResult<std::uint64_t> uint64(WireType wire);
  [[nodiscard]] DecodeResult<std::int64_t> int64(WireType wire);
  /// Keeps the low 32 bits.
  [[nodiscard]] DecodeResult<std::int32_t> int32(WireType wire);
  [[nodiscard]] DecodeResult<std::uint32_t> uint32(WireType wire);
  [[nodiscard]] DecodeResult<bool> boolean(WireType wire);
  [[nodiscard]] DecodeResult<std::string> string(WireType wire);
  [[nodiscard]] DecodeResult<std::vector<std::uint8_t>> bytes(WireType wire);
  /// A bytes field that shares the decoder's buffer when it has an owner, else a copy.
  [[nodiscard]] DecodeResult<SharedBytes> shared_bytes(WireType wire);
  /// Appends one entry (varint) or a packed run (length-delimited).
  [[nodiscard]] DecodeResult<void> repeated_int32(WireType wire, std::vector<std::int32_t>& out);
  [[nodiscard]] DecodeResult<void> repeated_uint64(WireType wire, std::vector<std::uint64_t>& out);
  /// uint32 entries keep the low 32 bits of each varint.
  [[nodiscard]] DecodeResult<void> repeated_uint32(WireType wire, std::vector<std::uint32_t>& out);
  /// A float (fixed32).
  [[nodiscard]] DecodeResult<float> float32(WireType wire);
  /// Appends one float (fixed32) or a packed run, whose length must be a multiple of 4.
  [[nodiscard]] DecodeResult<void> repeated_float(WireType wire, std::vector<float>& out);
  /// Merges one map entry into `map`; a repeated key keeps the last value.
  [[nodiscard]] DecodeResult<void> string_bytes_map_entry(
      WireType wire, std::map<std::string, std::vector<std::uint8_t>>& map);

  /// Merges a nested message into `message`.
  template <typename M>
  [[nodiscard]] DecodeResult<void> message(WireType wire, M& message) {
    if (auto ok = check_wire_type(wire, WireType::LengthDelimited); !ok) return ok;
    if (budget_ == 0) return std::unexpected(DecodeError("recursion limit reached"));
    auto limit = delimited_limit();
    if (!limit) return std::unexpected(std::move(limit).error());
    --budget_;
    auto merged = merge_until(message, *limit);
    ++budget_;
    return merged;
  }

  /// Decodes a message member of a oneof: a member other than the one held replaces it (the later
  /// member wins), the member already held is merged into.
  template <typename Member, typename... Members>
  [[nodiscard]] DecodeResult<void> oneof_message(WireType wire,
                                                 std::optional<std::variant<Members...>>& oneof) {
    if (!oneof || !std::holds_alternative<Member>(*oneof)) {
      oneof.emplace(std::in_place_type<Member>);
    }
    return message(wire, std::get<Member>(*oneof));
  }

  /// Merges fields into `message` until the end of the buffer.
  template <typename M>
  [[nodiscard]] DecodeResult<void> merge_all(M& message) {
    return merge_until(message, bytes_.size());
  }

  /// Skips a field of an unknown number.
  [[nodiscard]] DecodeResult<void> skip(std::uint32_t tag, WireType wire);

  [[nodiscard]] static DecodeResult<void> check_wire_type(WireType actual, WireType expected);

 private:
  template <typename M>
  DecodeResult<void> merge_until(M& message, std::size_t limit) {
    while (pos_ < limit) {
      auto k = key();
      if (!k) return std::unexpected(std::move(k).error());
      if (auto ok = message.merge_field(k->first, k->second, *this); !ok) return ok;
    }
    if (pos_ != limit) return std::unexpected(DecodeError("delimited length exceeded"));
    return {};
  }

  /// One value read by `read_one` when unpacked, or a packed run of varints each turned into T
  /// by `from_varint`.
  template <typename T, typename ReadOne, typename FromVarint>
  DecodeResult<void> repeated_varints(WireType wire, std::vector<T>& out, ReadOne read_one,
                                      FromVarint from_varint);

  /// A varint of at most ten bytes, read without bounds checks. Requires: ten bytes remain.
  std::optional<std::uint64_t> varint_unchecked();

  /// Reads a length and returns the position where the delimited data ends.
  DecodeResult<std::size_t> delimited_limit();
  DecodeResult<std::span<const std::uint8_t>> delimited(WireType wire);

  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
  std::size_t pos_ = 0;
  int budget_ = kRecursionLimit;
};

/// Adds the (message, field) pair to a failing result on its way out.
template <typename T>
DecodeResult<T> in_field(DecodeResult<T> result, std::string_view message, std::string_view field) {
  if (!result) result.error().push(message, field);
  return result;
}

/// Assigns a decoded scalar, or returns the error with its (message, field) pair.
#define VRELL_PROTO_READ(lhs, expr, message, field)               \
  do {                                                            \
    auto vrell_proto_tmp = (expr);                                \
    if (!vrell_proto_tmp) {                                       \
      vrell_proto_tmp.error().push(message, field);               \
      return std::unexpected(std::move(vrell_proto_tmp).error()); \
    }                                                             \
    lhs = std::move(*vrell_proto_tmp);                            \
  } while (false)

/// Runs a decoding step returning DecodeResult<void>, adding the (message, field) pair on error.
#define VRELL_PROTO_STEP(expr, message, field)      \
  do {                                              \
    auto vrell_proto_tmp = (expr);                  \
    if (!vrell_proto_tmp) {                         \
      vrell_proto_tmp.error().push(message, field); \
      return vrell_proto_tmp;                       \
    }                                               \
  } while (false)

/// A message type of this codec: default-constructible, with encode_fields and merge_field.
template <typename M>
concept WireMessage = std::default_initializable<M> &&
    requires(const M& message, M& target, Encoder& out, Decoder& in, std::uint32_t tag,
             WireType wire) {
  message.encode_fields(out);
  { target.merge_field(tag, wire, in) } -> std::same_as<DecodeResult<void>>;
};

/// The exact encoded length of a message.
template <typename M>
std::size_t encoded_len(const M& message) {
  Encoder counter;
  message.encode_fields(counter);
  return counter.count();
}

/// An allocator whose value-initialisation leaves bytes as they are: a ByteBuffer grows without a
/// zeroing pass, for buffers the encoder then overwrites whole (a large tensor is copied once).
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}  // NOLINT: rebinding
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ByteBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

/// Appends the encoding of a message to `out` (grown once, to its final size) and returns its
/// length. With a ByteBuffer the growth costs no zeroing.
template <typename M, typename Allocator>
std::size_t encode_append(const M& message, std::vector<std::uint8_t, Allocator>& out) {
  std::vector<std::size_t> lengths;
  Encoder counter(&lengths, nullptr);
  message.encode_fields(counter);
  const std::size_t length = counter.count();
  const std::size_t start = out.size();
  out.resize(start + length);
  Encoder writer(&lengths, out.data() + start);
  message.encode_fields(writer);
  return length;
}

/// The encoding of a message, in a buffer made at its final size.
template <typename M>
std::vector<std::uint8_t> encode(const M& message) {
  std::vector<std::uint8_t> out;
  encode_append(message, out);
  return out;
}

/// Decodes one message that fills `bytes` exactly. No partial message is returned.
template <typename M>
[[nodiscard]] DecodeResult<M> decode(std::span<const std::uint8_t> bytes) {
  M message{};
  Decoder decoder(bytes);
  if (auto ok = decoder.merge_all(message); !ok) return std::unexpected(std::move(ok).error());
  return message;
}

/// decode() over bytes that `owner` keeps alive; bytes fields read with shared_bytes share them.
template <typename M>
[[nodiscard]] DecodeResult<M> decode(std::span<const std::uint8_t> bytes,
                                     std::shared_ptr<const void> owner) {
  M message{};
  Decoder decoder(bytes, std::move(owner));
  if (auto ok = decoder.merge_all(message); !ok) return std::unexpected(std::move(ok).error());
  return message;
}

}  // namespace vrell_core::proto
