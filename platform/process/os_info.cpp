/*
 * Builds the one-line system description from uname and the text of the os-release file.
 * os_description reads that file through read_os_release and passes the text to os_release_name,
 * which picks the display name. If no name comes out, the line goes without the distribution; if
 * uname fails, it is just "unknown".
 */
#include "platform/process/os_info.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

namespace platform::process {
namespace {

// The value of one os-release line, without its optional quotes and escapes.
std::string unquote(std::string_view value) {
  // The length check keeps a value that is a single quote character from counting as its own
  // closing quote.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Drops the backslash and keeps the character after it, so \" becomes ". A backslash at the
    // very end stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// The first file that opens is used alone; the second is not merged into it. With neither, the
// text is empty.
std::string read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return {};
}

}  // namespace

std::string os_release_name(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Passes over blank lines, comments and lines without an equals sign.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // Splits at the first equals sign, so a value may hold more of them. A repeated key keeps its
    // last value.
    values[line.substr(0, eq)] = unquote(std::string_view(line).substr(eq + 1));
  }
  if (auto it = values.find("PRETTY_NAME"); it != values.end() && !it->second.empty()) {
    return it->second;
  }
  // NAME "Debian GNU/Linux" and VERSION "12 (bookworm)" give "Debian GNU/Linux 12 (bookworm)". The
  // space is added only when there is a name before it.
  std::string name = values.contains("NAME") ? values["NAME"] : "";
  if (values.contains("VERSION")) name += (name.empty() ? "" : " ") + values["VERSION"];
  return name;
}

std::string os_description() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  const std::string distribution = os_release_name(read_os_release());
  // The pointer width of this program, 8 * 8 = 64, and not that of the kernel, whose architecture
  // follows from uname.
  const int bits = static_cast<int>(sizeof(void*) * 8);
  if (distribution.empty()) {
    return fmt::format("{}: kernel {}, {}-bit, {}", names.sysname, names.release, bits,
                       names.machine);
  }
  return fmt::format("{}: {}, kernel {}, {}-bit, {}", names.sysname, distribution, names.release,
                     bits, names.machine);
}

}  // namespace platform::process
