// Test helper. Usage: process_probe <state-file> [args...]
// Appends one line "<pid> <args separated by |>" to the state file. The first run (empty state
// file) then starts its own executable again with the same arguments and ends at once with
// status 0, the way the application restarts; the second run just ends.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string state = argv[1];
  std::ifstream existing(state);
  const bool first = !existing || existing.peek() == std::ifstream::traits_type::eof();
  existing.close();

  auto args = platform::process::current_args();
  if (!args) return 3;
  std::ostringstream line;
  line << ::getpid() << ' ';
  for (std::size_t i = 0; i < args->size(); ++i) line << (i ? "|" : "") << (*args)[i];
  std::ofstream(state, std::ios::app) << line.str() << '\n';
  if (!first) return 0;

  auto exe = platform::process::current_exe();
  if (!exe) return 4;
  auto child = platform::process::spawn(*exe, *args);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().message.c_str());
    return 5;
  }
  platform::process::exit_now(0);
}
