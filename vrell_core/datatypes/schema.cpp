// Schema conversions, queries, validation, comparison, texts and in-place changes. Derived
// schemas (projection, exclusion, intersection, merging) are in schema_ops.cpp.
#include "vrell_core/datatypes/schema.hpp"

#include <arrow/util/key_value_metadata.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "vrell_core/utils/debug_text.hpp"

namespace vrell_core::datatypes::schema {

namespace dt = utils::debug_text;

// Top-level fields are pushed back to front, so the first one lies on top of the stack and comes
// out first. The reserve is only a starting capacity; larger trees make the stack grow.
SchemaFieldIterPreOrder::SchemaFieldIterPreOrder(const Schema& schema) {
  stack_.reserve(schema.fields.size() * 2);
  for (auto it = schema.fields.rbegin(); it != schema.fields.rend(); ++it) stack_.push_back(&*it);
}

// Takes a field off before pushing its children, again in reverse, so its whole subtree is
// finished before its next sibling. For a{b, c}, d the stack goes from [d, a] to [d, c, b], and
// the calls return a, b, c, d, then null.
const Field* SchemaFieldIterPreOrder::next() {
  if (stack_.empty()) return nullptr;
  const Field* top = stack_.back();
  stack_.pop_back();
  for (auto it = top->children.rbegin(); it != top->children.rend(); ++it) stack_.push_back(&*it);
  return top;
}

Result<Schema> Schema::from_arrow(const arrow::Schema& arrow_schema) {
  Schema out;
  for (const auto& f : arrow_schema.fields()) {
    VRELL_ASSIGN_OR_RETURN(auto converted, Field::from_arrow(*f));
    out.fields.push_back(std::move(converted));
  }
  out.metadata = field::metadata_from_arrow(arrow_schema.metadata());
  // Numbering waits until all fields are in place, because set_field_id starts from the highest id
  // in the whole schema.
  out.set_field_id();
  return out;
}

std::shared_ptr<arrow::Schema> Schema::to_arrow() const {
  arrow::FieldVector out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(f.to_arrow());
  return arrow::schema(std::move(out), field::metadata_to_arrow(metadata));
}

const Field* Schema::field(std::string_view path) const {
  // Without a dot, `dot` is npos: substr then takes the whole path and the loop below does not
  // run.
  const std::size_t dot = path.find('.');
  const std::string_view first = path.substr(0, dot);
  auto it =
      std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == first; });
  if (it == fields.end()) return nullptr;
  const Field* current = &*it;
  std::size_t start = dot;
  // `start` is the position of the dot before the next piece. For "a.bc.d" it is 1, giving "bc"
  // (offset 2, length 4 - 1 - 1 = 2), then 4, giving "d", then npos, which ends the loop. A
  // trailing dot gives an empty last piece.
  while (start != std::string_view::npos) {
    const std::size_t next = path.find('.', start + 1);
    const std::string_view piece =
        path.substr(start + 1, next == std::string_view::npos ? next : next - start - 1);
    current = current->child(piece);
    if (current == nullptr) return nullptr;
    start = next;
  }
  return current;
}

Result<std::int32_t> Schema::field_id(std::string_view path) const {
  const Field* f = field(path);
  if (f == nullptr) return std::unexpected(Error::schema("Vector column not in schema"));
  return f->id;
}

std::vector<std::int32_t> Schema::field_ids() const {
  std::vector<std::int32_t> ids;
  auto it = fields_pre_order();
  while (const Field* f = it.next()) ids.push_back(f->id);
  return ids;
}

// Depth-first search in which each stack entry is a whole path from a top-level field, so a hit
// can be returned as it is. The last field is searched first, so the chain is sure to end at
// field_by_id's result only while ids are unique.
std::optional<std::vector<const Field*>> Schema::field_ancestry_by_id(std::int32_t id) const {
  std::vector<std::vector<const Field*>> stack;
  for (const auto& f : fields) stack.push_back({&f});
  while (!stack.empty()) {
    std::vector<const Field*> path = std::move(stack.back());
    stack.pop_back();
    const Field* last = path.back();
    if (last->id == id) return path;
    for (const auto& c : last->children) {
      auto extended = path;
      extended.push_back(&c);
      stack.push_back(std::move(extended));
    }
  }
  return std::nullopt;
}

// The pointer leads into `fields`, so adding or removing fields can invalidate it.
Field* Schema::mut_field_by_id(std::int32_t id) {
  for (auto& f : fields) {
    if (f.id == id) return &f;
    if (Field* found = f.mut_field_by_id(id)) return found;
  }
  return nullptr;
}

const Field* Schema::field_by_id(std::int32_t id) const {
  return const_cast<Schema*>(this)->mut_field_by_id(id);
}

std::optional<std::int32_t> Schema::max_field_id() const {
  if (fields.empty()) return std::nullopt;
  // Starting at -1 makes a schema with only unnumbered fields report -1, so that set_field_id
  // begins at 0.
  std::int32_t best = -1;
  for (const auto& f : fields) best = std::max(best, f.max_id());
  return best;
}

// Checks names over the top-level fields first, then ids over the whole tree. Two fields with id
// -1 count as duplicates too, so a schema with several fields must be numbered before it can pass.
Result<void> Schema::validate() const {
  std::set<std::string> paths;
  for (const auto& f : fields) {
    // field() cuts its path at the first dot, so a top-level name containing one could never be
    // looked up.
    if (f.name.find('.') != std::string::npos) {
      return std::unexpected(Error::schema(fmt::format(
          "Top level field {} cannot contain `.`. Maybe you meant to create a struct field?",
          f.name)));
    }
    std::vector<std::string_view> names;
    if (auto chain = field_ancestry_by_id(f.id)) {
      for (const Field* link : *chain) names.emplace_back(link->name);
    }
    std::string path = fmt::format("{}", fmt::join(names, "."));
    if (!paths.insert(path).second) {
      return std::unexpected(Error::schema(
          fmt::format("Duplicate field name \"{}\" in schema:\n {}", path, debug(true))));
    }
  }
  std::set<std::int32_t> seen;
  auto it = fields_pre_order();
  while (const Field* f = it.next()) {
    if (!seen.insert(f->id).second) {
      return std::unexpected(
          Error::schema(fmt::format("Duplicate field id {} in schema {}", f->id, debug(false))));
    }
  }
  return {};
}

namespace {

// The views point into the schema's own names and hold only while it lives unchanged.
std::vector<std::string_view> top_names(const Schema& s) {
  std::vector<std::string_view> names;
  for (const auto& f : s.fields) names.emplace_back(f.name);
  return names;
}

// Names of `from` that `other` lacks, each once, in `from`'s order.
std::vector<std::string_view> missing_names(const Schema& from, const Schema& other) {
  const auto theirs = top_names(other);
  std::vector<std::string_view> out;
  for (const auto& name : top_names(from)) {
    if (std::find(theirs.begin(), theirs.end(), name) == theirs.end() &&
        std::find(out.begin(), out.end(), name) == out.end()) {
      out.push_back(name);
    }
  }
  return out;
}

}  // namespace

// Field details are compared only when both name lists agree in content and order. Otherwise the
// text speaks of names alone: actual [a, b] against expected [a, c] gives missing=[c],
// unexpected=[b], while [b, a] against [a, b] gives the order text.
std::optional<std::string> Schema::explain_difference(const Schema& expected,
                                                      const CompareOptions& options) const {
  if (top_names(*this) == top_names(expected)) {
    std::vector<std::string> texts;
    // Equal name lists have equal lengths, so index i is valid in both schemas.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto text = fields[i].explain_difference(expected.fields[i], options)) {
        texts.push_back(std::move(*text));
      }
    }
    if (!texts.empty()) return fmt::format("{}", fmt::join(texts, ", "));
    if (options.metadata && metadata != expected.metadata) {
      return std::string("schema metadata did not match expected schema metadata");
    }
    return std::nullopt;
  }
  const auto missing = missing_names(expected, *this);
  const auto unexpected = missing_names(*this, expected);
  if (!missing.empty() || !unexpected.empty()) {
    return fmt::format("fields did not match, missing=[{}], unexpected=[{}]",
                       fmt::join(missing, ", "), fmt::join(unexpected, ", "));
  }
  return fmt::format("fields in different order, expected: [{}], actual: [{}]",
                     fmt::join(top_names(expected), ", "), fmt::join(top_names(*this), ", "));
}

Result<void> Schema::check_compatible(const Schema& expected, const CompareOptions& options) const {
  // Comparing the sizes first keeps the loop from reading past the end of expected.fields.
  bool compatible = fields.size() == expected.fields.size();
  for (std::size_t i = 0; compatible && i < fields.size(); ++i) {
    compatible = fields[i].compare_with_options(expected.fields[i], options);
  }
  if (compatible && options.metadata) compatible = metadata == expected.metadata;
  if (compatible) return {};
  // The explanation is built only on failure. It comes from a separate pass over the fields that
  // can return none, hence the fallback text.
  return std::unexpected(
      Error::schema_mismatch(explain_difference(expected, options).value_or("unknown reason")));
}

std::string Schema::to_string() const {
  std::string out;
  for (const auto& f : fields) out += f.to_string() + "\n";
  return out;
}

std::string Schema::debug(bool pretty) const {
  std::vector<dt::Node> field_nodes;
  for (const auto& f : fields) field_nodes.push_back(f.debug_node());
  std::vector<std::pair<dt::Node, dt::Node>> entries;
  for (const auto& [k, v] : metadata) entries.emplace_back(dt::str(k), dt::str(v));
  return dt::render(dt::record("Schema", {{"fields", dt::list(std::move(field_nodes))},
                                          {"metadata", dt::map(std::move(entries))}}),
                    pretty);
}

// With ids 0 and 3 present and two fields at -1, the highest id is 3, so the new ones get 4 and 5.
// An empty schema returns early because max_field_id then has no value to dereference.
void Schema::set_field_id() {
  if (fields.empty()) return;
  std::int32_t next = *max_field_id() + 1;
  for (auto& f : fields) f.set_id(-1, next);
}

// A later set_field_id numbers from 0 again, since no id above -1 is left. The local struct is
// there to give the recursion a named function.
void Schema::reset_id() {
  struct Reset {
    static void apply(Field& f) {
      f.id = -1;
      for (auto& c : f.children) apply(c);
    }
  };
  for (auto& f : fields) Reset::apply(f);
}

// Columns are matched by name, so the batch may order them differently or hold extra ones.
Result<void> Schema::set_dictionary(const arrow::RecordBatch& batch) {
  for (auto& f : fields) {
    // The first column of that name counts (Arrow's own lookup refuses repeated names).
    std::shared_ptr<arrow::Array> column;
    for (int i = 0; i < batch.num_columns() && column == nullptr; ++i) {
      if (batch.schema()->field(i)->name() == f.name) column = batch.column(i);
    }
    if (column == nullptr) {
      return std::unexpected(
          Error::schema(fmt::format("column '{}' does not exist in the record batch", f.name)));
    }
    f.set_dictionary(*column);
  }
  return {};
}

Result<void> Schema::extend(const arrow::FieldVector& new_fields) {
  // Conversion fills a separate list, so a field that fails to convert leaves the schema
  // untouched.
  std::vector<Field> converted;
  for (const auto& f : new_fields) {
    VRELL_ASSIGN_OR_RETURN(auto c, Field::from_arrow(*f));
    converted.push_back(std::move(c));
  }
  for (auto& c : converted) fields.push_back(std::move(c));
  // The check covers old and new fields together, but only their top-level names.
  std::set<std::string_view> names;
  for (const auto& f : fields) {
    if (!names.insert(f.name).second) {
      std::vector<std::string> rendered;
      for (const auto& nf : new_fields) rendered.push_back(nf->ToString());
      return std::unexpected(
          Error::internal(fmt::format("Attempt to add fields [[{}]] would lead to duplicate "
                                      "field names",
                                      fmt::join(rendered, ", "))));
    }
  }
  set_field_id();
  return {};
}

}  // namespace vrell_core::datatypes::schema
