/*
 * Creates UUIDs and converts them between 16 raw bytes, hyphenated hex text and the protobuf
 * message. Each conversion keeps the same byte order, so byte 0 is the first two hex digits of the
 * text. Both input paths check the length before filling the fixed array.
 */
#include "vrell_table/format/uuid.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>

namespace vrell_table::format::uuid {

namespace {

constexpr char kHex[] = "0123456789abcdef";
/// Where the hyphens of the text form stand.
constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};

// Returns -1 for a character that is not a hex digit, so callers can test the sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) {
  for (std::size_t h : kHyphens) {
    if (h == i) return true;
  }
  return false;
}

}  // namespace

vrell_core::Result<Uuid> Uuid::new_v4() {
  Bytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return std::unexpected(
        vrell_core::Error::io(std::string("failed to draw random bytes for a UUID: ") + text));
  }
  // Only the high nibble is replaced, so a random 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so 0xFF becomes 0xBF and the fourth text group starts with 8, 9, a
  // or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Reading `i + 1` stays in bounds: the groups between hyphens have even lengths, so the last
    // pair starts at 34. The 32 digits fill exactly 16 bytes.
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0 || is_hyphen_position(i + 1)) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before these bytes, which gives text offsets 8, 13, 18 and 23, the ones `parse`
    // expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

pb::Uuid Uuid::to_proto() const { return pb::Uuid{{bytes_.begin(), bytes_.end()}}; }

vrell_core::Result<Uuid> Uuid::from_proto(const pb::Uuid& message, vrell_core::Here loc) {
  // std::copy does not check its destination, so a longer message would write past `bytes`.
  if (message.uuid.size() != 16) {
    return std::unexpected(vrell_core::Error::io("Protobuf UUID is malformed", loc));
  }
  Bytes bytes{};
  std::copy(message.uuid.begin(), message.uuid.end(), bytes.begin());
  return Uuid(bytes);
}

}  // namespace vrell_table::format::uuid
