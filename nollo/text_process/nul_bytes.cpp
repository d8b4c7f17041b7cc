/*
 * Both verdicts and the refusal message come from two running byte totals.
 */
#include "nollo/text_process/nul_bytes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nollo::text_process {

bool NulBytes::feed(std::string_view bytes) {
  nul_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  read_ += bytes.size();
  return nul_ < kNulBytesJudged || finish();
}

// Exactly half passes, as does an empty file: 65536 NULs in 131072 bytes are accepted, in 131071
// refused.
bool NulBytes::finish() const { return nul_ * 2 <= read_; }

Error NulBytes::error() const {
  return Error(fmt::format("not text: {} of the {} bytes read are NUL bytes", nul_, read_));
}

}  // namespace nollo::text_process
