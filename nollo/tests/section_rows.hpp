#pragma once
// What the extractor tests compare of the content rows a document becomes: each row's title,
// heading path and text, printed readably when an expectation fails.

#include <ostream>
#include <string>
#include <vector>

#include "nollo/models/content.hpp"

namespace nollo::testing {

struct SectionRow {
  std::string title;
  std::vector<std::string> header;
  std::string text;
  bool operator==(const SectionRow&) const = default;
};

inline void PrintTo(const SectionRow& r, std::ostream* os) {
  *os << "{\"" << r.title << "\", [";
  for (const auto& h : r.header) *os << "\"" << h << "\" ";
  *os << "], \"" << r.text << "\"}";
}

/// The title, heading path and text of each of `contents`, in order.
inline std::vector<SectionRow> rows(const std::vector<models::content::Content>& contents) {
  std::vector<SectionRow> out;
  for (const auto& c : contents) out.push_back({c.title, c.header, c.text});
  return out;
}

}  // namespace nollo::testing
