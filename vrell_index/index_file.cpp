#include "vrell_index/index_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vrell_arrow/status.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_index::index_file {

using vrell_core::Error;
using vrell_core::Result;

namespace {

constexpr std::uint64_t kFooterBytes = 16;

std::span<const std::uint8_t> span_of(const arrow::Buffer& buffer) {
  return {buffer.data(), static_cast<std::size_t>(buffer.size())};
}

Result<std::shared_ptr<arrow::Buffer>> exact_range(const vrell_io::traits::Reader& reader,
                                                   std::uint64_t start, std::uint64_t end) {
  VRELL_ASSIGN_OR_RETURN(auto bytes, reader.get_range(start, end));
  if (static_cast<std::uint64_t>(bytes->size()) != end - start) {
    return std::unexpected(
        Error::io(fmt::format("short read of bytes {}..{}: {} bytes", start, end, bytes->size())));
  }
  return bytes;
}

std::uint64_t length_field(const std::uint8_t* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24;
}

/// The payload of the frame at `position`, which starts before the tail's block. The first read
/// takes the length field and what follows, up to kFirstReadBytes, stopping at the block. A frame
/// that goes on into the block is joined from that read and the block (a few kilobytes at most);
/// one that goes on past the first read before the block is read again whole, from just after
/// its length field, so that a large descriptor is never copied in memory.
Result<std::shared_ptr<arrow::Buffer>> payload_before_block(const vrell_io::traits::Reader& reader,
                                                            const Tail& tail,
                                                            std::uint64_t position) {
  const std::uint64_t size = tail.file_size;
  const std::uint64_t block_start = tail.block_start();
  if (size - position < 4) {
    return std::unexpected(Error::io(
        fmt::format("file size is too small: no message length at position {} of a {}-byte file",
                    position, size)));
  }
  const std::uint64_t first_end = std::min(position + kFirstReadBytes, block_start);
  VRELL_ASSIGN_OR_RETURN(auto first, exact_range(reader, position, first_end));
  // The length field itself may run into the block when the frame starts just before it.
  std::uint8_t field[4];
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::uint64_t at = position + i;
    field[i] = at < first_end ? first->data()[i] : tail.block->data()[at - block_start];
  }
  const std::uint64_t length = length_field(field);
  // Checked against the file before the rest is read or allocated.
  if (length > size - position - 4) {
    return std::unexpected(Error::io(fmt::format(
        "file size is too small: message of {} bytes at position {} runs past the end of the "
        "{}-byte file",
        length, position, size)));
  }
  const std::uint64_t end = position + 4 + length;
  if (end <= first_end) {
    return arrow::SliceBuffer(first, 4, static_cast<std::int64_t>(length));
  }
  if (first_end < block_start) return exact_range(reader, position + 4, end);
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> payload,
                               arrow::AllocateBuffer(static_cast<std::int64_t>(length)));
  std::uint8_t* out = payload->mutable_data();
  const std::uint64_t from_first = first_end > position + 4 ? first_end - position - 4 : 0;
  if (from_first != 0) std::memcpy(out, first->data() + 4, from_first);
  const std::uint64_t block_from = std::max(position + 4, block_start) - block_start;
  std::memcpy(out + from_first, tail.block->data() + block_from, length - from_first);
  return payload;
}

}  // namespace

vrell_io::client::Path index_dir(const vrell_io::client::Path& dataset_base,
                                 const vrell_table::format::uuid::Uuid& uuid) {
  return dataset_base.known_child(kIndicesDir).known_child(uuid.to_string());
}

Result<Tail> read_tail(const vrell_io::traits::Reader& reader) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t size, reader.size());
  const std::uint64_t block = std::max(reader.block_size(), kFooterBytes);
  const std::uint64_t start = size < block ? 0 : size - block;
  VRELL_ASSIGN_OR_RETURN(auto bytes, reader.get_range(start, size));
  if (static_cast<std::uint64_t>(bytes->size()) != size - start) {
    return std::unexpected(Error::io(
        fmt::format("short read of the last {} bytes of a {}-byte file", size - start, size)));
  }
  return Tail{std::move(bytes), size, reader.display_path()};
}

Result<Version> version_of(const Tail& tail) {
  const auto bytes = span_of(*tail.block);
  // The position is read too, so that a file shorter than the footer fails here.
  VRELL_TRY(vrell_io::utils::read_metadata_offset(bytes));
  VRELL_ASSIGN_OR_RETURN(const auto version, vrell_io::utils::read_version(bytes));
  if (version.first == 0 && (version.second == 0 || version.second == 1)) return Version::kIvfPq;
  if (version.first == 0 && version.second == 2) return Version::kDataFile;
  // A flipped byte reads the same as a newer layout, so the text says both.
  return std::unexpected(Error::index(
      fmt::format("unsupported index version (maybe need to upgrade your vrell version): {} is "
                  "damaged or of a version this reader does not know (its footer says version "
                  "{}.{})",
                  tail.shown, version.first, version.second)));
}

Result<IndexProto> open_index_proto(const vrell_io::traits::Reader& reader, const Tail& tail) {
  const auto block = span_of(*tail.block);
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position,
                         vrell_io::utils::read_metadata_offset(block));
  if (position > tail.file_size) return std::unexpected(Error::io("file size is too small"));
  // The descriptor keeps the buffer it was read into: its tensors share it instead of copying.
  std::shared_ptr<arrow::Buffer> owner;
  std::span<const std::uint8_t> payload;
  if (position >= tail.block_start()) {
    owner = tail.block;
    VRELL_ASSIGN_OR_RETURN(
        payload, vrell_io::utils::framed_payload(block.subspan(position - tail.block_start())));
  } else {
    VRELL_ASSIGN_OR_RETURN(owner, payload_before_block(reader, tail, position));
    payload = span_of(*owner);
  }
  auto index = vrell_core::proto::decode<pb::Index>(payload, owner);
  if (!index) return std::unexpected(Error::from_protobuf_decode(index.error().detail()));
  return IndexProto{std::move(*index), position};
}

Result<IndexProto> open_index_proto(const vrell_io::traits::Reader& reader) {
  VRELL_ASSIGN_OR_RETURN(const Tail tail, read_tail(reader));
  VRELL_ASSIGN_OR_RETURN(const Version version, version_of(tail));
  if (version != Version::kIvfPq) {
    return std::unexpected(
        Error::index("the index file is a self-describing data file (version 0.2) without an index "
                     "descriptor"));
  }
  return open_index_proto(reader, tail);
}

}  // namespace vrell_index::index_file
