#include "nodrin/quote.hpp"

#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace nodrin {

bool is_valid_utf8(std::string_view text) { return platform::text::is_valid_utf8(text); }

std::string to_utf8_lossy(std::string_view text) { return platform::text::to_utf8_lossy(text); }

std::string quoted(std::string_view text) {
  return platform::text::debug_quoted(text, platform::text::InvalidUtf8::kHexEscaped);
}

}  // namespace nodrin
