// References, the catalog and the page tree.
#include <limits>

#include "pdfweave/document.hpp"

namespace pdfweave {

// Follows a chain of references to the first object that is not one, and returns the id of the
// last reference followed with it. If 5 0 R leads to an entry holding 6 0 R, and entry 6 is an
// integer, the result is id 6 and that integer. An argument that is no reference comes back
// itself, with no id.
Result<std::pair<std::optional<ObjectId>, const Object*>> Document::dereference(
    const Object& object) const {
  const Object* current = &object;
  std::optional<ObjectId> last;
  std::size_t hops = 0;
  while (const ObjectId* id = current->if_reference()) {
    auto it = objects.find(*id);
    if (it == objects.end()) return std::unexpected(Error::object_not_found());
    // Checked before each further hop, so a chain of exactly kMaxReferenceHops still resolves,
    // while a reference cycle ends in this error instead of looping forever.
    if (hops == limits::kMaxReferenceHops) return std::unexpected(Error::reference_limit());
    ++hops;
    last = *id;
    current = &it->second;
  }
  return std::make_pair(last, current);
}

Result<const Object*> Document::get_object(ObjectId id) const {
  auto it = objects.find(id);
  if (it == objects.end()) return std::unexpected(Error::object_not_found());
  auto resolved = dereference(it->second);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  return resolved->second;
}

// dereference() yields only a const pointer, so just its id is used and the object is looked up
// again for mutable access. Without an id, the entry found first is already the final object.
Result<Object*> Document::get_object_mut(ObjectId id) {
  auto it = objects.find(id);
  if (it == objects.end()) return std::unexpected(Error::object_not_found());
  auto resolved = dereference(it->second);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  if (!resolved->first) return &it->second;
  return &objects.find(*resolved->first)->second;
}

Result<const Dictionary*> Document::get_dictionary(ObjectId id) const {
  auto object = get_object(id);
  if (!object) return std::unexpected(std::move(object).error());
  const Dictionary* dict = (*object)->if_dict();
  if (dict == nullptr) return std::unexpected(Error::type());
  return dict;
}

// Accepts the value either directly or as a reference. A missing key gives DictKey, and a value
// that is neither dictionary nor reference gives Type.
Result<const Dictionary*> Document::get_dict_in_dict(const Dictionary& dict, BytesView key) const {
  const Object* value = dict.find(key);
  if (value == nullptr) return std::unexpected(Error::dict_key());
  if (const Dictionary* direct = value->if_dict()) return direct;
  const ObjectId* id = value->if_reference();
  if (id == nullptr) return std::unexpected(Error::type());
  return get_dictionary(*id);
}

Result<const Dictionary*> Document::catalog() const {
  const Object* root = trailer.find("Root");
  if (root == nullptr) return std::unexpected(Error::dict_key());
  const ObjectId* id = root->if_reference();
  if (id == nullptr) return std::unexpected(Error::type());
  return get_dictionary(*id);
}

// ---- Page tree ----

namespace {
constexpr std::size_t kMaxPendingLists = 256;
}  // namespace

// Every failure gives null, which both callers treat as an empty list, so a malformed node adds no
// pages but does not stop the walk.
const Array* PageTreeIter::kids(const Document& document, ObjectId id) {
  auto dict = document.get_dictionary(id);
  if (!dict) return nullptr;
  const Object* kids = (*dict)->find("Kids");
  return kids == nullptr ? nullptr : kids->if_array();
}

// The object count serves as the budget of kids to examine, which bounds the walk on any input.
// The iterator keeps raw pointers into the document, so the document must outlive it and its Kids
// arrays must stay unchanged meanwhile.
PageTreeIter::PageTreeIter(const Document& document)
    : document_(&document), steps_left_(document.objects.size()) {
  pending_.reserve(32);
  auto catalog = document.catalog();
  if (!catalog) return;
  const Object* pages = (*catalog)->find("Pages");
  if (pages == nullptr || pages->if_reference() == nullptr) return;
  entered_.insert(*pages->if_reference());
  if (const Array* root = kids(document, *pages->if_reference())) {
    current_ = KidList{root->data(), root->data() + root->size()};
  }
}

// Walks depth first, in listing order, without recursion. With root kids [A, P3] and A's kids [P1,
// P2], entering A parks [P3] in pending_; P1 and P2 are returned, then [P3] is popped and P3
// follows. Kids that are unresolvable or have no type are skipped but still cost a step.
std::optional<ObjectId> PageTreeIter::next() {
  while (!done_) {
    while (current_.empty()) {
      if (pending_.empty()) {
        done_ = true;
        return std::nullopt;
      }
      current_ = pending_.back();
      pending_.pop_back();
    }
    if (steps_left_ == 0) {
      done_ = true;
      return std::nullopt;
    }
    --steps_left_;
    const Object& kid = *current_.next++;
    const ObjectId* id = kid.if_reference();
    if (id == nullptr) continue;
    auto node = document_->get_dictionary(*id);
    if (!node) continue;
    auto type = (*node)->type_name();
    if (!type) continue;
    if (*type == "Page") return *id;
    // Testing the limit before entered_ is updated leaves a node skipped here unmarked, so a later
    // listing of it can still be entered.
    if (*type != "Pages" || pending_.size() >= kMaxPendingLists) continue;
    // A node listed again (itself among its kids, an ancestor, a kid named twice) would show
    // its pages again, or hide the rest of the tree behind its repeats until steps run out.
    if (!entered_.insert(*id).second) continue;
    // Parking only lists with kids left means a chain of last kids uses up no pending slots.
    if (!current_.empty()) pending_.push_back(current_);
    const Array* children = kids(*document_, *id);
    current_ = children == nullptr ? KidList{}
                                   : KidList{children->data(), children->data() + children->size()};
  }
  return std::nullopt;
}

// Estimates the pages left from the lists not yet walked: a Pages node adds its Count, or 0 if
// that is missing or not positive, and any other kid adds 1. One page plus a node with Count 10
// gives 11. Count comes from the file, so this is no bound.
std::size_t PageTreeIter::size_hint() const {
  std::size_t total = 0;
  auto add = [&total](std::size_t n) {
    // Comparing against the room left avoids overflow in the test itself; the sum sticks at the
    // maximum instead of wrapping.
    total = n > std::numeric_limits<std::size_t>::max() - total
                ? std::numeric_limits<std::size_t>::max()
                : total + n;
  };
  auto count_list = [&](const KidList& list) {
    for (const Object* kid = list.next; kid != list.end; ++kid) {
      std::size_t n = 1;
      if (const ObjectId* id = kid->if_reference()) {
        auto node = document_->get_dictionary(*id);
        if (node && (*node)->type_is("Pages")) {
          n = 0;
          if (const Object* count = (*node)->find("Count")) {
            auto value = document_->dereference(*count);
            if (value && value->second->if_integer() != nullptr && *value->second->if_integer() > 0) {
              n = static_cast<std::size_t>(*value->second->if_integer());
            }
          }
        }
      }
      add(n);
    }
  };
  count_list(current_);
  for (const KidList& list : pending_) count_list(list);
  return total;
}

PageTreeIter Document::page_iter() const { return PageTreeIter(*this); }

PageMap Document::get_pages() const {
  // The tree's "Count" entries are not trusted: the map grows with the pages actually found.
  PageMap pages;
  PageTreeIter iter = page_iter();
  std::uint32_t number = 0;
  while (auto id = iter.next()) {
    // Stops before ++number could wrap to 0; page numbers start at 1.
    if (number == std::numeric_limits<std::uint32_t>::max()) break;
    pages.emplace(++number, *id);
  }
  return pages;
}

}  // namespace pdfweave
