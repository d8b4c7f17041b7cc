/*
 * Turns values into little-endian bytes and pushes them through a Writer. Frames and footers are
 * both sent by write_all, which hides partial writes from its callers.
 */
#include "vrell_io/traits.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace vrell_io::traits {

using vrell_core::Error;

namespace {

// Shifts an unsigned copy, so negative values keep their two's-complement bytes: the 32-bit value
// 300 becomes 2C 01 00 00. `out` must have room for sizeof(T) bytes.
template <typename T>
void put_le(std::uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

Result<void> write_all(Writer& writer, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    auto n = writer.write(data);
    if (!n) return std::unexpected(Error::io_from(n.error()));
    // Without this check a sink that accepts nothing would keep the loop running forever.
    if (*n == 0) return std::unexpected(Error::io("write zero"));
    data = data.subspan(*n);
  }
  return {};
}

namespace framing_internal {

Result<void> set_length(std::span<std::uint8_t> frame, std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::io("protobuf message of " + std::to_string(length) +
                                     " bytes does not fit a 32-bit length"));
  }
  // Overwrites the first four bytes, so the frame must already reserve them.
  put_le(frame.data(), static_cast<std::uint32_t>(length));
  return {};
}

Result<std::uint64_t> put_frame(Writer& writer, std::span<const std::uint8_t> frame) {
  // Asked before writing, since afterwards the writer stands behind the frame.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer.tell());
  VRELL_TRY(write_all(writer, frame));
  return position;
}

}  // namespace framing_internal

Result<void> write_magics(Writer& writer, std::uint64_t position, std::int16_t major,
                          std::int16_t minor, std::string_view magic) {
  // With the 4-byte kMagic this makes 16 bytes, the tail size read_metadata_offset counts back
  // from the end.
  std::vector<std::uint8_t> footer(12 + magic.size());
  put_le(footer.data(), position);
  put_le(footer.data() + 8, major);
  put_le(footer.data() + 10, minor);
  std::memcpy(footer.data() + 12, magic.data(), magic.size());
  return write_all(writer, footer);
}

}  // namespace vrell_io::traits
