// The application's entry point.
#include <cstdio>

#include "nollo/startup.hpp"

int main(int argc, char** argv) {
  // Only a WebDriver that starts the process with the flag may drive its window.
  const bool automation = argc > 1 && platform::shell::automation_requested(
                                          {argv + 1, static_cast<std::size_t>(argc - 1)});
  auto result = nollo::main({.automation = automation});
  if (!result) {
    std::fputs(nollo::error_report(result.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
