#pragma once
// Processor features read once per process.
//
// Thread-safety: computed once under a once-only guard, by whichever thread asks first.

namespace vrell_core::utils::cpu {

/// Whether the processor has half-precision vector arithmetic: on x86-64 the AVX-512 FP16
/// instructions, on 64-bit Arm the half-precision SIMD extension. The 16-bit distance kernels may
/// choose a code path by it; their results do not depend on it.
bool fp16_simd_support();

}  // namespace vrell_core::utils::cpu
