// Field construction, conversion to Arrow, ids, dictionaries and texts. Comparisons are in
// field_compare.cpp, the tree operations (projections, intersection, exclusion, merge) in
// field_ops.cpp.
#include "vrell_core/datatypes/field.hpp"

#include <arrow/util/key_value_metadata.h>
#include <fmt/format.h>

#include <algorithm>

#include "vrell_core/utils/debug_text.hpp"

namespace vrell_core::datatypes::field {

namespace dt = utils::debug_text;

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Plain:
      return "Plain";
    case Encoding::VarBinary:
      return "VarBinary";
    case Encoding::Dictionary:
      return "Dictionary";
    case Encoding::RLE:
      return "RLE";
  }
  return "?";
}

// Chooses the encoding from the type id alone. Types that are not listed, struct and null among
// them, have none, and the field then keeps an empty encoding.
std::optional<Encoding> encoding_for(const arrow::DataType& type) {
  using T = arrow::Type;
  switch (type.id()) {
    case T::BOOL:
    case T::INT8:
    case T::INT16:
    case T::INT32:
    case T::INT64:
    case T::UINT8:
    case T::UINT16:
    case T::UINT32:
    case T::UINT64:
    case T::HALF_FLOAT:
    case T::FLOAT:
    case T::DOUBLE:
    case T::TIMESTAMP:
    case T::DATE32:
    case T::DATE64:
    case T::TIME32:
    case T::TIME64:
    case T::DURATION:
    case T::FIXED_SIZE_BINARY:
    case T::DECIMAL128:
    case T::DECIMAL256:
    case T::LIST:
    case T::LARGE_LIST:
    case T::FIXED_SIZE_LIST:
      return Encoding::Plain;
    case T::BINARY:
    case T::LARGE_BINARY:
    case T::STRING:
    case T::LARGE_STRING:
      return Encoding::VarBinary;
    case T::DICTIONARY:
      return Encoding::Dictionary;
    default:
      return std::nullopt;
  }
}

Metadata metadata_from_arrow(const std::shared_ptr<const arrow::KeyValueMetadata>& metadata) {
  Metadata out;
  if (metadata == nullptr) return out;
  for (int64_t i = 0; i < metadata->size(); ++i) {
    // Arrow metadata may repeat a key; the last value wins here.
    out.insert_or_assign(metadata->key(i), metadata->value(i));
  }
  return out;
}

std::shared_ptr<const arrow::KeyValueMetadata> metadata_to_arrow(const Metadata& metadata) {
  // Empty metadata becomes null, so a field without metadata and one with an empty set convert to
  // the same Arrow field.
  if (metadata.empty()) return nullptr;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (const auto& [k, v] : metadata) {
    keys.push_back(k);
    values.push_back(v);
  }
  return arrow::key_value_metadata(std::move(keys), std::move(values));
}

// Converts a field and its members depth first. Only lists and structs get children, because their
// logical text leaves out the member types; dictionaries and fixed-size lists carry theirs in the
// text. Ids, parent ids and the dictionary keep their defaults, so set_id has to run before ids
// are used. An unsupported type anywhere in the tree fails the whole conversion.
Result<Field> Field::from_arrow(const arrow::Field& arrow_field) {
  Field out;
  const auto& type = *arrow_field.type();
  if (type.id() == arrow::Type::LIST || type.id() == arrow::Type::LARGE_LIST) {
    VRELL_ASSIGN_OR_RETURN(
        auto item, from_arrow(*static_cast<const arrow::BaseListType&>(type).value_field()));
    out.children.push_back(std::move(item));
  } else if (type.id() == arrow::Type::STRUCT) {
    for (const auto& member : type.fields()) {
      VRELL_ASSIGN_OR_RETURN(auto child, from_arrow(*member));
      out.children.push_back(std::move(child));
    }
  }
  out.name = arrow_field.name();
  VRELL_ASSIGN_OR_RETURN(out.logical_type, LogicalType::from_arrow(type));
  out.encoding = encoding_for(type);
  out.metadata = metadata_from_arrow(arrow_field.metadata());
  out.nullable = arrow_field.nullable();
  return out;
}

// Goes through data_type, so a field whose type cannot be rebuilt comes out with the null type
// instead of an error.
std::shared_ptr<arrow::Field> Field::to_arrow() const {
  return arrow::field(name, data_type(), nullable, metadata_to_arrow(metadata));
}

// Rebuilds the Arrow type from the logical text and, for lists and structs, from the children,
// including their names, nullability and metadata. A list needs its first child as the item, while
// a struct without children is a valid empty struct. Other texts are read by
// LogicalType::to_arrow.
Result<std::shared_ptr<arrow::DataType>> Field::try_data_type() const {
  if (logical_type.is_list() || logical_type.is_large_list()) {
    if (children.empty()) {
      return std::unexpected(Error::schema(fmt::format("list field {} has no item child", name)));
    }
    VRELL_ASSIGN_OR_RETURN(auto item_type, children[0].try_data_type());
    auto item = arrow::field(children[0].name, std::move(item_type), children[0].nullable,
                             metadata_to_arrow(children[0].metadata));
    if (logical_type.is_list()) return arrow::list(std::move(item));
    return arrow::large_list(std::move(item));
  }
  if (logical_type.is_struct()) {
    arrow::FieldVector members;
    for (const auto& child : children) {
      VRELL_ASSIGN_OR_RETURN(auto child_type, child.try_data_type());
      members.push_back(arrow::field(child.name, std::move(child_type), child.nullable,
                                     metadata_to_arrow(child.metadata)));
    }
    return arrow::struct_(std::move(members));
  }
  return logical_type.to_arrow();
}

// Hides the error of try_data_type behind the null type. Code that must tell a broken type from a
// real null column has to call try_data_type.
std::shared_ptr<arrow::DataType> Field::data_type() const {
  auto type = try_data_type();
  return type.has_value() ? std::move(*type) : arrow::null();
}

std::optional<std::string> Field::extension_name() const {
  // Arrow keeps the name of an extension type in the field metadata under this key.
  auto it = metadata.find("ARROW:extension:name");
  if (it == metadata.end()) return std::nullopt;
  return it->second;
}

// Looks at direct children only and returns the first match. The pointer refers into the children
// vector, so adding or removing children can invalidate it.
Field* Field::child_mut(std::string_view child_name) {
  auto it = std::find_if(children.begin(), children.end(),
                         [&](const Field& c) { return c.name == child_name; });
  return it == children.end() ? nullptr : &*it;
}

const Field* Field::child(std::string_view child_name) const {
  // The cast is sound because child_mut changes nothing and the result is const again.
  return const_cast<Field*>(this)->child_mut(child_name);
}

// Searches the descendants depth first, each child before its own children. The field it is called
// on is not tested, so asking for its own id does not find it.
Field* Field::mut_field_by_id(std::int32_t wanted) {
  for (auto& c : children) {
    if (c.id == wanted) return &c;
    if (Field* found = c.mut_field_by_id(wanted)) return found;
  }
  return nullptr;
}

const Field* Field::field_by_id(std::int32_t wanted) const {
  return const_cast<Field*>(this)->mut_field_by_id(wanted);
}

std::int32_t Field::max_id() const {
  // Clamping to -1 makes a tree without assigned ids return -1, so that the next free id, the
  // result plus one, starts at 0.
  std::int32_t best = std::max(id, -1);
  for (const auto& c : children) best = std::max(best, c.max_id());
  return best;
}

// Numbers the tree in depth-first order, parents before children, and keeps ids that are already
// set. With the counter at 5, an unnumbered struct with two unnumbered leaves gets 5, the leaves 6
// and 7, and the counter ends at 8. The counter must start above every id in use, or new ids
// repeat old ones.
void Field::set_id(std::int32_t parent, std::int32_t& counter) {
  parent_id = parent;
  if (id < 0) {
    id = counter;
    ++counter;
  }
  // Runs after this field has its id, because the children record it as their parent.
  for (auto& c : children) c.set_id(id, counter);
}

// Walks the field and the array side by side and stores the values of each dictionary-encoded leaf
// it reaches. Where their kinds differ, that branch is left unchanged without an error.
void Field::set_dictionary(const arrow::Array& array) {
  const auto type = data_type();
  switch (type->id()) {
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
      // The type ids must match before the casts below, since list and large list arrays are
      // different classes.
      if (!children.empty() && array.type_id() == type->id()) {
        const auto& values = array.type_id() == arrow::Type::LIST
                                 ? static_cast<const arrow::ListArray&>(array).values()
                                 : static_cast<const arrow::LargeListArray&>(array).values();
        children[0].set_dictionary(*values);
      }
      return;
    case arrow::Type::STRUCT: {
      if (array.type_id() != arrow::Type::STRUCT) return;
      const auto& struct_array = static_cast<const arrow::StructArray&>(array);
      // Stops at the shorter of the two, so an array with fewer members than the field leaves the
      // rest untouched. Members are paired by position, and the child is then found by name.
      for (int i = 0; i < type->num_fields() && i < struct_array.num_fields(); ++i) {
        if (Field* c = child_mut(type->field(i)->name())) c->set_dictionary(*struct_array.field(i));
      }
      return;
    }
    case arrow::Type::DICTIONARY: {
      const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
      if (array.type_id() != arrow::Type::DICTIONARY ||
          !arrow::is_integer(dict_type.index_type()->id())) {
        return;
      }
      set_dictionary_values(static_cast<const arrow::DictionaryArray&>(array).dictionary());
      return;
    }
    default:
      return;
  }
}

void Field::set_dictionary_values(std::shared_ptr<arrow::Array> values) {
  // A field of another type ignores the call. Offset and length are set to 0, replacing any
  // earlier page position.
  if (data_type()->id() != arrow::Type::DICTIONARY) return;
  dictionary = Dictionary{0, 0, std::move(values)};
}

// Prints a struct with one child as Field(id=0, name=s, type=struct, children=[Field(id=1, name=x,
// type=int32), ]), leaving out the dictionary and children when there are none.
std::string Field::to_string() const {
  std::string out = fmt::format("Field(id={}, name={}, type={}", id, name, logical_type.text());
  if (dictionary) out += ", dictionary=" + dictionary->debug();
  if (!children.empty()) {
    out += ", children=[";
    for (const auto& c : children) out += c.to_string() + ", ";
    out += "]";
  }
  out += ")";
  return out;
}

// Builds the whole subtree as nodes without rendering it, so that debug picks the layout once for
// all levels.
dt::Node Field::debug_node() const {
  std::vector<std::pair<dt::Node, dt::Node>> entries;
  for (const auto& [k, v] : metadata) entries.emplace_back(dt::str(k), dt::str(v));
  std::vector<dt::Node> child_nodes;
  for (const auto& c : children) child_nodes.push_back(c.debug_node());
  return dt::record(
      "Field", {{"name", dt::str(name)},
                {"id", dt::leaf(std::to_string(id))},
                {"parent_id", dt::leaf(std::to_string(parent_id))},
                {"logical_type", dt::leaf(logical_type.debug())},
                {"metadata", dt::map(std::move(entries))},
                {"encoding",
                 encoding ? dt::some(dt::leaf(std::string(encoding_name(*encoding)))) : dt::none()},
                {"nullable", dt::leaf(nullable ? "true" : "false")},
                {"children", dt::list(std::move(child_nodes))},
                {"dictionary", dictionary ? dt::some(dt::leaf(dictionary->debug())) : dt::none()}});
}

std::string Field::debug(bool pretty) const { return dt::render(debug_node(), pretty); }

}  // namespace vrell_core::datatypes::field
