#pragma once
// Debug text forms of records (package-private to nollo::models): the record name, then each
// field with its value, on one line or one field per line.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nollo::models::debug_text {

/// `text` between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

/// Builds "Name { a: 1, b: \"x\" }" or, pretty, one "    a: 1," line per field.
class Record {
 public:
  explicit Record(std::string_view name) : name_(name) {}
  Record& field(std::string_view name, std::string value) {
    fields_.emplace_back(name, std::move(value));
    return *this;
  }
  std::string str(bool pretty = false) const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// "[a, b, c]" of already formatted items.
std::string list(const std::vector<std::string>& items);

}  // namespace nollo::models::debug_text
