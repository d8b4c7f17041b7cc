/*
 * Checks an address by its scheme prefix alone, ignoring case, and lets two blank documents
 * through by exact match.
 */
#include "platform/shell/navigation.hpp"

#include <cctype>

namespace platform::shell {

bool is_scheme_uri(std::string_view uri, std::string_view scheme) {
  // The size test comes before the index: "app" for scheme "app" has no byte at position 3 to
  // read.
  if (scheme.empty() || uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) !=
        std::tolower(static_cast<unsigned char>(scheme[i]))) {
      return false;
    }
  }
  return true;
}

bool navigation_allowed(std::string_view uri, std::string_view scheme) {
  return is_scheme_uri(uri, scheme) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace platform::shell
