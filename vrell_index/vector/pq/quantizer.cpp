// Building a quantiser, its debug and list forms, and encoding.

#include "vrell_index/vector/pq/quantizer.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/pq/utils.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/kernels.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::pq {

namespace {

namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;
namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;
using vrell_core::Result;

// One value as the error texts print it: shortest round trip, whole numbers with ".0".
template <vrell_linalg::FloatArrowType T>
dt::Node value_node(vrell_linalg::Native<T> value) {
  // Widening first lets one pair of NaN and infinity tests serve all three float types.
  const double x = vrell_linalg::ElementOps<T>::widen(value);
  if (std::isnan(x)) return dt::leaf("NaN");
  if (std::isinf(x)) return dt::leaf(x < 0 ? "-inf" : "inf");
  // Narrower types are printed as float, since the widened double would show digits the value
  // never had: 0.1 as Float32 would come out as 0.10000000149011612.
  std::string text = std::same_as<T, arrow::DoubleType> ? fmt::format("{}", x)
                                                        : fmt::format("{}", static_cast<float>(x));
  // A text with neither a point nor an exponent gets the suffix: 3 becomes "3.0", while "1e+20"
  // stays as it is.
  return dt::leaf(text.find_first_of(".e") == std::string::npos ? text + ".0" : text);
}

// Lists only the sub-vector that got no code, not the whole row, so the text stays short for large
// dimensions.
template <vrell_linalg::FloatArrowType T>
Error unassignable(std::span<const vrell_linalg::Native<T>> sub_vector) {
  std::vector<dt::Node> items;
  items.reserve(sub_vector.size());
  for (const auto v : sub_vector) items.push_back(value_node<T>(v));
  return Error::index(
      "Failed to assign PQ code: it is likely that distance is NaN or Inf, sub-vector=" +
      dt::render(dt::list(std::move(items)), /*pretty=*/true));
}

// What one encoding task needs; the codebook is shared, not copied.
template <vrell_linalg::FloatArrowType T>
struct Encoder {
  using N = vrell_linalg::Native<T>;
  std::size_t num_sub_vectors;
  // Also the distance between row starts in the values, which can exceed num_sub_vectors times the
  // sub-vector width.
  std::size_t dimension;
  DistanceType metric_type;
  std::shared_ptr<vrell_linalg::FloatArray<T>> codebook;

  // Checks the item type and list size, then has codes_of do the work and wraps its bytes as one
  // list per row.
  Result<std::shared_ptr<arrow::FixedSizeListArray>> encode(
      const arrow::FixedSizeListArray& vectors) const;

  // Code bytes of every row, row after row.
  Result<std::vector<std::uint8_t>> codes_of(std::span<const N> values, std::size_t rows) const;
};

// Compares each sub-vector of each row with all 256 of its centroids and keeps the index of the
// smallest distance. Requires `values` to hold rows * dimension values, which encode ensures by
// checking the list size first.
template <vrell_linalg::FloatArrowType T>
Result<std::vector<std::uint8_t>> Encoder<T>::codes_of(std::span<const N> values,
                                                       std::size_t rows) const {
  const std::size_t width = dimension / num_sub_vectors;
  const std::span<const N> book(codebook->raw_values(),
                                static_cast<std::size_t>(codebook->length()));
  // The centroid blocks are the same for every row, so they are located once. They point into the
  // codebook, which the encoder's handle keeps alive.
  std::vector<std::span<const N>> blocks(num_sub_vectors);
  for (std::size_t i = 0; i < num_sub_vectors; ++i) {
    blocks[i] = utils::get_sub_vector_centroids<N>(book, dimension, kNumBits, num_sub_vectors, i);
  }
  std::vector<std::uint8_t> codes(rows * num_sub_vectors, 0);
  // Left uninitialised because either batch call fills all 256 slots before argmin reads them.
  std::array<float, kNumCentroids> distances;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < num_sub_vectors; ++i) {
      // Rows advance by the full dimension, sub-vectors by the width. With dimension 10 and 4
      // sub-vectors the width is 2, so row 3, sub-vector 2 starts at value 34, and the last two
      // values of each row are skipped.
      const auto sub = values.subspan(r * dimension + i * width, width);
      // Everything but Dot is measured by L2; Cosine cannot arrive here because try_new refuses
      // it. Both distances shrink as vectors get nearer, so one argmin serves both.
      if (metric_type == DistanceType::Dot) {
        vrell_linalg::distance::dot::dot_distance_batch<T>(sub, blocks[i], width)
            .collect_into(distances);
      } else {
        vrell_linalg::distance::l2::l2_distance_batch<T>(sub, blocks[i], width)
            .collect_into(distances);
      }
      const auto code = vrell_linalg::kernels::argmin(std::span<const float>(distances));
      // One sub-vector without a usable minimum fails the whole call, and the codes already found
      // are discarded.
      if (!code) return std::unexpected(unassignable<T>(sub));
      // The index is below kNumCentroids, 256, so it fits a byte. More bits per code would be cut
      // off here.
      codes[r * num_sub_vectors + i] = static_cast<std::uint8_t>(*code);
    }
  }
  return codes;
}

template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::FixedSizeListArray>> Encoder<T>::encode(
    const arrow::FixedSizeListArray& vectors) const {
  // Must come before row_values<T>, which reads the items as T.
  if (vectors.values()->type_id() != T::type_id) {
    return std::unexpected(Error::index("Expect to be a float vector array, got: " +
                                        vrell_io::type_text(*vectors.values()->type())));
  }
  const auto d = static_cast<std::size_t>(vectors.list_type()->list_size());
  if (d != dimension) {
    // Rows are read at the quantiser's stride, so any other list size would be misread.
    return std::unexpected(Error::index(fmt::format(
        "PQ encoding: vectors have dimension {}, but the quantizer has {}", d, dimension)));
  }
  VRELL_ASSIGN_OR_RETURN(
      auto values, vrell_linalg::to_engine_result(vrell_linalg::vectors::row_values<T>(vectors)));
  const auto rows = static_cast<std::size_t>(vectors.length());
  VRELL_ASSIGN_OR_RETURN(auto codes, codes_of(values, rows));
  // Taken before `codes` is moved: inside the call below, the order in which arguments are
  // evaluated is not fixed, and the size could be read from an emptied vector.
  const auto length = static_cast<std::int64_t>(codes.size());
  auto bytes =
      std::make_shared<arrow::UInt8Array>(length, arrow::Buffer::FromVector(std::move(codes)));
  // The list size alone splits the flat bytes into rows: 3 vectors with 4 sub-vectors give 12
  // bytes and 3 lists.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list,
                               vrell_arrow::try_new_fixed_size_list_array(
                                   std::move(bytes), static_cast<std::int32_t>(num_sub_vectors)));
  return list;
}

}  // namespace

// Checks nothing. It is private so that quantisers come from try_new, whose checks the divisions
// and span bounds elsewhere depend on.
template <vrell_linalg::FloatArrowType T>
ProductQuantizerImpl<T>::ProductQuantizerImpl(std::size_t num_sub_vectors, std::size_t dimension,
                                              std::shared_ptr<vrell_linalg::FloatArray<T>> codebook,
                                              DistanceType metric_type)
    : num_sub_vectors_(num_sub_vectors),
      dimension_(dimension),
      metric_type_(metric_type),
      codebook_(std::move(codebook)) {}

// The order of the checks matters, as each later step relies on the earlier ones. `codebook` must
// not be null, since its length is read here.
template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<const ProductQuantizerImpl<T>>> ProductQuantizerImpl<T>::try_new(
    std::size_t num_sub_vectors, std::uint32_t num_bits, std::size_t dimension,
    std::shared_ptr<vrell_linalg::FloatArray<T>> codebook, DistanceType metric_type) {
  if (num_bits != kNumBits) return std::unexpected(Error::index("nbits can only be 8"));
  if (metric_type == DistanceType::Cosine) {
    return std::unexpected(
        Error::index("Product quantization does not support cosine, use normalized L2 instead"));
  }
  // Codebooks come from index files too: every size the encoder and the tables read is checked.
  if (dimension == 0) {
    return std::unexpected(Error::index("Product quantizer: dimension must be at least 1, got 0"));
  }
  // Zero would make the division below undefined, and more sub-vectors than dimensions would give
  // width 0: 8 over a dimension of 4 leaves nothing to compare.
  if (num_sub_vectors == 0 || num_sub_vectors > dimension) {
    return std::unexpected(
        Error::index(fmt::format("Product quantizer: num_sub_vectors {} is not between 1 and the "
                                 "dimension {}",
                                 num_sub_vectors, dimension)));
  }
  const std::size_t width = dimension / num_sub_vectors;
  // Uses the rounded width, not the dimension: 2 sub-vectors of dimension 5 have width 2 and need
  // 2 * 256 * 2 = 1024 values. A longer codebook is accepted and its surplus never read by the
  // encoder.
  const std::size_t needed = num_sub_vectors * kNumCentroids * width;
  const auto held = static_cast<std::size_t>(codebook->length());
  if (held < needed) {
    return std::unexpected(Error::index(
        fmt::format("Product quantizer: the codebook holds {} values, fewer than the {} of 256 "
                    "centroids of {} sub-vectors of {} values",
                    held, needed, num_sub_vectors, width)));
  }
  // Plain `new` because the constructor is private and std::make_shared could not call it.
  return std::shared_ptr<const ProductQuantizerImpl>(
      new ProductQuantizerImpl(num_sub_vectors, dimension, std::move(codebook), metric_type));
}

// The codebook appears only as its type and value count, which keeps the text short whatever its
// size.
template <vrell_linalg::FloatArrowType T>
std::string ProductQuantizerImpl<T>::debug() const {
  return dt::render(
      dt::record(
          "ProductQuantizerImpl",
          {{"num_bits", dt::leaf(std::to_string(num_bits_))},
           {"num_sub_vectors", dt::leaf(std::to_string(num_sub_vectors_))},
           {"dimension", dt::leaf(std::to_string(dimension_))},
           {"metric_type", dt::leaf(std::string(vrell_linalg::distance::debug(metric_type_)))},
           {"codebook",
            dt::leaf(fmt::format("PrimitiveArray<{}>({} values)",
                                 vrell_io::type_text(*codebook_->type()), codebook_->length()))}}),
      /*pretty=*/false);
}

template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::FixedSizeListArray>> ProductQuantizerImpl<T>::codebook_as_fsl()
    const {
  // Counts the full dimension, so it can exceed what try_new asked for: 2 sub-vectors of dimension
  // 4 need 1024 values both times, but dimension 5 needs 1280 here against 1024 there.
  const std::size_t needed = kNumCentroids * dimension_;
  if (static_cast<std::size_t>(codebook_->length()) < needed) {
    return std::unexpected(Error::arrow(
        fmt::format("Invalid argument error: the codebook holds {} values, fewer than 256 lists "
                    "of {} need",
                    codebook_->length(), dimension_)));
  }
  // The slice drops surplus values and shares the codebook's memory instead of copying it.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list,
                               vrell_arrow::try_new_fixed_size_list_array(
                                   codebook_->Slice(0, static_cast<std::int64_t>(needed)),
                                   static_cast<std::int32_t>(dimension_)));
  return list;
}

template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::FixedSizeListArray>> ProductQuantizerImpl<T>::transform(
    const arrow::Array& vectors) const {
  // Guards the static_cast below; item type and dimension are left to Encoder::encode.
  if (vectors.type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(Error::index("Expect to be a FixedSizeList<float> vector array, got: " +
                                        vrell_io::type_text(*vectors.type()) + " array"));
  }
  const Encoder<T> encoder{num_sub_vectors_, dimension_, metric_type_, codebook_};
  // The task captures this reference and `encoder` by reference, so both have to outlive it.
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(vectors);
  // One task per call: the caller takes part, so a pool thread calling this never waits on a
  // task queued behind it.
  auto done = fan_out::in_order(runtime::blocking_pool(), 1, 1,
                                [&](std::size_t) { return encoder.encode(list); });
  if (!done) return std::unexpected(std::move(done).error());
  // One position was requested, so on success there is exactly one result to take.
  return std::move(done->front());
}

// These match the `extern template` lines in the header, which stop other files from instantiating
// the class themselves. compute_distances is not covered, as its definition and instantiations are
// in distance.cpp.
template class ProductQuantizerImpl<arrow::HalfFloatType>;
template class ProductQuantizerImpl<arrow::FloatType>;
template class ProductQuantizerImpl<arrow::DoubleType>;

}  // namespace vrell_index::vector::pq
