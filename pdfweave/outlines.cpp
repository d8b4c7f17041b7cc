// The outline tree: items, their destinations and the walk over "First" and "Next".
#include <unordered_set>

#include "pdfweave/document.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave {
namespace {

using destinations::Destination;
using destinations::NamedDestinations;
using outlines::Outline;

// Lets a destination array be shorter than two elements: the missing ones read as null instead of
// running past the end.
Object element_or_null(const Array& array, std::size_t i) {
  return i < array.size() ? array[i] : Object::null();
}

// Three outcomes: an entry, an empty optional for a name that is not in `destinations`, or an
// error when the destination is neither a string nor an array. Of an array, the first two elements
// are used.
Result<std::optional<Outline>> build_outline_result(const Object& destination, const Object& title,
                                                    NamedDestinations& destinations) {
  if (const String* name = destination.if_string()) {
    Destination* stored = destinations.find(name->bytes);
    if (stored == nullptr) return std::optional<Outline>();
    // The title is set on the stored destination before the entry is built from it, so
    // `destinations` is changed here, and a later item with the same name overwrites the title
    // kept there.
    stored->set_title(title);
    return std::optional<Outline>(Outline::entry(*stored));
  }
  if (const Array* array = destination.if_array()) {
    return std::optional<Outline>(Outline::entry(
        Destination(title, element_or_null(*array, 0), element_or_null(*array, 1))));
  }
  return std::unexpected(Error::invalid("Unexpected destination " + destination.debug_string()));
}

// The sibling chains below a start node. Each item dictionary is read once, so outlines whose
// "First" or "Next" entries loop still end, and nesting past the tree limit is not followed.
class OutlineWalker {
 public:
  // Both arguments are held by reference and have to outlive the walker.
  OutlineWalker(const Document& document, NamedDestinations& destinations)
      : document_(document), destinations_(destinations) {}

  // Accepts a dictionary or a reference to one and appends to `list`; a null start hands the list
  // back as it came. Anything else is an error, which also ends the walks above this one.
  Result<std::vector<Outline>> walk(const Object* start, std::vector<Outline> list,
                                    std::size_t depth) {
    if (start == nullptr) return list;
    const Dictionary* node = start->if_dict();
    if (node == nullptr) {
      if (start->if_reference() == nullptr) return std::unexpected(Error::type());
      auto resolved = document_.dereference(*start);
      if (!resolved) return std::unexpected(std::move(resolved).error());
      node = resolved->second->if_dict();
      if (node == nullptr) return std::unexpected(Error::type());
    }
    return walk_chain(node, std::move(list), depth, /*follow_first=*/true);
  }

  // Siblings are handled by the loop and children by recursion through `walk`, so a long "Next"
  // chain does not deepen the stack. Item A with child B, followed by sibling C, gives A, a
  // `Children` holding B, then C.
  Result<std::vector<Outline>> walk_chain(const Dictionary* node, std::vector<Outline> list,
                                          std::size_t depth, bool follow_first) {
    // Dictionaries are told apart by address, and the set is shared by all levels of the walk, so
    // an item reached again from a deeper level ends that chain too.
    while (node != nullptr && seen_.insert(node).second) {
      // An item that gives an error or no destination adds no entry, but its children and later
      // siblings are still visited.
      auto item = document_.get_outline(*node, destinations_);
      if (item && *item) list.push_back(std::move(**item));
      const Object* first = follow_first ? node->find("First") : nullptr;
      if (first != nullptr && depth < limits::kMaxTreeDepth) {
        auto children = walk(first, {}, depth + 1);
        if (!children) return children;
        if (!children->empty()) list.push_back(Outline::children(std::move(*children)));
      }
      // The caller's choice holds for the start node alone; its siblings have their "First"
      // followed.
      follow_first = true;
      // A "Next" that is missing or leads to no dictionary simply ends the level.
      auto next = document_.get_dict_in_dict(*node, "Next");
      node = next ? *next : nullptr;
    }
    return list;
  }

 private:
  const Document& document_;
  NamedDestinations& destinations_;
  std::unordered_set<const Dictionary*> seen_;
};

Result<const Object*> required(const Dictionary& dict, BytesView key) { return dict.get(key); }

}  // namespace

// An action dictionary under "A" takes precedence, and once it is found its faults are returned as
// errors: "Dest" is not tried as a substitute. "Dest" is read when no such dictionary can be had.
Result<std::optional<Outline>> Document::get_outline(const Dictionary& item,
                                                     NamedDestinations& destinations) const {
  if (auto action = get_dict_in_dict(item, "A")) {
    auto s = required(**action, "S");
    if (!s) return std::unexpected(s.error());
    const Name* kind = (*s)->if_name();
    if (kind == nullptr) return std::unexpected(Error::type());
    if (!platform::text::is_valid_utf8(kind->bytes)) return std::unexpected(Error::utf8());
    if (kind->bytes != "GoTo" && kind->bytes != "GoToR") {
      return std::unexpected(Error::invalid("Expected GoTo or GoToR"));
    }
    auto title = required(item, "Title");
    if (!title) return std::unexpected(title.error());
    // A title held by reference is looked up first, so that the destination receives the object
    // and not the reference.
    if (const ObjectId* id = (*title)->if_reference()) {
      auto d = required(**action, "D");
      if (!d) return std::unexpected(d.error());
      auto resolved = get_object(*id);
      if (!resolved) return std::unexpected(resolved.error());
      return build_outline_result(**d, **resolved, destinations);
    }
    if ((*title)->if_string() != nullptr) {
      auto d = required(**action, "D");
      if (!d) return std::unexpected(d.error());
      return build_outline_result(**d, **title, destinations);
    }
    return std::unexpected(Error::type());
  }
  auto dest = required(item, "Dest");
  if (!dest) return std::unexpected(dest.error());
  auto title = required(item, "Title");
  if (!title) return std::unexpected(title.error());
  return build_outline_result(**dest, **title, destinations);
}

Result<std::vector<Outline>> Document::get_outlines(NamedDestinations& destinations) const {
  auto catalog_dict = catalog();
  if (!catalog_dict) return std::unexpected(catalog_dict.error());
  auto root = get_dict_in_dict(**catalog_dict, "Outlines");
  if (!root) return std::unexpected(root.error());

  // Named destinations are loaded before the walk, because items that name their destination by
  // string are looked up in `destinations`. A "Dests" dictionary in the catalog is preferred; the
  // one under "Names" is used otherwise.
  if (auto dests = get_dict_in_dict(**catalog_dict, "Dests")) {
    if (auto r = get_named_destinations(**dests, destinations); !r) {
      return std::unexpected(r.error());
    }
  } else if (auto names = get_dict_in_dict(**catalog_dict, "Names")) {
    if (auto tree = get_dict_in_dict(**names, "Dests")) {
      if (auto r = get_named_destinations(**tree, destinations); !r) {
        return std::unexpected(r.error());
      }
    }
  }

  OutlineWalker walker(*this, destinations);
  if (auto first = get_dict_in_dict(**root, "First")) {
    return walker.walk_chain(*first, {}, 0, /*follow_first=*/true);
  }
  // Without a usable "First" the root itself is the start node; its broken "First" is not
  // followed again.
  return walker.walk_chain(*root, {}, 0, /*follow_first=*/false);
}

// The walker is new for each call, so nothing is remembered between calls. Named destinations are
// not loaded here: the caller has to fill `destinations` beforehand, or items that use a name
// yield no entry.
Result<std::vector<Outline>> Document::get_outlines(const Object* start,
                                                    std::vector<Outline> gathered,
                                                    NamedDestinations& destinations) const {
  return OutlineWalker(*this, destinations).walk(start, std::move(gathered), 0);
}

}  // namespace pdfweave
