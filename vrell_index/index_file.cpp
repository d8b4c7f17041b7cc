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

/// Bytes of the file held in memory, each piece at its file position.
class Pieces {
 public:
  void add(std::uint64_t start, std::shared_ptr<arrow::Buffer> bytes) {
    pieces_.push_back({start, std::move(bytes)});
  }
  /// Copies file bytes [from, to) into `out`. Requires: the pieces cover the range.
  void copy(std::uint64_t from, std::uint64_t to, std::uint8_t* out) const {
    for (const auto& [start, bytes] : pieces_) {
      const std::uint64_t end = start + static_cast<std::uint64_t>(bytes->size());
      const std::uint64_t lo = std::max(from, start);
      const std::uint64_t hi = std::min(to, end);
      if (lo < hi) std::memcpy(out + (lo - from), bytes->data() + (lo - start), hi - lo);
    }
  }

 private:
  std::vector<std::pair<std::uint64_t, std::shared_ptr<arrow::Buffer>>> pieces_;
};

/// The payload of the frame at `position`, which lies before the tail's block: the length field
/// with up to kFirstReadBytes after it (stopping at the block), then the rest before the block in
/// one more read; the block supplies the part inside it.
Result<std::shared_ptr<arrow::Buffer>> payload_before_block(const vrell_io::traits::Reader& reader,
                                                            const Tail& tail,
                                                            std::uint64_t position) {
  const std::uint64_t size = tail.file_size;
  const std::uint64_t block_start = tail.block_start();
  Pieces pieces;
  pieces.add(block_start, tail.block);
  const std::uint64_t first_end = std::min(position + kFirstReadBytes, block_start);
  VRELL_ASSIGN_OR_RETURN(auto first, reader.get_range(position, first_end));
  pieces.add(position, std::move(first));
  if (size - position < 4) {
    return std::unexpected(Error::io(
        fmt::format("file size is too small: no message length at position {} of a {}-byte file",
                    position, size)));
  }
  std::uint8_t length_field[4];
  pieces.copy(position, position + 4, length_field);
  const std::uint64_t length =
      std::uint64_t{length_field[0]} | std::uint64_t{length_field[1]} << 8 |
      std::uint64_t{length_field[2]} << 16 | std::uint64_t{length_field[3]} << 24;
  // Checked against the file before the rest is read or allocated.
  if (length > size - position - 4) {
    return std::unexpected(Error::io(fmt::format(
        "file size is too small: message of {} bytes at position {} runs past the end of the "
        "{}-byte file",
        length, position, size)));
  }
  const std::uint64_t end = position + 4 + length;
  if (const std::uint64_t rest_end = std::min(end, block_start); first_end < rest_end) {
    VRELL_ASSIGN_OR_RETURN(auto rest, reader.get_range(first_end, rest_end));
    pieces.add(first_end, std::move(rest));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> payload,
                               arrow::AllocateBuffer(static_cast<std::int64_t>(length)));
  pieces.copy(position + 4, end, payload->mutable_data());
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
  return Tail{std::move(bytes), size};
}

Result<Version> version_of(const Tail& tail) {
  const auto bytes = span_of(*tail.block);
  // The position is read too, so that a file shorter than the footer fails here.
  VRELL_TRY(vrell_io::utils::read_metadata_offset(bytes));
  VRELL_ASSIGN_OR_RETURN(const auto version, vrell_io::utils::read_version(bytes));
  if (version.first == 0 && (version.second == 0 || version.second == 1)) return Version::kIvfPq;
  if (version.first == 0 && version.second == 2) return Version::kDataFile;
  return std::unexpected(
      Error::index("unsupported index version (maybe need to upgrade your vrell version)"));
}

Result<IndexProto> open_index_proto(const vrell_io::traits::Reader& reader, const Tail& tail) {
  const auto block = span_of(*tail.block);
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position,
                         vrell_io::utils::read_metadata_offset(block));
  if (position > tail.file_size) return std::unexpected(Error::io("file size is too small"));
  pb::Index index;
  if (position >= tail.block_start()) {
    VRELL_ASSIGN_OR_RETURN(index, vrell_io::utils::read_message_from_buf<pb::Index>(
                                      block.subspan(position - tail.block_start())));
  } else {
    VRELL_ASSIGN_OR_RETURN(const auto payload, payload_before_block(reader, tail, position));
    VRELL_ASSIGN_OR_RETURN(index, vrell_io::utils::decode_message<pb::Index>(span_of(*payload)));
  }
  return IndexProto{std::move(index), position};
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
