// Schemas derived from a schema: projections, exclusion, intersection and merging.
#include <fmt/format.h>

#include <algorithm>

#include "vrell_core/datatypes/schema.hpp"

namespace vrell_core::datatypes::schema {

namespace {

// Yields at least one piece, so callers may use the first unchecked: "a.b" gives "a" and "b", and
// an empty text gives one empty piece. The pieces are views into `text`.
std::vector<std::string_view> split_path(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

// The returned pointer is good only until the vector grows.
Field* find_top(std::vector<Field>& fields, std::string_view name) {
  auto it =
      std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
  return it == fields.end() ? nullptr : &*it;
}

}  // namespace

Result<Schema> Schema::project(std::span<const std::string_view> columns) const {
  std::vector<Field> out;
  for (const std::string_view column : columns) {
    const auto pieces = split_path(column);
    const Field* top = field(pieces[0]);
    if (top == nullptr) {
      return std::unexpected(Error::schema(fmt::format("Column {} does not exist", column)));
    }
    // The pieces after the first select within the top-level field; a plain name passes none. For
    // "a.b", "c", "a.d" the result starts with a reduced to b, gains c, and then has a's
    // projection to d merged into the a already there.
    Field projected = top->project(std::span(pieces).subspan(1));
    if (Field* existing = find_top(out, pieces[0])) {
      VRELL_TRY(existing->merge(projected));
    } else {
      out.push_back(std::move(projected));
    }
  }
  return Schema(std::move(out), metadata);
}

Result<Schema> Schema::project(std::span<const std::string> columns) const {
  std::vector<std::string_view> views(columns.begin(), columns.end());
  return project(std::span<const std::string_view>(views));
}

Schema Schema::project_by_ids(std::span<const std::int32_t> ids) const {
  std::vector<Field> out;
  for (const auto& f : fields) {
    // A field that yields no value is left out, and an id that no field has causes no error.
    if (auto projected = f.project_by_ids(ids)) out.push_back(std::move(*projected));
  }
  return Schema(std::move(out), metadata);
}

Result<Schema> Schema::project_by_schema(const Schema& other) const {
  std::vector<Field> out;
  for (const auto& wanted : other.fields) {
    const Field* mine = field(wanted.name);
    if (mine == nullptr) {
      return std::unexpected(Error::schema(fmt::format("Field {} not found", wanted.name)));
    }
    VRELL_ASSIGN_OR_RETURN(auto projected, mine->project_by_field(wanted));
    out.push_back(std::move(projected));
  }
  return Schema(std::move(out), metadata);
}

Result<Schema> Schema::project_by_schema(const arrow::Schema& other) const {
  VRELL_ASSIGN_OR_RETURN(auto converted, Schema::from_arrow(other));
  return project_by_schema(converted);
}

// Fields are matched by name. One that `other` lacks is kept whole, a shared struct keeps what
// Field::exclude leaves of it, and a shared field of another type is dropped. Taking {a, s{x}}
// from {a, s{x, y}} leaves {s{y}}.
Result<Schema> Schema::exclude(const Schema& other) const {
  std::vector<Field> out;
  for (const auto& f : fields) {
    const Field* theirs = other.field(f.name);
    if (theirs == nullptr) {
      out.push_back(f);
    } else if (f.data_type()->id() == arrow::Type::STRUCT) {
      if (auto rest = f.exclude(*theirs)) out.push_back(std::move(*rest));
    }
  }
  return Schema(std::move(out), metadata);
}

Result<Schema> Schema::exclude(const arrow::Schema& other) const {
  auto converted = Schema::from_arrow(other);
  if (!converted.has_value()) {
    // The conversion's own error is replaced by this fixed text.
    return std::unexpected(Error::schema("The other schema is not compatible with this schema"));
  }
  return exclude(*converted);
}

Result<Schema> Schema::intersection(const Schema& other) const {
  std::vector<Field> out;
  for (const auto& theirs : other.fields) {
    const Field* mine = field(theirs.name);
    // A name found only in `other` is skipped here, whereas project_by_schema treats it as an
    // error.
    if (mine == nullptr) continue;
    VRELL_ASSIGN_OR_RETURN(auto common, mine->intersection(theirs));
    out.push_back(std::move(common));
  }
  return Schema(std::move(out), metadata);
}

Result<Schema> Schema::merge(const Schema& other_in) const {
  Schema other = other_in;
  // Clearing the ids on the copy keeps them from clashing with this schema's. If this schema has
  // ids 0 and 1 and `other` brings a new field with id 0, that field goes to -1 here and gets 2
  // from set_field_id at the end.
  other.reset_id();
  std::vector<Field> out;
  for (const auto& f : fields) {
    Field copy = f;
    if (const Field* theirs = other.field(f.name)) {
      VRELL_TRY(copy.merge(*theirs));
    }
    out.push_back(std::move(copy));
  }
  for (const auto& theirs : other.fields) {
    // Searching `out` rather than `fields` also drops a name that `other` repeats, after its first
    // use.
    if (find_top(out, theirs.name) == nullptr) out.push_back(theirs);
  }
  Metadata merged = metadata;
  for (const auto& [k, v] : other.metadata) merged.insert_or_assign(k, v);
  Schema result(std::move(out), std::move(merged));
  result.set_field_id();
  return result;
}

Result<Schema> Schema::merge(const arrow::Schema& other) const {
  VRELL_ASSIGN_OR_RETURN(auto converted, Schema::from_arrow(other));
  return merge(converted);
}

}  // namespace vrell_core::datatypes::schema
