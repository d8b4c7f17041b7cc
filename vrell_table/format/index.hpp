#pragma once
// `vrell_table::format::index::Index`: the metadata record of one index of a table version (its
// id, the fields it covers, its name, the version it was built against and the fragments it
// covers), and its conversions to and from pb::IndexMetadata. An index and its later deltas
// share one name; each has its own id, which names the folder of its files.
//
// Thread-safety: plain values; copies are independent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_table/format/pb.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell_table::format::index {

using vrell_core::Result;
using vrell_core::utils::roaring::Bitmap;

struct Index {
  uuid::Uuid uuid;
  std::vector<std::int32_t> fields;  ///< the first is the indexed column
  std::string name;
  std::uint64_t dataset_version = 0;
  std::optional<Bitmap> fragment_bitmap;  ///< absent: not recorded

  /// Always sets `uuid`; the bitmap in the portable roaring format, or empty bytes when absent.
  pb::IndexMetadata to_proto() const;
  /// In this order: the bitmap (non-empty bytes must be exactly one portable bitmap: IO with the
  /// bitmap reader's text), then IO "uuid field does not exist in Index metadata", then IO
  /// "Protobuf UUID is malformed" for other than 16 bytes.
  [[nodiscard]] static Result<Index> from_proto(const pb::IndexMetadata& message);

  /// `Index { uuid: 67e55044-..., fields: [0], name: "vec_idx", dataset_version: 3,
  /// fragment_bitmap: Some({0, 1}) }`.
  std::string debug() const;
  bool operator==(const Index& other) const;
};

}  // namespace vrell_table::format::index
