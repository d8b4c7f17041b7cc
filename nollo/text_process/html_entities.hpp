#pragma once
// HTML's named character references: the whole table HTML parsers use, generated
// (html_entity_table.cpp, by tools/html_entities/generate_html_entities.py).
//
// Thread-safety: constant data.

#include <cstddef>
#include <span>
#include <string_view>

namespace nollo::text_process::html_entities {

struct NamedReference {
  std::string_view name;   // without the semicolon, e.g. "eacute"
  std::string_view value;  // its replacement, UTF-8 (one or two code points)
  bool bare;               // also recognised without the semicolon (legacy names such as "amp")
};

/// Every named reference, sorted by name (byte order), each name once.
[[nodiscard]] std::span<const NamedReference> named_references();

/// No name is longer (the table checks it when it is compiled).
inline constexpr std::size_t kLongestName = 31;

}  // namespace nollo::text_process::html_entities
