// What an IVF index reports about itself: its statistics and the fragments it covers.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell_linalg/element.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;

namespace {

// The cast is unchecked, so T must already be the element type of values; centroid_rows makes sure
// of that by choosing T from the array's own type.
template <vrell_linalg::FloatArrowType T>
nlohmann::ordered_json row_of(const arrow::Array& values) {
  using Ops = vrell_linalg::ElementOps<T>;
  const auto& typed = static_cast<const vrell_linalg::FloatArray<T>&>(values);
  nlohmann::ordered_json row = nlohmann::ordered_json::array();
  for (std::int64_t i = 0; i < typed.length(); ++i) {
    // Each element type ends up as a 32-bit float, so a Float64 centroid is rounded in the report.
    row.push_back(static_cast<float>(Ops::widen(typed.Value(i))));
  }
  return row;
}

// Every centroid as a list of 32-bit floats.
Result<nlohmann::ordered_json> centroid_rows(const arrow::FixedSizeListArray& centroids) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (std::int64_t p = 0; p < centroids.length(); ++p) {
    // A null centroid fails the whole report; skipping it would shift the later rows against their
    // partition numbers.
    if (centroids.IsNull(p)) return std::unexpected(Error::index("Invalid centroid"));
    const auto values = centroids.value_slice(p);
    VRELL_ASSIGN_OR_RETURN(
        auto row, vrell_linalg::visit_float_type(
                      *values->type(),
                      [&]<typename T>(T) -> Result<nlohmann::ordered_json> { return row_of<T>(*values); },
                      [&]() -> Result<nlohmann::ordered_json> {
                        return std::unexpected(Error::index(
                            "IVF centroids must be FixedSizeList of floating number, got: " +
                            values->type()->ToString()));
                      }));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result<nlohmann::ordered_json> IVFIndex::statistics() const {
  nlohmann::ordered_json partitions = nlohmann::ordered_json::array();
  // The inner braces are a key and its value, so each entry is an object: lengths {3, 0} give
  // [{"size":3},{"size":0}], and an empty partition still has its entry.
  for (const std::uint32_t length : ivf_.lengths) partitions.push_back({{"size", length}});
  VRELL_ASSIGN_OR_RETURN(auto centroids, centroid_rows(*ivf_.centroids));
  VRELL_ASSIGN_OR_RETURN(auto sub_index, sub_index_->statistics());
  // An ordered_json keeps keys in the order they are first assigned, so moving these assignments
  // changes the layout of the output.
  nlohmann::ordered_json out;
  out["index_type"] = "IVF";
  out["uuid"] = uuid_;
  out["uri"] = "/" + reader_->path().to_string();
  out["metric_type"] = std::string(vrell_linalg::distance::to_string(metric_type_));
  out["num_partitions"] = ivf_.num_partitions();
  out["sub_index"] = std::move(sub_index);
  out["partitions"] = std::move(partitions);
  out["centroids"] = std::move(centroids);
  return out;
}

// Loads the partitions one after another and joins their fragment sets, so the cost grows with the
// whole index. An index without partitions gives an empty bitmap.
Result<vrell_core::utils::roaring::Bitmap> IVFIndex::calculate_included_frags() const {
  vrell_core::utils::roaring::Bitmap out;
  for (std::size_t p = 0; p < ivf_.num_partitions(); ++p) {
    VRELL_ASSIGN_OR_RETURN(auto partition,
                           load_partition(static_cast<std::uint32_t>(p), /*write_cache=*/false));
    VRELL_ASSIGN_OR_RETURN(auto fragments, partition->calculate_included_frags());
    // This is a set union: a fragment with rows in several partitions is counted once.
    out |= fragments;
  }
  return out;
}

}  // namespace vrell::index::vector::ivf
