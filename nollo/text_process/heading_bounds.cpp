#include "nollo/text_process/heading_bounds.hpp"

#include "platform/text/utf8.hpp"

namespace nollo::text_process {

std::string bounded_heading(std::string_view heading) {
  if (heading.size() <= kMaxHeadingBytes) return std::string(heading);
  std::size_t end = 0;
  while (end < heading.size()) {
    const std::size_t next = end + platform::text::decode_utf8(heading, end).length;
    if (next > kMaxHeadingBytes) break;
    end = next;
  }
  return std::string(heading.substr(0, end));
}

}  // namespace nollo::text_process
