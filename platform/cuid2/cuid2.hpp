#pragma once
// Collision-resistant ids in the CUID2 form: a random lower-case letter, then lower-case letters
// and digits taken from a SHA3-512 hash of the time, a per-process counter, a per-process
// fingerprint and fresh random bytes, written in base 36. Ids sort in no particular order and
// reveal nothing of the time or the machine.
//
// Thread-safety: create_id may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::cuid2 {

inline constexpr std::size_t kDefaultLength = 24;

/// A new id of `length` characters. Requires: 2 <= length <= 32.
std::string create_id(std::size_t length = kDefaultLength);

/// Whether `id` has the form: `length` characters, a lower-case letter, then lower-case
/// letters and digits.
bool is_cuid(std::string_view id, std::size_t length = kDefaultLength);

}  // namespace platform::cuid2
