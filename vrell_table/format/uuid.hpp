#pragma once
// `vrell_table::format::uuid::Uuid`: a 128-bit identifier of indexes, transactions and temporary
// file names. New ones are random (version 4, RFC 4122 variant) from OpenSSL's generator; the
// text form is the 36-character hyphenated lower-case one ("8-4-4-4-12" hexadecimal digits), and
// the bytes are kept in that text's order (the standard byte order of the protobuf form).
//
// Thread-safety: a plain value; new_v4 may be called from any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrell_core/result.hpp"
#include "vrell_table/format/pb.hpp"

namespace vrell_table::format::uuid {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  /// The nil UUID (all zero).
  Uuid() = default;
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  /// A random version-4 UUID. Errors: IO when the system's random generator cannot give bytes.
  [[nodiscard]] static vrell_core::Result<Uuid> new_v4();
  /// The hyphenated text form, in either case; none for any other text.
  static std::optional<Uuid> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  /// "67e55044-10b1-426f-9247-bb680e5fe0c8".
  std::string to_string() const;
  /// The version number of the layout (4 for new_v4's).
  int version() const { return bytes_[6] >> 4; }

  /// The 16 bytes as the protobuf form.
  pb::Uuid to_proto() const;
  /// Errors: IO "Protobuf UUID is malformed" unless the message holds exactly 16 bytes.
  [[nodiscard]] static vrell_core::Result<Uuid> from_proto(
      const pb::Uuid& message, vrell_core::Here loc = vrell_core::Here::current());

  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace vrell_table::format::uuid
