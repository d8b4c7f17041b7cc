#pragma once
// `vrell_index::index_file`: where index files lie and how an opener tells them apart.
//
// Every index of a dataset has a directory of its own: the dataset's base, "_indices", then the
// index's UUID in hyphenated text. It holds exactly the index's files: "index.idx" (an IVF_PQ
// index, or the main file of an IVF_HNSW index, with "auxiliary.idx" beside it),
// "page_lookup.vrell" and "page_data.vrell" (a B-tree), or "data.vrell" (a flat page written on
// its own).
//
// An "index.idx" ends with the 16-byte footer: a u64 position, i16 major, i16 minor, "VREL" (the
// magic is not compared). Versions 0.0 and 0.1 are the IVF_PQ layout (vrell_index/ivf_pq_file.hpp:
// partitions, then the framed pb::Index descriptor at the footer's position); 0.2 is a
// self-describing data file; anything else is refused.
//
// Opening reads the last block once (the store's block size, or the whole file when it is
// smaller); the versions and the descriptor's position come from it. A descriptor that starts
// inside that block is taken from it without a further read. One that starts before it needs at
// most two more reads: the length field with what follows, up to 4096 bytes and never into the
// block; then, when the descriptor goes on beyond that read, either the block holds the rest
// (they are joined, a few kilobytes at most) or the whole descriptor is read in one more read, so
// a large one is never copied in memory. Every position and length is checked against the file
// before anything is allocated or read.
//
// Thread-safety: pure functions; the reader is only read.

#include <arrow/buffer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vrell_core/result.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/traits.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell_index::index_file {

inline constexpr std::string_view kIndicesDir = "_indices";
inline constexpr std::string_view kIndexFile = "index.idx";
inline constexpr std::string_view kAuxiliaryFile = "auxiliary.idx";
inline constexpr std::string_view kPageLookupFile = "page_lookup.vrell";
inline constexpr std::string_view kPageDataFile = "page_data.vrell";
inline constexpr std::string_view kFlatPageFile = "data.vrell";

/// The bytes of a framed read before the rest is fetched.
inline constexpr std::uint64_t kFirstReadBytes = 4096;

/// base / "_indices" / uuid.
vrell_io::client::Path index_dir(const vrell_io::client::Path& dataset_base,
                                 const vrell_table::format::uuid::Uuid& uuid);

/// The two kinds of "index.idx".
enum class Version {
  kIvfPq,     ///< 0.0 or 0.1: partitions, then a framed pb::Index
  kDataFile,  ///< 0.2: a self-describing data file
};

/// The end of a file as read once: its last block and the file's size.
struct Tail {
  std::shared_ptr<arrow::Buffer> block;
  std::uint64_t file_size = 0;
  /// The file as error texts name it (the reader's display_path).
  std::string shown;

  /// The file position of the block's first byte.
  std::uint64_t block_start() const {
    return file_size - static_cast<std::uint64_t>(block->size());
  }
};

/// Reads the last min(size, block size) bytes (at least 16 when the file has them). Errors: the
/// reader's.
[[nodiscard]] vrell_core::Result<Tail> read_tail(const vrell_io::traits::Reader& reader);

/// The kind named by the footer. Errors: IO for a file shorter than the footer; Index
/// "unsupported index version (maybe need to upgrade your vrell version): <shown> is damaged or
/// of a version this reader does not know (its footer says version <major>.<minor>)".
[[nodiscard]] vrell_core::Result<Version> version_of(const Tail& tail);

/// A decoded descriptor and the position of its frame, where an IVF_PQ file's partition region
/// ends.
struct IndexProto {
  pb::Index index;
  std::uint64_t position = 0;
};

/// The descriptor of an IVF_PQ "index.idx" whose tail was read. Errors: IO "file size is too
/// small" for a position past the end, IO for a length past the end; the decode error as IO
/// "failed to decode Protobuf message: ..."; the reader's.
[[nodiscard]] vrell_core::Result<IndexProto> open_index_proto(
    const vrell_io::traits::Reader& reader, const Tail& tail);

/// read_tail, version_of, then the descriptor. Errors: theirs; Index "the index file is a
/// self-describing data file (version 0.2) without an index descriptor" (such a file is opened
/// with the self-describing data-file reader instead).
[[nodiscard]] vrell_core::Result<IndexProto> open_index_proto(
    const vrell_io::traits::Reader& reader);

}  // namespace vrell_index::index_file
