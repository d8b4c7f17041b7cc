/*
 * Rejects IVF_PQ builds that could not run, in four separate checks that share no state. Two look
 * only at the parameters, one at the column's type in the manifest, and one at the sub-vector
 * count against the column's dimension, which the caller can supply only once the type check has
 * passed. Within a check the first broken rule decides the error, so the order of the tests is
 * part of the behaviour.
 */
#include "vrell/index/vector/ivf/build_checks.hpp"

#include <arrow/type.h>
#include <fmt/format.h>

#include <string>

#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;

namespace {

bool is_float(const arrow::DataType& type) {
  return type.id() == arrow::Type::HALF_FLOAT || type.id() == arrow::Type::FLOAT ||
         type.id() == arrow::Type::DOUBLE;
}

}  // namespace

// Returns a copy of the schema's field, so the result does not depend on the manifest staying
// alive. A fixed-size list with the wrong item type names the item type in its error; any other
// column type names the whole type.
vrell_core::Result<vrell_core::datatypes::field::Field> sanity_check(
    const vrell::dataset::Dataset& dataset, std::string_view column) {
  const auto* field = dataset.manifest->schema.field(column);
  if (field == nullptr) {
    return std::unexpected(Error::io(fmt::format(
        "Building index: column {} does not exist in dataset: {}", column, dataset.debug())));
  }
  const auto type = field->data_type();
  if (type->id() == arrow::Type::FIXED_SIZE_LIST) {
    const auto& item = *static_cast<const arrow::FixedSizeListType&>(*type).value_type();
    if (is_float(item)) return *field;
    return std::unexpected(Error::index(
        "VectorIndex requires the column data type to be fixed size list of f16/f32/f64, got " +
        vrell_io::type_text(item)));
  }
  return std::unexpected(
      Error::index("VectorIndex requires the column data type to be fixed size list of "
                   "float32s, got " +
                   vrell_io::type_text(*type)));
}

// Supplying neither precomputed input passes at once. With shuffle buffers, a partitions file and
// centroids but no codebook, the missing codebook is reported, not the clash between the two
// inputs.
vrell_core::Result<void> sanity_check_params(const IvfBuildParams& ivf, const PQBuildParams& pq) {
  if (ivf.precomputed_partitons_file && !ivf.centroids) {
    return std::unexpected(
        Error::index("precomputed_partitions_file requires centroids to be set"));
  }
  if (!ivf.precomputed_shuffle_buffers) return {};
  if (!ivf.centroids || !pq.codebook) {
    return std::unexpected(
        Error::index("precomputed_shuffle_buffers requires centroids AND codebook to be set"));
  }
  if (ivf.precomputed_partitons_file) {
    return std::unexpected(Error::index(
        "precomputed_shuffle_buffers and precomputed_partitons_file are mutually exclusive"));
  }
  return {};
}

vrell_core::Result<void> check_build_values(const IvfBuildParams& ivf, const PQBuildParams& pq) {
  if (ivf.num_partitions == 0) {
    return std::unexpected(Error::invalid_input("num_partitions must be at least 1"));
  }
  // Iterations matter only when something is trained: zero is accepted if the centroids are
  // supplied, and likewise below for a supplied codebook.
  if (!ivf.centroids && ivf.max_iters == 0) {
    return std::unexpected(
        Error::invalid_input("IVF max_iters must be at least 1 to train centroids"));
  }
  // Widths are judged in two stages with different error kinds: 9 is invalid input here, while 4
  // passes this range test and is refused as not supported at the end.
  if (pq.num_bits < 1 || pq.num_bits > 8) {
    return std::unexpected(
        Error::invalid_input(fmt::format("num_bits must be between 1 and 8, got {}", pq.num_bits)));
  }
  if (pq.num_sub_vectors == 0) {
    return std::unexpected(Error::invalid_input("num_sub_vectors must be at least 1"));
  }
  if (!pq.codebook && pq.max_iters == 0) {
    return std::unexpected(
        Error::invalid_input("PQ max_iters must be at least 1 to train a codebook"));
  }
  if (pq.num_bits != vrell_index::vector::pq::kNumBits) {
    return std::unexpected(Error::not_supported(fmt::format(
        "num_bits {} is not supported, only {}", pq.num_bits, vrell_index::vector::pq::kNumBits)));
  }
  return {};
}

vrell_core::Result<void> check_dimension(const PQBuildParams& pq, std::size_t dimension) {
  // The zero test must stay on the left, since it keeps the remainder from dividing by zero.
  // Dimension 128 with 16 sub-vectors passes; 100 with 16 leaves 4 and is refused.
  if (pq.num_sub_vectors == 0 || dimension % pq.num_sub_vectors != 0) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "num_sub_vectors {} does not divide the dimension {}", pq.num_sub_vectors, dimension)));
  }
  return {};
}

}  // namespace vrell::index::vector::ivf
