#pragma once
// The closing part of an IVF_PQ "index.idx" (layout: vrell_index/ivf_pq_file.hpp): after the
// partition region, the framed `vrell_index::pb::Index` message describing the index, then the
// 16-byte footer (the message's position, major 0, minor 1, "VREL"). Every writer of such a file
// (the build, the append of new rows, the remapping) writes its partitions and then calls
// `write_index_file` with the finished `IvfPQIndexMetadata`; readers get the message back with
// `read_index_file`.
//
// Message: name, columns = [column], dataset_version, index_type 0, and a VectorIndex of
// spec_version 1, the dimension, the stages (the transforms, then Ivf, then Pq) and the metric
// type's number (0 L2, 1 Cosine, 2 Dot).
//
// Thread-safety: pure functions; a writer is used by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_io/traits.hpp"

namespace vrell::index::vector::ivf {

/// What a finished IVF_PQ file describes.
struct IvfPQIndexMetadata {
  std::string name;
  std::string column;
  std::uint32_t dimension = 0;
  std::uint64_t dataset_version = 0;
  DistanceType metric_type = DistanceType::L2;
  /// The model whose offsets and lengths the partition writer filled.
  Ivf ivf;
  /// The quantiser that produced the codes (L2 for a Cosine index).
  vrell_index::vector::pq::ProductQuantizerPtr pq;
  /// Stages placed before the Ivf stage; the system writes none.
  std::vector<vrell_index::pb::Transform> transforms;

  /// The message closing the file. Errors: Ivf::to_proto's (IO "Ivf model has not been
  /// populated"); InvalidInput "IvfPQIndexMetadata: no quantizer"; the quantiser's conversion's.
  [[nodiscard]] Result<vrell_index::pb::Index> to_proto() const;
};

/// Writes, at the writer's position (the end of the partition region), the framed message and
/// the footer, then shuts the writer down. Errors: to_proto's; the writer's; IO for a failed
/// shutdown.
[[nodiscard]] Result<void> write_index_file(vrell_io::traits::Writer& writer,
                                            const IvfPQIndexMetadata& metadata);

/// The message of an IVF_PQ file and its position (where the partition region ends), read from
/// the file's end. Errors: vrell_index::index_file::open_index_proto's (a footer of another
/// version, a position or length past the end, an undecodable message, the reader's).
[[nodiscard]] Result<vrell_index::index_file::IndexProto> read_index_file(
    const vrell_io::traits::Reader& reader);

}  // namespace vrell::index::vector::ivf
