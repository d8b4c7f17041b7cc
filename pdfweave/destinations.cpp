/*
 * Turns a PDF name tree into a list of named destinations that keeps insertion order. The
 * document's entry point builds a walker for one call, which descends through "Kids", resolves
 * each value in "Names" to an array and stores that array's first two elements under the key's
 * bytes. An error stops the whole walk, and what was inserted before it stays in the caller's
 * list.
 */
#include "pdfweave/destinations.hpp"

#include <unordered_set>

#include "pdfweave/document.hpp"

namespace pdfweave {
namespace destinations {

Destination::Destination(Object title, Object page, Object type) {
  entries_.set("Title", std::move(title));
  entries_.set("Page", std::move(page));
  entries_.set("Type", std::move(type));
}

// `index_` holds positions in `entries_`, which stay right because entries are only appended or
// overwritten in place. Inserting a, b, a leaves two entries, with a still first but holding the
// later destination.
void NamedDestinations::insert(Bytes name, Destination destination) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(destination);
    return;
  }
  // The name is copied here and moved on the next line, and the size before the append is the new
  // entry's position, so the order matters.
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(destination));
}

// The pointer leads into a vector: inserting a new name may reallocate it and leave the pointer
// dangling.
Destination* NamedDestinations::find(BytesView name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const Destination* NamedDestinations::find(BytesView name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace destinations

namespace {

using destinations::Destination;
using destinations::NamedDestinations;

// The destination array of a name-tree value, or null when the pair is skipped.
Result<const Array*> destination_array(const Document& document, const Object& value) {
  const Object* target = &value;
  if (value.if_reference() != nullptr) {
    auto resolved = document.dereference(value);
    if (!resolved) return nullptr;
    target = resolved->second;
    if (target->if_dict() == nullptr && target->if_array() == nullptr) return nullptr;
  }
  if (const Dictionary* dict = target->if_dict()) {
    const Object* d = dict->find("D");
    if (d == nullptr) return nullptr;  // a value dictionary without "D" has no destination
    // Fails the whole walk, whereas a reference that does not resolve only skips its pair.
    if (d->if_array() == nullptr) return std::unexpected(Error::type());
    return d->if_array();
  }
  return target->if_array();
}

Object element_or_null(const Array& array, std::size_t i) {
  return i < array.size() ? array[i] : Object::null();
}

// Walks one node and its kids; nodes seen before, or nested too deep, are not read again.
class NameTreeWalker {
 public:
  NameTreeWalker(const Document& document, NamedDestinations& destinations)
      : document_(document), destinations_(destinations) {}

  Result<void> walk(const Dictionary& node, std::size_t depth) {
    // The node is marked before its kids are visited, which ends cycles. The root has depth 0, so
    // a node at exactly the limit is still read.
    if (depth > limits::kMaxTreeDepth || !seen_.insert(&node).second) return {};
    if (const Object* kids = node.find("Kids")) {
      const Array* list = kids->if_array();
      if (list == nullptr) return std::unexpected(Error::type());
      for (const Object& kid : *list) {
        const ObjectId* id = kid.if_reference();
        if (id == nullptr) continue;
        auto object = document_.get_object(*id);
        if (!object || (*object)->if_dict() == nullptr) continue;
        // Kids come before the node's own "Names", so on a duplicate name the node's own pair
        // wins.
        if (auto r = walk(*(*object)->if_dict(), depth + 1); !r) return r;
      }
    }
    const Object* names = node.find("Names");
    if (names == nullptr) return {};
    const Array* pairs = names->if_array();
    if (pairs == nullptr) return std::unexpected(Error::type());
    // A trailing key without a value is ignored: five elements give the pairs 0-1 and 2-3. Writing
    // `i + 1 <` also avoids the wrap that `size() - 1` would have on an empty array.
    for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
      const String* key = (*pairs)[i].if_string();
      auto array = destination_array(document_, (*pairs)[i + 1]);
      if (!array) return std::unexpected(std::move(array).error());
      if (*array == nullptr || key == nullptr) continue;
      destinations_.insert(key->bytes, Destination((*pairs)[i], element_or_null(**array, 0),
                                                   element_or_null(**array, 1)));
    }
    return {};
  }

 private:
  const Document& document_;
  NamedDestinations& destinations_;
  std::unordered_set<const Dictionary*> seen_;
};

}  // namespace

Result<void> Document::get_named_destinations(const Dictionary& tree,
                                              NamedDestinations& destinations) const {
  return NameTreeWalker(*this, destinations).walk(tree, 0);
}

}  // namespace pdfweave
