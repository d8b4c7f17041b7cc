// The tree operations of fields from which schema projection, intersection, exclusion and
// merging are built.
#include <fmt/format.h>

#include <algorithm>

#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/datatypes/type_equality.hpp"

namespace vrell_core::datatypes::field {

namespace {

using arrow::Type;

// Groups types for project_by_field, where the group decides the error text: int32 against int64
// gives "different types", while int32 against string gives "incompatible fields". BOOL is left
// out because it has its own check there.
bool numeric_or_temporal(Type::type id) {
  switch (id) {
    case Type::INT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::UINT8:
    case Type::UINT16:
    case Type::UINT32:
    case Type::UINT64:
    case Type::HALF_FLOAT:
    case Type::FLOAT:
    case Type::DOUBLE:
    case Type::TIMESTAMP:
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIME32:
    case Type::TIME64:
    case Type::DURATION:
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO:
    case Type::DECIMAL128:
    case Type::DECIMAL256:
      return true;
    default:
      return false;
  }
}

bool binary_like(Type::type id) {
  return id == Type::BINARY || id == Type::LARGE_BINARY || id == Type::STRING ||
         id == Type::LARGE_STRING;
}

bool nested_type(const arrow::DataType& type) {
  switch (type.id()) {
    case Type::LIST:
    case Type::FIXED_SIZE_LIST:
    case Type::LARGE_LIST:
    case Type::STRUCT:
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION:
    case Type::MAP:
      return true;
    case Type::DICTIONARY:
      return nested_type(*static_cast<const arrow::DictionaryType&>(type).value_type());
    default:
      return false;
  }
}

// A copy of `field` with other children.
Field with_children(const Field& field, std::vector<Field> children) {
  // Filled member by member so that the old subtree is not copied just to be replaced. A member
  // added to Field must be added here too, or projections, intersections and exclusions would
  // reset it to its default.
  Field out;
  out.name = field.name;
  out.id = field.id;
  out.parent_id = field.parent_id;
  out.logical_type = field.logical_type;
  out.metadata = field.metadata;
  out.encoding = field.encoding;
  out.nullable = field.nullable;
  out.dictionary = field.dictionary;
  out.children = std::move(children);
  return out;
}

Error different_types(const arrow::DataType& a, const arrow::DataType& b,
                      Here loc = Here::current()) {
  return Error::schema(fmt::format("Attempt to project field by different types: {} and {}",
                                   a.ToString(), b.ToString()),
                       loc);
}

Error incompatible(const Field& a, const Field& b, Here loc = Here::current()) {
  return Error::schema(fmt::format("Attempt to project incompatible fields: {} and {}",
                                   a.to_string(), b.to_string()),
                       loc);
}

Result<Field> project_struct(const Field& self, const Field& other) {
  std::vector<Field> children;
  // The wanted field decides which members appear and in what order, while their attributes come
  // from self: {a, b, c} projected on {c, a} gives self's c, then self's a. The first member that
  // is missing or fails to project ends the whole projection with an error.
  for (const auto& wanted : other.children) {
    const Field* mine = self.child(wanted.name);
    if (mine == nullptr) {
      return std::unexpected(Error::schema(fmt::format(
          "Attempt to project non-existed field: {} on {}", wanted.name, self.to_string())));
    }
    VRELL_ASSIGN_OR_RETURN(auto projected, mine->project_by_field(wanted));
    children.push_back(std::move(projected));
  }
  return with_children(self, std::move(children));
}

}  // namespace

Field Field::project(std::span<const std::string_view> path) const {
  if (path.empty()) return *this;
  std::vector<Field> kept;
  // Each level uses up one name: ["b", "c"] keeps child b, then b keeps its child c, and the empty
  // rest copies c whole. The path starts at a child's name, not at this field's own.
  if (const Field* c = child(path.front())) kept.push_back(c->project(path.subspan(1)));
  return with_children(*this, std::move(kept));
}

std::optional<Field> Field::project_by_ids(std::span<const std::int32_t> ids) const {
  // A listed id takes the whole subtree, whether or not the descendants are listed. With struct 0
  // holding 1 and 2, ids [2] give 0 with child 2 alone, while [0] and [0, 2] both give everything.
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return *this;
  std::vector<Field> kept;
  for (const auto& c : children) {
    if (auto projected = c.project_by_ids(ids)) kept.push_back(std::move(*projected));
  }
  if (kept.empty()) return std::nullopt;
  return with_children(*this, std::move(kept));
}

Result<Field> Field::project_by_field(const Field& other) const {
  if (name != other.name) {
    return std::unexpected(Error::schema(
        fmt::format("Attempt to project field by different names: {} and {}", name, other.name)));
  }
  const auto mine = data_type();
  const auto theirs = other.data_type();
  const Type::type a = mine->id();
  const Type::type b = theirs->id();
  if (a == Type::BOOL && b == Type::BOOL) return *this;
  if (numeric_or_temporal(a) && numeric_or_temporal(b)) {
    if (types_equal(*mine, *theirs)) return *this;
    return std::unexpected(different_types(*mine, *theirs));
  }
  if (a == Type::NA && b == Type::NA) return *this;
  if (binary_like(a) && binary_like(b)) {
    if (types_equal(*mine, *theirs)) return *this;
    return std::unexpected(different_types(*mine, *theirs));
  }
  if (a == Type::FIXED_SIZE_BINARY && b == Type::FIXED_SIZE_BINARY &&
      static_cast<const arrow::FixedSizeBinaryType&>(*mine).byte_width() ==
          static_cast<const arrow::FixedSizeBinaryType&>(*theirs).byte_width()) {
    return *this;
  }
  if ((a == Type::LIST && b == Type::LIST) || (a == Type::LARGE_LIST && b == Type::LARGE_LIST)) {
    if (children.empty() || other.children.empty())
      return std::unexpected(incompatible(*this, other));
    // The recursion checks names again, so items named "item" and "element" do not project onto
    // each other; merge() does not compare them.
    VRELL_ASSIGN_OR_RETURN(auto item, children[0].project_by_field(other.children[0]));
    std::vector<Field> kept;
    kept.push_back(std::move(item));
    return with_children(*this, std::move(kept));
  }
  if (a == Type::FIXED_SIZE_LIST && b == Type::FIXED_SIZE_LIST) {
    const auto& l = static_cast<const arrow::FixedSizeListType&>(*mine);
    const auto& r = static_cast<const arrow::FixedSizeListType&>(*theirs);
    // A fixed-size list has no child fields, so its item is compared through the Arrow type
    // instead of by recursion. A mismatch falls through to the incompatible-fields error at the
    // end.
    if (l.list_size() == r.list_size() && fields_equal(*l.value_field(), *r.value_field())) {
      return *this;
    }
  }
  if (a == Type::STRUCT && b == Type::STRUCT) return project_struct(*this, other);
  if (a == Type::DICTIONARY && b == Type::DICTIONARY) {
    const auto& l = static_cast<const arrow::DictionaryType&>(*mine);
    const auto& r = static_cast<const arrow::DictionaryType&>(*theirs);
    // Index and value types are compared one by one; the dictionary type's ordered flag plays no
    // part.
    if (types_equal(*l.index_type(), *r.index_type()) &&
        types_equal(*l.value_type(), *r.value_type())) {
      return *this;
    }
  }
  return std::unexpected(incompatible(*this, other));
}

Result<Field> Field::intersection(const Field& other) const {
  if (name != other.name) {
    return std::unexpected(Error::arrow(
        fmt::format("Attempt to intersect different fields: {} and {}", name, other.name)));
  }
  const auto mine = data_type();
  const auto theirs = other.data_type();
  if (mine->id() == Type::STRUCT && theirs->id() == Type::STRUCT) {
    std::vector<Field> kept;
    // Members are walked in this field's order and keep this field's attributes. {a: int32, b:
    // string} with {b: string, a: int64} gives {b}, since the two a members differ in type.
    // Without a common member the result is a struct with no children, not an error.
    for (const auto& c : children) {
      const Field* match = other.child(c.name);
      if (match == nullptr) continue;
      // A member that does not intersect is left out; its error is not reported.
      if (auto common = c.intersection(*match)) kept.push_back(std::move(*common));
    }
    return with_children(*this, std::move(kept));
  }
  // Lists are not searched for common parts: they intersect only when types_equal accepts their
  // whole types.
  if (!types_equal(*mine, *theirs)) {
    return std::unexpected(
        Error::arrow(fmt::format("Attempt to intersect different fields: ({}, {}) and ({}, {})",
                                 name, mine->ToString(), other.name, theirs->ToString())));
  }
  return *this;
}

std::optional<Field> Field::exclude(const Field& other) const {
  // This is what removes a matched leaf: the loop one level up gets none and keeps nothing. The
  // type in other is not looked at, so a matching name is enough.
  if (!nested_type(*data_type())) return std::nullopt;
  std::vector<Field> kept;
  for (const auto& c : children) {
    // {a, s{x, y}} without {s{x}} leaves {a, s{y}}: a has no match and is kept whole, while s is
    // reduced by the recursion. A match without children takes nothing away from an s that has
    // some.
    const Field* match = other.child(c.name);
    if (match == nullptr) {
      kept.push_back(c);
    } else if (auto rest = c.exclude(*match)) {
      kept.push_back(std::move(*rest));
    }
  }
  if (kept.empty()) return std::nullopt;
  return with_children(*this, std::move(kept));
}

Result<void> Field::merge(const Field& other) {
  // The two fields' names are not compared here: struct members are paired by name before the
  // recursive call, and list items may be named differently.
  const auto mine = data_type();
  const auto theirs = other.data_type();
  const Type::type a = mine->id();
  const Type::type b = theirs->id();
  if (a == Type::FIXED_SIZE_BINARY && b == Type::FIXED_SIZE_BINARY &&
      static_cast<const arrow::FixedSizeBinaryType&>(*mine).byte_width() ==
          static_cast<const arrow::FixedSizeBinaryType&>(*theirs).byte_width()) {
    return {};
  }
  // Fixed-size lists of one size merge when their items hold one type; the item fields' names
  // and nullability may differ (writers name the item as they like).
  if (a == Type::FIXED_SIZE_LIST && b == Type::FIXED_SIZE_LIST) {
    const auto& x = static_cast<const arrow::FixedSizeListType&>(*mine);
    const auto& y = static_cast<const arrow::FixedSizeListType&>(*theirs);
    if (x.list_size() == y.list_size() && types_equal(*x.value_type(), *y.value_type())) return {};
  }
  if (((a == Type::LIST && b == Type::LIST) || (a == Type::LARGE_LIST && b == Type::LARGE_LIST)) &&
      !children.empty() && !other.children.empty()) {
    return children[0].merge(other.children[0]);
  }
  if (a == Type::STRUCT && b == Type::STRUCT) {
    for (const auto& theirs_child : other.children) {
      // The pointer is looked up anew for each member because push_back below may move the
      // children. A name repeated in other therefore merges into the copy appended for its first
      // occurrence.
      if (Field* mine_child = child_mut(theirs_child.name)) {
        // An error ends the loop at once and comes from the innermost failing pair, so its text
        // shows those fields rather than the outer structs.
        VRELL_TRY(mine_child->merge(theirs_child));
      } else {
        children.push_back(theirs_child);
      }
    }
    return {};
  }
  // Reached by pairs without a rule of their own, such as two int32 fields, and by those whose
  // rule above did not apply, such as binaries of different widths.
  if (types_equal(*mine, *theirs)) return {};
  return std::unexpected(Error::schema(fmt::format(
      "Attempt to merge incompatible fields: {} and {}", to_string(), other.to_string())));
}

}  // namespace vrell_core::datatypes::field
