#pragma once
// The interfaces every loaded index and every set of build parameters implement:
// `vrell_index::Index` (scalar and vector indexes), its kind `IndexType`, and the marker
// `IndexParams`. The scalar-index interface on top of Index is in vrell_index/scalar.hpp.
//
// Slots, in order: Index: debug, as_any, as_index, statistics, index_type,
// calculate_included_frags; IndexParams: as_any.
//
// Lifetime: loaded indexes are held by std::shared_ptr (the index cache keeps them so) and never
// change once loaded; `as_index` needs that shared ownership.
// Thread-safety: every operation may be called from any thread at once.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_index/any_ref.hpp"

namespace vrell_index {

/// The kind of a loaded index. The values are fixed: 100, not 1, for Vector.
enum class IndexType : std::int32_t {
  Scalar = 0,    ///< answers ScalarQuery searches (B-tree, flat page index)
  Vector = 100,  ///< answers nearest-neighbour queries (IVF, PQ, HNSW)
};

class Index : public std::enable_shared_from_this<Index> {
 public:
  virtual ~Index() = default;

  /// The index's debug form, in struct notation.
  virtual std::string debug() const = 0;
  /// The concrete index, for a type test.
  virtual AnyRef as_any() const = 0;
  /// The same object as a shared Index (an upcast, no copy). Requires: the index is owned by a
  /// std::shared_ptr.
  std::shared_ptr<const Index> as_index() const { return shared_from_this(); }
  /// A JSON value describing the index; each index type defines its keys and their order, which
  /// the object keeps.
  [[nodiscard]] virtual vrell_core::Result<nlohmann::ordered_json> statistics() const = 0;
  virtual IndexType index_type() const = 0;
  /// The fragment ids (row id >> 32) of the rows the index holds. Errors: an index that cannot
  /// compute it answers an error.
  [[nodiscard]] virtual vrell_core::Result<vrell_core::utils::roaring::Bitmap>
  calculate_included_frags() const = 0;
};

/// The parameters handed to index creation; the creator casts them through as_any to the type it
/// expects (the scalar or the vector index parameters).
class IndexParams {
 public:
  virtual ~IndexParams() = default;
  virtual AnyRef as_any() const = 0;
};

}  // namespace vrell_index
