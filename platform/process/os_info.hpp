#pragma once
// A one-line description of the operating system: its type, distribution name and version (with
// code name where the system records one), kernel release, bitness and processor architecture,
// for example "Linux: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64, 64-bit, x86_64".
//
// Thread-safety: safe from any thread.

#include <string>
#include <string_view>

namespace platform::process {

std::string os_description();

/// The distribution's display name from the text of an os-release file (PRETTY_NAME, else NAME
/// and VERSION); empty when it holds neither.
std::string os_release_name(std::string_view os_release_text);

}  // namespace platform::process
