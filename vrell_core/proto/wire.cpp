/*
 * Reads and writes the Protobuf wire format over a byte buffer. Decoding goes key first: key()
 * yields a field number and wire type, which the caller hands to a typed reader or, for unknown
 * fields, to skip(). These advance the shared position pos_, so each must consume its field
 * exactly or the next key is read from the wrong byte. Failures come back as DecodeError values,
 * with pos_ left wherever reading stopped. budget_ limits how deeply skipped groups may nest.
 */
#include "vrell_core/proto/wire.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace vrell_core::proto {
namespace {

// Decodes each code point in full, since the range check after the loop needs its value: E2 82 AC
// gives 0x2, 0x82, then 0x20AC, which passes for three bytes. Empty input is valid.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::unexpected<DecodeError> fail(std::string description) {
  return std::unexpected(DecodeError(std::move(description)));
}

}  // namespace

std::string_view wire_type_name(WireType wire) {
  switch (wire) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "?";
}

void DecodeError::push(std::string_view message, std::string_view field) {
  stack_.emplace_back(std::string(message), std::string(field));
}

std::string DecodeError::detail() const {
  std::string out;
  // Pairs print in the order pushed: ("A", "x") then ("B", "y") put "A.x: B.y: " before the
  // description.
  for (const auto& [message, field] : stack_) out += fmt::format("{}.{}: ", message, field);
  out += description_;
  return out;
}

std::string DecodeError::to_string() const {
  return "failed to decode Protobuf message: " + detail();
}

// ---- Encoder ---------------------------------------------------------------------------------

void Encoder::append_varint(std::uint64_t value) {
  // Seven bits go out per byte, lowest first, with the high bit marking that more follow: 300
  // becomes AC 02. Zero still takes one byte, and count_ grows by one per byte written.
  while (value >= 0x80) {
    out_->push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
    ++count_;
  }
  out_->push_back(static_cast<std::uint8_t>(value));
  ++count_;
}

void Encoder::put_string_bytes_map(std::uint32_t tag,
                                   const std::map<std::string, std::vector<std::uint8_t>>& map) {
  for (const auto& [k, v] : map) {
    std::size_t len = 0;
    // The length goes out before the contents, so it must match what put_string and put_bytes
    // write. The 1 is the key byte, as tags 1 and 2 fit in one. Key "ab" with a three-byte value
    // gives 4 + 5 = 9; an empty part counts nothing.
    if (!k.empty()) len += 1 + varint_len(k.size()) + k.size();
    if (!v.empty()) len += 1 + varint_len(v.size()) + v.size();
    key(tag, WireType::LengthDelimited);
    raw_varint(len);
    put_string(1, k);
    put_bytes(2, v);
  }
}

// ---- Decoder ---------------------------------------------------------------------------------

DecodeResult<void> Decoder::check_wire_type(WireType actual, WireType expected) {
  if (actual == expected) return {};
  return fail(fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual),
                          wire_type_name(expected)));
}

// Reverses append_varint: AC 02 gives 44 + (2 << 7) = 300. Input that ends inside a varint fails
// just as one too large for 64 bits does.
DecodeResult<std::uint64_t> Decoder::varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= bytes_.size()) return fail("invalid varint");
    const std::uint8_t b = bytes_[pos_++];
    // The tenth byte holds only bit 63: anything above 1 does not fit 64 bits.
    if (i == 9 && b > 1) return fail("invalid varint");
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return fail("invalid varint");
}

DecodeResult<std::pair<std::uint32_t, WireType>> Decoder::key() {
  auto k = varint();
  if (!k) return std::unexpected(std::move(k).error());
  // A key is tag << 3 | wire type, so byte 10 means tag 1, wire type 2. The 32-bit cap keeps the
  // tag below 2^29, and refusing wire types above 5 keeps the final cast within the enum.
  if (*k > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("invalid key value: {}", *k));
  }
  const auto wire = static_cast<std::uint32_t>(*k & 7);
  if (wire > 5) return fail(fmt::format("invalid wire type value: {}", wire));
  const auto tag = static_cast<std::uint32_t>(*k >> 3);
  if (tag == 0) return fail("invalid tag value: 0");
  return std::pair{tag, static_cast<WireType>(wire)};
}

DecodeResult<std::uint64_t> Decoder::uint64(WireType wire) {
  if (auto ok = check_wire_type(wire, WireType::Varint); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  return varint();
}

DecodeResult<std::int64_t> Decoder::int64(WireType wire) {
  auto v = uint64(wire);
  if (!v) return std::unexpected(std::move(v).error());
  return static_cast<std::int64_t>(*v);
}

DecodeResult<std::int32_t> Decoder::int32(WireType wire) {
  auto v = uint64(wire);
  if (!v) return std::unexpected(std::move(v).error());
  // Keeps the low 32 bits, because a negative int32 travels sign-extended to 64 bits in ten bytes:
  // all ones becomes 0xFFFFFFFF, which is -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}

DecodeResult<std::uint32_t> Decoder::uint32(WireType wire) {
  auto v = uint64(wire);
  if (!v) return std::unexpected(std::move(v).error());
  return static_cast<std::uint32_t>(*v);
}

DecodeResult<bool> Decoder::boolean(WireType wire) {
  auto v = uint64(wire);
  if (!v) return std::unexpected(std::move(v).error());
  return *v != 0;
}

DecodeResult<std::size_t> Decoder::delimited_limit() {
  auto len = varint();
  if (!len) return std::unexpected(std::move(len).error());
  // Compared before the addition, so a huge length can neither wrap the position nor be narrowed.
  // The result is an absolute end position, and pos_ stays at the first payload byte.
  if (*len > remaining()) return fail("buffer underflow");
  return pos_ + static_cast<std::size_t>(*len);
}

DecodeResult<std::span<const std::uint8_t>> Decoder::delimited(WireType wire) {
  if (auto ok = check_wire_type(wire, WireType::LengthDelimited); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  auto limit = delimited_limit();
  if (!limit) return std::unexpected(std::move(limit).error());
  auto out = bytes_.subspan(pos_, *limit - pos_);
  pos_ = *limit;
  return out;
}

DecodeResult<std::string> Decoder::string(WireType wire) {
  auto raw = delimited(wire);
  if (!raw) return std::unexpected(std::move(raw).error());
  if (!valid_utf8(*raw)) return fail("invalid string value: data is not UTF-8 encoded");
  return std::string(reinterpret_cast<const char*>(raw->data()), raw->size());
}

DecodeResult<std::vector<std::uint8_t>> Decoder::bytes(WireType wire) {
  auto raw = delimited(wire);
  if (!raw) return std::unexpected(std::move(raw).error());
  return std::vector<std::uint8_t>(raw->begin(), raw->end());
}

template <typename T, typename ReadOne, typename FromVarint>
DecodeResult<void> Decoder::repeated_varints(WireType wire, std::vector<T>& out, ReadOne read_one,
                                             FromVarint from_varint) {
  // Accepts a packed run or a single unpacked element, whichever the wire type shows. Both append,
  // so a field split over several occurrences builds up in out; a failure leaves the entries
  // already added.
  if (wire != WireType::LengthDelimited) {
    auto v = read_one(wire);
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(*v);
    return {};
  }
  auto limit = delimited_limit();
  if (!limit) return std::unexpected(std::move(limit).error());
  // Every varint ends in one byte below 0x80, so those bytes count the run's entries.
  std::size_t ends = 0;
  for (std::size_t i = pos_; i < *limit; ++i) ends += bytes_[i] < 0x80 ? 1 : 0;
  out.reserve(out.size() + ends);
  while (pos_ < *limit) {
    // Ten bytes before the run's end hold any whole varint, so they are read unchecked.
    if (*limit - pos_ >= 10) {
      if (auto v = varint_unchecked()) {
        out.push_back(from_varint(*v));
        continue;
      }
      return fail("invalid varint");
    }
    auto v = varint();
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(from_varint(*v));
  }
  // varint() is bounded by the whole input, not by the run, so the last entry may read past the
  // limit: a run of length 1 holding 80, followed by 01, ends one byte too far.
  if (pos_ != *limit) return fail("delimited length exceeded");
  return {};
}

// Does no bounds check: the caller must make sure ten bytes remain from pos_. An empty result
// means the tenth byte overflowed 64 bits.
std::optional<std::uint64_t> Decoder::varint_unchecked() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t b = bytes_[pos_++];
    if (i == 9 && b > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

DecodeResult<void> Decoder::repeated_int32(WireType wire, std::vector<std::int32_t>& out) {
  return repeated_varints(
      wire, out, [this](WireType w) { return int32(w); },
      [](std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); });
}

DecodeResult<void> Decoder::repeated_uint64(WireType wire, std::vector<std::uint64_t>& out) {
  return repeated_varints(
      wire, out, [this](WireType w) { return uint64(w); }, [](std::uint64_t v) { return v; });
}

DecodeResult<void> Decoder::repeated_uint32(WireType wire, std::vector<std::uint32_t>& out) {
  return repeated_varints(
      wire, out, [this](WireType w) { return uint32(w); },
      [](std::uint64_t v) { return static_cast<std::uint32_t>(v); });
}

namespace {

struct MapEntry {
  std::string key;
  std::vector<std::uint8_t> value;

  // A repeated tag overwrites the earlier value, and an absent one leaves the member empty. Other
  // tags are skipped, so entries with extra fields still decode.
  DecodeResult<void> merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
    if (tag == 1) {
      auto k = in.string(wire);
      if (!k) return std::unexpected(std::move(k).error());
      key = std::move(*k);
      return {};
    }
    if (tag == 2) {
      auto v = in.bytes(wire);
      if (!v) return std::unexpected(std::move(v).error());
      value = std::move(*v);
      return {};
    }
    return in.skip(tag, wire);
  }
};

}  // namespace

DecodeResult<void> Decoder::string_bytes_map_entry(
    WireType wire, std::map<std::string, std::vector<std::uint8_t>>& map) {
  MapEntry entry;
  // Decoded into a local entry first, so a failure leaves the map untouched. A key already present
  // gets the later value.
  if (auto ok = message(wire, entry); !ok) return ok;
  map[std::move(entry.key)] = std::move(entry.value);
  return {};
}

// Expects the field's key to be already read; tag matters for groups alone, whose end key must
// carry the same number.
DecodeResult<void> Decoder::skip(std::uint32_t tag, WireType wire) {
  std::size_t len = 0;
  switch (wire) {
    case WireType::Varint: {
      auto v = varint();
      if (!v) return std::unexpected(std::move(v).error());
      return {};
    }
    case WireType::SixtyFourBit:
      len = 8;
      break;
    case WireType::ThirtyTwoBit:
      len = 4;
      break;
    case WireType::LengthDelimited: {
      auto n = varint();
      if (!n) return std::unexpected(std::move(n).error());
      if (*n > remaining()) return fail("buffer underflow");
      len = static_cast<std::size_t>(*n);
      break;
    }
    case WireType::StartGroup:
      // A group is one nesting level, like a nested message; its scalar members are not.
      if (budget_ == 0) return fail("recursion limit reached");
      for (;;) {
        auto k = key();
        if (!k) return std::unexpected(std::move(k).error());
        if (k->second == WireType::EndGroup) {
          if (k->first != tag) return fail("unexpected end group tag");
          return {};
        }
        // Lowered around the recursion and restored even on failure. With budget_ at 1, a group's
        // members are skipped at 0: a varint passes, a group nested in it fails.
        --budget_;
        auto ok = skip(k->first, k->second);
        ++budget_;
        if (!ok) return ok;
      }
    case WireType::EndGroup:
      return fail("unexpected end group tag");
  }
  // Guards the fixed widths of 8 and 4 bytes, which have had no bounds check yet.
  if (len > remaining()) return fail("buffer underflow");
  pos_ += len;
  return {};
}

}  // namespace vrell_core::proto
