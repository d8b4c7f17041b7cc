/*
 * Picks a detection method per platform at compile time and keeps its answer for the life of the
 * process.
 */
#include "vrell_core/utils/cpu.hpp"

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace vrell_core::utils::cpu {

namespace {

bool detect() {
#if defined(__aarch64__) && defined(__APPLE__)
  return true;
#elif defined(__aarch64__) && defined(__linux__)
  const unsigned long caps = getauxval(AT_HWCAP);
  // Scalar and vector half-precision are separate capability bits; both are required.
  return (caps & HWCAP_FPHP) != 0 && (caps & HWCAP_ASIMDHP) != 0;
#elif defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512fp16");
#else
  return false;
#endif
}

}  // namespace

bool fp16_simd_support() {
  static const bool supported = detect();
  return supported;
}

}  // namespace vrell_core::utils::cpu
