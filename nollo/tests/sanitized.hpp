#pragma once
// Whether this is a sanitizer build (ZORV_SANITIZE), for the tests it cannot run as they stand.
//
// A worker's memory limit is a limit on its address space. Under a sanitizer the worker's
// allocations go through the sanitizer's allocator, which maps its own memory beside them and
// ends the process (status 1, after its report) when the limit refuses it, so the limit cannot
// be told as such there.

namespace nollo::testing {

#ifdef ZORV_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr const char* kNoAddressSpaceLimit =
    "a sanitizer's allocator ends a process at an address-space limit itself";

}  // namespace nollo::testing
