// The public kernel entry points: each forwards to the build of isa/kernels.cpp for the widest
// instruction set of the processor (all builds give the same bits).

#include <cassert>

#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/distance/norm_l2.hpp"
#include "vrell_linalg/distance/row_distances.hpp"
#include "vrell_linalg/isa/kernels_internal.hpp"

namespace vrell_linalg::distance {

namespace {

template <FloatArrowType T>
const isa::Kernels<Native<T>>& kernels() {
  return isa::kernels_of<Native<T>>(isa::active());
}

// The cast carries the number over unchanged, so isa::Metric has to number the metrics as
// DistanceType does.
isa::Metric metric_of(DistanceType type) { return static_cast<isa::Metric>(type); }

}  // namespace

// The row count rounds down: 10 values with dimension 4 make 2 rows, and the last 2 values are
// never read. The test for 0 sits in the initializer because initializers run before the asserts
// in the body, and the division would otherwise come first.
template <FloatArrowType T>
RowDistances<T>::RowDistances(DistanceType metric, std::span<const N> query,
                              std::span<const N> matrix, std::size_t dimension, float query_norm)
    : metric_(metric),
      query_(query),
      matrix_(matrix),
      dim_(dimension),
      rows_(dimension == 0 ? 0 : matrix.size() / dimension),
      query_norm_(query_norm),
      kernel_(kernels<T>().row_kernel(metric_of(metric), dimension)) {
  assert(dimension >= 1 && "a row has at least one value");
  assert(query.size() == dimension && "the query has one value per column");
}

// Hands all remaining rows to one bulk kernel call instead of calling kernel_ row by row. It
// starts at pos_, so after skip(1) on 3 rows of 4 values it reads from value 4 and writes 2
// distances.
template <FloatArrowType T>
void RowDistances<T>::collect_into(std::span<float> out) {
  assert(out.size() == size());
  kernels<T>().rows(metric_of(metric_), query_.data(), query_norm_, matrix_.data() + pos_ * dim_,
                    dim_, size(), out.data());
  // Has to follow the kernel call, which takes both its start and its row count from pos_.
  // Afterwards size() is 0 and next() gives nothing.
  pos_ = rows_;
}

// The member bodies above are visible only in this source file, and the header declares these
// instances extern. A further element type needs a line in both places, or its users fail to link.
template class RowDistances<arrow::HalfFloatType>;
template class RowDistances<arrow::FloatType>;
template class RowDistances<arrow::DoubleType>;

namespace l2 {

template <FloatArrowType T>
float L2<T>::l2(std::span<const N> x, std::span<const N> y) {
  assert(x.size() == y.size());
  // Only x's length is passed on and it is used for both pointers, so y must be at least as long;
  // the assert checks this only in builds without NDEBUG.
  return kernels<T>().l2(x.data(), y.data(), x.size());
}

template <FloatArrowType T>
RowDistances<T> L2<T>::l2_batch(std::span<const N> x, std::span<const N> matrix,
                                std::size_t dimension) {
  return RowDistances<T>(DistanceType::L2, x, matrix, dimension, 0.0f);
}

template struct L2<arrow::HalfFloatType>;
template struct L2<arrow::FloatType>;
template struct L2<arrow::DoubleType>;

// A plain function whose signature matches SliceKernel, so its address can go into a kernel table.
float l2(std::span<const float> x, std::span<const float> y) {
  return L2<arrow::FloatType>::l2(x, y);
}

}  // namespace l2

namespace dot {

template <FloatArrowType T>
float Dot<T>::dot(std::span<const N> x, std::span<const N> y) {
  assert(x.size() == y.size());
  return kernels<T>().dot(x.data(), y.data(), x.size());
}

template struct Dot<arrow::HalfFloatType>;
template struct Dot<arrow::FloatType>;
template struct Dot<arrow::DoubleType>;

// Taken straight from the active instruction set's table, not through kernels<T>(), as this form
// exists for 32-bit values only.
float dot_scalar(std::span<const float> x, std::span<const float> y) {
  assert(x.size() == y.size());
  return isa::active().dot_scalar_f32(x.data(), y.data(), x.size());
}

float dot_distance(std::span<const float> x, std::span<const float> y) {
  // For (1, 2) and (3, 4) the product is 3 + 8 = 11 and the distance -11, so a larger product
  // sorts as nearer.
  return -Dot<arrow::FloatType>::dot(x, y);
}

}  // namespace dot

namespace norm_l2 {

template <FloatArrowType T>
float Normalize<T>::norm_l2(std::span<const Native<T>> x) {
  return kernels<T>().norm_l2(x.data(), x.size());
}

template struct Normalize<arrow::HalfFloatType>;
template struct Normalize<arrow::FloatType>;
template struct Normalize<arrow::DoubleType>;

}  // namespace norm_l2

namespace cosine {

template <FloatArrowType T>
RowDistances<T> Cosine<T>::cosine_batch(std::span<const N> x, std::span<const N> matrix,
                                        std::size_t dimension) {
  // The norm is computed while the iterator is made and stored in it, so the values of x must not
  // change while rows are still being read.
  return RowDistances<T>(DistanceType::Cosine, x, matrix, dimension,
                         norm_l2::Normalize<T>::norm_l2(x));
}

template struct Cosine<arrow::HalfFloatType>;
template struct Cosine<arrow::FloatType>;
template struct Cosine<arrow::DoubleType>;

// Lets a caller that compares one x with many y compute the norm once. x_norm is used as given, so
// it must belong to this x.
float cosine_distance_with_norm(std::span<const float> x, float x_norm, std::span<const float> y) {
  assert(x.size() == y.size());
  return isa::active().cosine_f32(x.data(), x_norm, y.data(), x.size());
}

// For x = (3, 4) and y = (4, 3) the norm of x is 5, the product 24 and y's sum of squares 25,
// giving 1 - (24 / 5) / 5 = 0.04, up to rounding.
float cosine_distance(std::span<const float> x, std::span<const float> y) {
  return cosine_distance_with_norm(x, norm_l2::Normalize<arrow::FloatType>::norm_l2(x), y);
}

}  // namespace cosine

}  // namespace vrell_linalg::distance
