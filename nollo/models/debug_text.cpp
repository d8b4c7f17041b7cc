/*
 * Renders a record's collected fields, in the order they were added, as one line or one line per
 * field.
 */
#include "nollo/models/debug_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text/quote.hpp"

namespace nollo::models::debug_text {

std::string quoted(std::string_view text) { return platform::text::debug_quoted(text); }

std::string Record::str(bool pretty) const {
  // A record without fields prints as its bare name, without braces.
  if (fields_.empty()) return name_;
  std::string out = name_ + (pretty ? " {\n" : " { ");
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& [name, value] = fields_[i];
    if (pretty) {
      out += fmt::format("    {}: {},\n", name, value);
    } else {
      // Here commas only separate fields; the pretty form also ends its last field with one.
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
