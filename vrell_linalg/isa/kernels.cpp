// One build of the distance kernels; CMake compiles this file once per instruction set, each time
// with VRELL_ISA_NAMESPACE naming the build (baseline, avx2, avx512) and that set's flags.

#include "vrell_linalg/isa/kernels_internal.hpp"
#include "vrell_linalg/isa/nearest_internal.hpp"
#include "vrell_linalg/isa/pair_kernels_internal.hpp"
#include "vrell_linalg/isa/row_kernels_internal.hpp"

namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE {
namespace {

#define VRELL_STRINGIFY_IMPL(x) #x
#define VRELL_STRINGIFY(x) VRELL_STRINGIFY_IMPL(x)

template <typename E>
constexpr Kernels<E> make_kernels() {
  return Kernels<E>{
      .l2 = &Pair<E>::l2,
      .dot = &Pair<E>::dot,
      .norm_l2 = &Pair<E>::norm,
      .row_kernel = &row_kernel<E>,
      .rows = &rows<E>,
      .prepare_tiles = &prepare_tiles<E>,
      .nearest_l2_tiled = &nearest_l2_tiled<E>,
      .nearest_dot = &nearest_dot<E>,
  };
}

constexpr Table kTable{
    .name = VRELL_STRINGIFY(VRELL_ISA_NAMESPACE),
    .f16 = make_kernels<std::uint16_t>(),
    .f32 = make_kernels<float>(),
    .f64 = make_kernels<double>(),
    .dot_scalar_f32 = &dot_scalar_f32,
    .cosine_f32 = &cosine_f32,
};

}  // namespace

const Table& table() { return kTable; }

}  // namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE
