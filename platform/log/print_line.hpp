#pragma once
// Progress lines on standard output, beside the log: the one way the application and its
// libraries print such a line.
//
// Thread-safety: any thread; a line is written with one call and flushed at once, so lines of
// different threads do not interleave within a line.

#include <cstdio>
#include <string>
#include <string_view>

namespace platform::log {

/// Prints `line` and a line feed on standard output and flushes it.
inline void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace platform::log
