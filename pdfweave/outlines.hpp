#pragma once
// The outline (bookmark) tree: a level is a list in which each item's `Entry` is followed, when
// the item has children that produced anything, by one `Children` holding them.
//
// Thread-safety: plain values.

#include <variant>
#include <vector>

#include "pdfweave/destinations.hpp"

namespace pdfweave::outlines {

struct Outline {
  std::variant<destinations::Destination, std::vector<Outline>> value;

  static Outline entry(destinations::Destination destination) {
    return Outline{std::move(destination)};
  }
  static Outline children(std::vector<Outline> items) { return Outline{std::move(items)}; }

  /// The item's destination, or null for a `Children`.
  const destinations::Destination* if_entry() const {
    return std::get_if<destinations::Destination>(&value);
  }
  /// The children, or null for an `Entry`.
  const std::vector<Outline>* if_children() const { return std::get_if<std::vector<Outline>>(&value); }
};

}  // namespace pdfweave::outlines
