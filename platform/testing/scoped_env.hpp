#pragma once
// Sets or clears an environment variable for one test and restores it afterwards. Not
// thread-safe: use it on the test's own thread while no other thread reads the environment.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace platform::testing {

class ScopedEnv {
 public:
  /// Sets `name` to `value`, or clears it when `value` is absent.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  /// The same for a C string; null clears the variable.
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace platform::testing
