// The application's entry point.
#include <cstdio>

#include "nollo/startup.hpp"

int main() {
  auto result = nollo::main();
  if (!result) {
    std::fputs(nollo::error_report(result.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
