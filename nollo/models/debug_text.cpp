#include "nollo/models/debug_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace nollo::models::debug_text {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string Record::str(bool pretty) const {
  if (fields_.empty()) return name_;
  std::string out = name_ + (pretty ? " {\n" : " { ");
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& [name, value] = fields_[i];
    if (pretty) {
      out += fmt::format("    {}: {},\n", name, value);
    } else {
      out += fmt::format("{}{}: {}", i > 0 ? ", " : "", name, value);
    }
  }
  out += pretty ? "}" : " }";
  return out;
}

std::string list(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, ", "));
}

}  // namespace nollo::models::debug_text
