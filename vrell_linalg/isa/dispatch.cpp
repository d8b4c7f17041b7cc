/*
 * Matches kernel tables to the processor: active() tries the widest first and falls back to the
 * baseline, which needs no check.
 */
#include <initializer_list>

#include "vrell_linalg/isa/kernels_internal.hpp"

namespace vrell_linalg::isa {

namespace {

bool supported(Isa isa) {
  // Fills the data __builtin_cpu_supports reads, in case a static initializer gets here first.
  __builtin_cpu_init();
  switch (isa) {
    case Isa::Baseline:
      return true;
    case Isa::Avx2:
      return __builtin_cpu_supports("x86-64-v3");
    case Isa::Avx512:
      return __builtin_cpu_supports("x86-64-v4");
  }
  return false;
}

}  // namespace

const Table* table_for(Isa isa) {
  if (!supported(isa)) return nullptr;
  switch (isa) {
    case Isa::Baseline:
      return &baseline::table();
    case Isa::Avx2:
      return &avx2::table();
    case Isa::Avx512:
      return &avx512::table();
  }
  return nullptr;
}

const Table& active() {
  // The detection runs once, even if several threads make the first call together.
  static const Table& chosen = []() -> const Table& {
    for (Isa isa : {Isa::Avx512, Isa::Avx2}) {
      if (const Table* t = table_for(isa)) return *t;
    }
    return baseline::table();
  }();
  return chosen;
}

}  // namespace vrell_linalg::isa
