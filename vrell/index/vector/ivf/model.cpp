/*
 * Converts the IVF model between its stored message and its in-memory form, and finds the
 * centroids nearest to a query. Reading accepts centroids as a tensor or as a flat float list,
 * while writing produces the tensor alone. The partition count comes from the centroid array and
 * not from the offsets, so a model still being filled reports its final count early, and to_proto
 * refuses it until the offsets have caught up.
 */
#include "vrell/index/vector/ivf/model.hpp"

#include <arrow/array/builder_primitive.h>
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;

namespace {

constexpr const char* kTarget = "vrell::index::vector::ivf";

// The older form: a flat list of 32-bit floats, `partitions` centroids of equal width.
Result<std::shared_ptr<arrow::FixedSizeListArray>> legacy_centroids(
    const std::vector<float>& values, std::size_t partitions) {
  // Must come before the division below, which would otherwise divide by zero.
  if (partitions == 0) {
    return std::unexpected(Error::index(
        fmt::format("Ivf: the centroid list of {} values has no partition lengths to divide it by",
                    values.size())));
  }
  const std::size_t width = values.size() / partitions;
  // The product catches a remainder: 10 values for 4 partitions give width 2, and 2 * 4 is 8, not
  // 10. The zero test catches an empty list, where 0 * 4 does equal the size.
  if (width * partitions != values.size() || width == 0) {
    return std::unexpected(Error::arrow(
        fmt::format("Invalid argument error: {} centroid values do not make {} lists of {} values",
                    values.size(), partitions, width)));
  }
  arrow::FloatBuilder builder;
  VRELL_ARROW_TRY(builder.AppendValues(values));
  std::shared_ptr<arrow::Array> flat;
  VRELL_ARROW_TRY(builder.Finish(&flat));
  VRELL_ARROW_ASSIGN_OR_RETURN(
      auto lists, arrow::FixedSizeListArray::FromArrays(flat, static_cast<std::int32_t>(width)));
  return std::static_pointer_cast<arrow::FixedSizeListArray>(lists);
}

}  // namespace

std::size_t Ivf::num_partitions() const {
  return centroids ? static_cast<std::size_t>(centroids->length()) : 0;
}

std::size_t Ivf::dimension() const {
  return centroids ? static_cast<std::size_t>(centroids->value_length()) : 0;
}

Result<Ivf> Ivf::from_proto(const vrell_index::pb::Ivf& message) {
  Ivf out;
  // When a message carries both forms, the tensor wins and the flat list is ignored.
  if (message.centroids_tensor) {
    ZORV_DEBUG(kTarget, "Ivf: loading IVF centroids from index format v2");
    VRELL_ASSIGN_OR_RETURN(out.centroids,
                           vrell_index::pb::fixed_size_list_from(*message.centroids_tensor));
  } else {
    ZORV_DEBUG(kTarget, "Ivf: loading IVF centroids from index format v1");
    VRELL_ASSIGN_OR_RETURN(out.centroids,
                           legacy_centroids(message.centroids, message.lengths.size()));
  }
  out.offsets = message.offsets;
  out.lengths = message.lengths;
  // Running sums stand in for absent offsets: lengths {3, 0, 5} give offsets {0, 3, 3}, the empty
  // partition sharing its start with the next. The sum is 64 bits wide, so many 32-bit lengths can
  // be added without wrapping.
  if (out.offsets.empty() && !out.lengths.empty()) {
    out.offsets.reserve(out.lengths.size());
    std::uint64_t next = 0;
    for (const std::uint32_t length : out.lengths) {
      out.offsets.push_back(next);
      next += length;
    }
  }
  return out;
}

Result<vrell_index::pb::Ivf> Ivf::to_proto() const {
  if (!centroids || offsets.size() != num_partitions()) {
    return std::unexpected(Error::io("Ivf model has not been populated"));
  }
  vrell_index::pb::Ivf message;
  message.offsets = offsets;
  message.lengths = lengths;
  VRELL_ASSIGN_OR_RETURN(message.centroids_tensor, vrell_index::pb::tensor_from(*centroids));
  return message;
}

Result<std::shared_ptr<arrow::UInt32Array>> Ivf::find_partitions(const arrow::Array& query,
                                                                 std::size_t nprobes,
                                                                 DistanceType distance) const {
  if (!centroids) return std::unexpected(Error::index("Ivf: the model has no centroids"));
  const auto width = static_cast<std::int64_t>(dimension());
  // values() ignores any slicing of the list array, so the offset is applied by hand. With width
  // 4, a slice of 3 centroids starting at the third covers values 8 to 19.
  auto values =
      centroids->values()->Slice(centroids->offset() * width, centroids->length() * width);
  VRELL_ASSIGN_OR_RETURN(auto model,
                         vrell_index::vector::ivf::new_ivf(values, dimension(), distance, {}));
  return model->find_partitions(query, nprobes);
}

bool Ivf::operator==(const Ivf& other) const {
  // Two absent arrays count as equal; two present ones are compared by content, so separately
  // loaded models can match.
  const bool same_centroids = (!centroids && !other.centroids) ||
                              (centroids && other.centroids && centroids->Equals(*other.centroids));
  return same_centroids && offsets == other.offsets && lengths == other.lengths;
}

}  // namespace vrell::index::vector::ivf
