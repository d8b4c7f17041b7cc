#pragma once
// `vrell_io::utils`: reading the framing of engine files (the 16-byte footer and length-prefixed
// messages of the engine's wire codec, written by vrell_io::traits) and reading whole pages of
// the plain and binary encodings.
//
// A message that does not decode is an IO error "failed to decode Protobuf message: " followed
// by the codec's chain of (message.field) pairs, innermost first, and its description; it is
// raised at the caller's line.
//
// Every length and position read from a file is checked against the bytes at hand or the
// object's size before anything is allocated or read, so a damaged file gives an IO error.
//
// Thread-safety: pure functions; the readers are only read.

#include <arrow/array.h>
#include <arrow/buffer.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vrell_core/proto/wire.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/read_batch_params.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::utils {

using vrell_core::Result;

/// The last min(size, block size) bytes of the file.
[[nodiscard]] Result<std::shared_ptr<arrow::Buffer>> read_last_block(const traits::Reader& reader);

/// The footer's position field from a buffer that ends where the file ends. Errors: IO "does not
/// have sufficient data, len: <n>, bytes: b\"...\"" for fewer than 16 bytes.
[[nodiscard]] Result<std::uint64_t> read_metadata_offset(std::span<const std::uint8_t> bytes);

/// (major, minor) from such a buffer. Errors: as read_metadata_offset, for fewer than 8 bytes.
[[nodiscard]] Result<std::pair<std::int16_t, std::int16_t>> read_version(
    std::span<const std::uint8_t> bytes);

/// The encoded bytes of the framed message at `position`: one read of up to 4096 bytes, and one
/// more for the rest of a longer message. Errors: IO "file size is too small" for a position past
/// the end; IO when the length field or the message runs past the end of the file.
[[nodiscard]] Result<std::shared_ptr<arrow::Buffer>> read_message_bytes(
    const traits::Reader& reader, std::uint64_t position);

/// The encoded bytes of the framed message at the start of `bytes`; later bytes are ignored.
/// Errors: IO for a buffer shorter than its length field or than the length it announces.
[[nodiscard]] Result<std::span<const std::uint8_t>> framed_payload(
    std::span<const std::uint8_t> bytes);

/// Decodes `payload`, which holds exactly one message. Errors: IO "failed to decode Protobuf
/// message: <chain>: <description>".
template <vrell_core::proto::WireMessage M>
[[nodiscard]] Result<M> decode_message(std::span<const std::uint8_t> payload,
                                       vrell_core::Here loc = vrell_core::Here::current()) {
  auto message = vrell_core::proto::decode<M>(payload);
  if (!message) {
    return std::unexpected(vrell_core::Error::from_protobuf_decode(message.error().detail(), loc));
  }
  return std::move(*message);
}

/// The framed message at `position`. Errors: read_message_bytes's; decode_message's.
template <vrell_core::proto::WireMessage M>
[[nodiscard]] Result<M> read_message(const traits::Reader& reader, std::uint64_t position,
                                     vrell_core::Here loc = vrell_core::Here::current()) {
  VRELL_ASSIGN_OR_RETURN(const auto payload, read_message_bytes(reader, position));
  return decode_message<M>({payload->data(), static_cast<std::size_t>(payload->size())}, loc);
}

/// The framed message at the start of `bytes`. Errors: framed_payload's; decode_message's.
template <vrell_core::proto::WireMessage M>
[[nodiscard]] Result<M> read_message_from_buf(std::span<const std::uint8_t> bytes,
                                              vrell_core::Here loc = vrell_core::Here::current()) {
  VRELL_ASSIGN_OR_RETURN(const auto payload, framed_payload(bytes));
  return decode_message<M>(payload, loc);
}

/// read_message_from_buf, then T::from_proto.
template <traits::ProtoStruct T>
[[nodiscard]] Result<T> read_struct_from_buf(std::span<const std::uint8_t> bytes,
                                             vrell_core::Here loc = vrell_core::Here::current()) {
  VRELL_ASSIGN_OR_RETURN(auto message, read_message_from_buf<typename T::Proto>(bytes, loc));
  return T::from_proto(std::move(message));
}

/// read_message, then T::from_proto.
template <traits::ProtoStruct T>
[[nodiscard]] Result<T> read_struct(const traits::Reader& reader, std::uint64_t position,
                                    vrell_core::Here loc = vrell_core::Here::current()) {
  VRELL_ASSIGN_OR_RETURN(auto message, read_message<typename T::Proto>(reader, position, loc));
  return T::from_proto(std::move(message));
}

/// `b"..."`: printable ASCII as itself (quote and backslash escaped), \n \r \t \0, else \xNN.
std::string render_byte_string(std::span<const std::uint8_t> bytes);

/// The selected rows of a plain page of a fixed-stride type. Errors: Schema "<type> is not a
/// fixed stride type" before any read; the plain decoder's errors.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> read_fixed_stride_array(
    const traits::Reader& reader, const std::shared_ptr<arrow::DataType>& data_type,
    std::uint64_t position, std::uint64_t length, const ReadBatchParams& params);

/// The selected rows of a binary page of a Utf8, LargeUtf8, Binary or LargeBinary field. Errors:
/// IO "Unsupported binary type: <type>"; the binary decoder's errors.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> read_binary_array(
    const traits::Reader& reader, const std::shared_ptr<arrow::DataType>& data_type, bool nullable,
    std::uint64_t position, std::uint64_t length, const ReadBatchParams& params);

}  // namespace vrell_io::utils
