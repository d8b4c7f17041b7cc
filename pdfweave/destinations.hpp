#pragma once
// Destinations of outline items and of the catalog's name tree.
//
// Thread-safety: plain values.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdfweave/object.hpp"

namespace pdfweave::destinations {

/// Holds "Title" (the item's title, or the name for a name-tree destination), "Page" (the
/// destination array's first element) and "Type" (its second element, such as /XYZ).
class Destination {
 public:
  Destination(Object title, Object page, Object type);

  /// The entry "Title" or "Page", or null.
  const Object* title() const { return entries_.find("Title"); }
  const Object* page() const { return entries_.find("Page"); }
  const Object* type() const { return entries_.find("Type"); }
  void set_title(Object title) { entries_.set("Title", std::move(title)); }
  /// The entries as a dictionary, in the order Title, Page, Type.
  const Dictionary& entries() const { return entries_; }

  friend bool operator==(const Destination&, const Destination&) = default;

 private:
  Dictionary entries_;
};

/// Name (the bytes of a name-tree key) to destination, in insertion order; inserting an existing
/// name replaces its destination and keeps its place.
class NamedDestinations {
 public:
  void insert(Bytes name, Destination destination);
  Destination* find(BytesView name);
  const Destination* find(BytesView name) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<Bytes, Destination>>& entries() const { return entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(BytesView s) const { return std::hash<BytesView>{}(s); }
  };
  std::vector<std::pair<Bytes, Destination>> entries_;
  std::unordered_map<Bytes, std::size_t, Hash, std::equal_to<>> index_;
};

}  // namespace pdfweave::destinations
