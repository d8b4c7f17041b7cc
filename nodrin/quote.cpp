/*
 * Delegates quoting to the platform helper, choosing hex escapes for invalid UTF-8.
 */
#include "nodrin/quote.hpp"

#include "platform/text/quote.hpp"

namespace nodrin {

std::string quoted(std::string_view text) {
  return platform::text::debug_quoted(text, platform::text::InvalidUtf8::kHexEscaped);
}

}  // namespace nodrin
