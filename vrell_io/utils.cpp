/*
 * Reads back the footers and framed messages that vrell_io::traits writes. The tail fetched by
 * read_last_block can be passed to read_metadata_offset and read_version, which count from its
 * end. read_message_bytes loads a frame from a position in the file, and framed_payload does the
 * same for bytes already in memory. Sizes are compared before bytes are touched, and a mismatch
 * becomes an IO error.
 */
#include "vrell_io/utils.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vrell_io::utils {

using vrell_core::Error;

namespace {

// Reads sizeof(T) bytes without checking, so callers test the length first. Each byte is widened
// before the shift, as shifting a plain int by 32 or more would be undefined.
template <typename T>
T get_le(const std::uint8_t* p) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v |=
        static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i));
  }
  return static_cast<T>(v);
}

// Prints the entire input, which stays short because callers come here with fewer than 16 bytes.
Error insufficient(std::span<const std::uint8_t> bytes) {
  return Error::io(fmt::format("does not have sufficient data, len: {}, bytes: {}", bytes.size(),
                               render_byte_string(bytes)));
}

// Size of the first read of a message. With the 4-byte length included, a payload of up to 4092
// bytes needs no second read.
constexpr std::uint64_t kMessageReadSize = 4096;

}  // namespace

std::string render_byte_string(std::span<const std::uint8_t> bytes) {
  std::string out = "b\"";
  for (std::uint8_t b : bytes) {
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // Printable ASCII is copied and other bytes become two hex digits: 41 00 FF is shown as
        // b"A\0\xff".
        if (b >= 0x20 && b <= 0x7e) {
          out.push_back(static_cast<char>(b));
        } else {
          out += fmt::format("\\x{:02x}", b);
        }
    }
  }
  out += "\"";
  return out;
}

Result<std::shared_ptr<arrow::Buffer>> read_last_block(const traits::Reader& reader) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t size, reader.size());
  const std::uint64_t block = reader.block_size();
  // A file smaller than one block is read whole; the plain subtraction would wrap around.
  const std::uint64_t start = size < block ? 0 : size - block;
  return reader.get_range(start, size);
}

Result<std::uint64_t> read_metadata_offset(std::span<const std::uint8_t> bytes) {
  // The last 16 bytes are the position (8), two version numbers (2 each) and a 4-byte magic. The
  // magic is not compared here.
  if (bytes.size() < 16) return std::unexpected(insufficient(bytes));
  return get_le<std::uint64_t>(bytes.data() + bytes.size() - 16);
}

Result<std::pair<std::int16_t, std::int16_t>> read_version(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return std::unexpected(insufficient(bytes));
  const std::uint8_t* p = bytes.data() + bytes.size() - 8;
  return std::pair{get_le<std::int16_t>(p), get_le<std::int16_t>(p + 2)};
}

Result<std::shared_ptr<arrow::Buffer>> read_message_bytes(const traits::Reader& reader,
                                                          std::uint64_t position) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t size, reader.size());
  // Must come first, since the unsigned subtractions below would wrap for a position past the end.
  if (position > size) return std::unexpected(Error::io("file size is too small"));
  if (size - position < 4) {
    return std::unexpected(Error::io(
        fmt::format("file size is too small: no message length at position {} of a {}-byte file",
                    position, size)));
  }
  const std::uint64_t first_end = position + std::min(kMessageReadSize, size - position);
  VRELL_ASSIGN_OR_RETURN(auto first, reader.get_range(position, first_end));
  if (first->size() < 4) return std::unexpected(Error::io("file size is too small"));
  // Held in 64 bits so that adding 4 to the largest 32-bit length cannot wrap.
  const std::uint64_t length = get_le<std::uint32_t>(first->data());
  // The announced length is checked against the file before the rest is read or allocated.
  if (length > size - position - 4) {
    return std::unexpected(Error::io(fmt::format(
        "file size is too small: message of {} bytes at position {} runs past the end of the "
        "{}-byte file",
        length, position, size)));
  }
  const std::uint64_t have = static_cast<std::uint64_t>(first->size());
  // The slice shares the first buffer's memory and keeps it alive, so nothing is copied.
  if (have >= length + 4) return arrow::SliceBuffer(first, 4, static_cast<std::int64_t>(length));
  // For a 5000-byte message at position 0, the first read holds 4092 payload bytes and this one
  // fetches [4096, 5004), the other 908.
  VRELL_ASSIGN_OR_RETURN(auto rest, reader.get_range(first_end, position + 4 + length));
  auto joined = arrow::AllocateBuffer(static_cast<std::int64_t>(length));
  if (!joined.ok()) return std::unexpected(Error::io(joined.status().ToString()));
  std::uint8_t* out = (*joined)->mutable_data();
  std::memcpy(out, first->data() + 4, have - 4);
  std::memcpy(out + (have - 4), rest->data(), static_cast<std::size_t>(rest->size()));
  return std::shared_ptr<arrow::Buffer>(std::move(*joined));
}

Result<std::span<const std::uint8_t>> framed_payload(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) {
    return std::unexpected(Error::io(
        fmt::format("buffer of {} bytes is too small for a message length", bytes.size())));
  }
  const std::uint64_t length = get_le<std::uint32_t>(bytes.data());
  if (length > bytes.size() - 4) {
    return std::unexpected(Error::io(fmt::format(
        "buffer of {} bytes is too small for a message of {} bytes", bytes.size(), length)));
  }
  // A view into the caller's bytes, which must outlive it. Anything behind the message is ignored.
  return bytes.subspan(4, length);
}

}  // namespace vrell_io::utils
