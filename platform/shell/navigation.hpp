#pragma once
// Which addresses the shell's web view may show, and which pages may call commands: only the
// shell's own scheme (plus the blank documents that inherit their parent's origin).
//
// Thread-safety: pure functions.

#include <string_view>

namespace platform::shell {

/// True when `uri` is an address of `scheme` ("app://localhost/x" for scheme "app"); the scheme
/// is compared without regard to case.
bool is_scheme_uri(std::string_view uri, std::string_view scheme);

/// True when the web view may navigate (a frame or the page) to `uri`.
bool navigation_allowed(std::string_view uri, std::string_view scheme);

}  // namespace platform::shell
