// Altering columns: renames and nullability as a new schema over the same fragments, type
// changes as new data files of converted columns under new field ids.

#include <arrow/compute/cast.h>
#include <arrow/type_traits.h>
#include <fmt/format.h>

#include <algorithm>

#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/written_files.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_arrow/cast.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"

namespace vrell::dataset {

using vrell_core::Error;
using vrell_core::datatypes::Field;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

/// A type change: the column as the dataset had it, and the field that replaces it.
struct Cast {
  Field old_field;
  Field new_field;
};

// The families of a type change, over Arrow's own type predicates.
bool integer_family(arrow::Type::type id) { return arrow::is_integer(id); }
bool float_family(arrow::Type::type id) { return arrow::is_floating(id); }
bool temporal_family(arrow::Type::type id) {
  return arrow::is_temporal(id) || id == arrow::Type::DURATION || arrow::is_interval(id);
}
bool list_family(arrow::Type::type id) {
  return id == arrow::Type::LIST || id == arrow::Type::FIXED_SIZE_LIST ||
         id == arrow::Type::LARGE_LIST;
}
bool binary_family(arrow::Type::type id) { return arrow::is_binary(id); }
bool string_family(arrow::Type::type id) { return arrow::is_string(id); }
bool decimal_family(arrow::Type::type id) {
  return id == arrow::Type::DECIMAL128 || id == arrow::Type::DECIMAL256;
}

/// The field of `schema` with `id`: a top-level field, or a descendant of one.
Field* field_with_id(Schema& schema, std::int32_t id) {
  for (Field& top : schema.fields) {
    if (top.id == id) return &top;
    if (Field* inner = top.mut_field_by_id(id)) return inner;
  }
  return nullptr;
}

/// The replacement of a retyped column: its current name and nullability, the new type, no
/// metadata, the old field's parent and fresh ids from `next_id` on.
Result<Field> retyped(const Field& target, const Field& old_field,
                      const std::shared_ptr<arrow::DataType>& type, std::int32_t& next_id) {
  VRELL_ASSIGN_OR_RETURN(Field field,
                         Field::from_arrow(*arrow::field(target.name, type, target.nullable)));
  field.set_id(old_field.parent_id, next_id);
  return field;
}

/// Applies one change to the new schema; a type change is added to `casts`.
Result<void> apply_change(const ColumnChange& change, const Schema& before, Schema& after,
                          std::int32_t& next_id, std::vector<Cast>& casts) {
  const Field* field = before.field(change.path);
  if (field == nullptr) {
    return std::unexpected(Error::invalid_input(
        fmt::format("Column \"{}\" does not exist in the dataset", change.path)));
  }
  if (change.nullable == false && field->nullable) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "Column \"{}\" is already nullable and thus cannot be made non-nullable", change.path)));
  }
  Field* target = field_with_id(after, field->id);
  if (target == nullptr) {
    // An earlier change of this call gave the column a new type and a new id.
    return std::unexpected(Error::invalid_input(fmt::format(
        "Column \"{}\" was given a new type by an earlier change of the same call", change.path)));
  }
  if (change.new_name) target->name = *change.new_name;
  if (change.nullable) target->nullable = *change.nullable;
  if (!change.data_type) return {};
  const auto current = field->data_type();
  if (!vrell_arrow::cast::can_cast_types(*current, *change.data_type) ||
      !is_upcast_downcast(*current, *change.data_type)) {
    return std::unexpected(
        Error::invalid_input(fmt::format("Cannot cast column \"{}\" from {} to {}", change.path,
                                         current->ToString(), change.data_type->ToString())));
  }
  if (field->parent_id >= 0) {
    // Converting a nested field would mean rebuilding its parent column.
    return std::unexpected(Error::invalid_input(fmt::format(
        "Cannot change the type of nested field \"{}\": only top-level columns can be converted",
        change.path)));
  }
  VRELL_ASSIGN_OR_RETURN(Field replacement, retyped(*target, *field, change.data_type, next_id));
  *target = replacement;
  casts.push_back(Cast{*field, std::move(replacement)});
  return {};
}

/// Converts the old columns of each batch into the new fields, in the order of `casts`.
BatchUdf cast_function(std::vector<Cast> casts) {
  arrow::FieldVector fields;
  for (const Cast& c : casts) fields.push_back(c.new_field.to_arrow());
  auto schema = arrow::schema(std::move(fields));
  return [casts = std::move(casts), schema](const RecordBatchPtr& batch) -> Result<RecordBatchPtr> {
    arrow::ArrayVector columns;
    for (const Cast& c : casts) {
      const auto column = batch->GetColumnByName(c.old_field.name);
      if (!column) {
        return std::unexpected(Error::arrow(
            fmt::format("field {} does not exist in the RecordBatch", c.old_field.name)));
      }
      // A value that does not fit the new type fails the conversion instead of becoming null.
      VRELL_ARROW_ASSIGN_OR_RETURN(auto converted, vrell_arrow::cast::cast_with_options(
                                                       column, c.new_field.data_type(),
                                                       arrow::compute::CastOptions::Safe()));
      columns.push_back(std::move(converted));
    }
    VRELL_ARROW_ASSIGN_OR_RETURN(auto out, vrell_arrow::make_record_batch(schema, columns));
    return out;
  };
}

}  // namespace

bool is_upcast_downcast(const arrow::DataType& from, const arrow::DataType& to) {
  const auto f = from.id();
  const auto t = to.id();
  if (f == arrow::Type::BOOL) return t == arrow::Type::BOOL;
  if (list_family(f)) {
    if (!list_family(t)) return false;
    return is_upcast_downcast(*from.field(0)->type(), *to.field(0)->type());
  }
  for (const auto family : {integer_family, float_family, temporal_family, binary_family,
                            string_family, decimal_family}) {
    if (family(f)) return family(t);
  }
  return false;
}

Result<void> Dataset::alter_columns(std::span<const ColumnChange> changes) {
  const Schema& before = manifest->schema;
  Schema after = before;
  std::int32_t next_id = before.max_field_id().value_or(0) + 1;
  std::vector<Cast> casts;
  for (const ColumnChange& change : changes) {
    VRELL_TRY(apply_change(change, before, after, next_id, casts));
  }
  VRELL_TRY(after.validate());
  transaction::Operation operation = transaction::operation::Project{after};
  if (!casts.empty()) {
    std::vector<std::int32_t> new_ids;
    std::vector<std::string> read_columns;
    for (const Cast& c : casts) {
      new_ids.push_back(c.new_field.id);
      read_columns.push_back(c.old_field.name);  // top-level: its own name is its path
    }
    Schema file_schema = after.project_by_ids(new_ids);
    // The file's columns come in schema order; the cast function writes them so.
    std::sort(casts.begin(), casts.end(), [&](const Cast& a, const Cast& b) {
      const auto position = [&](std::int32_t id) {
        return std::find_if(file_schema.fields.begin(), file_schema.fields.end(),
                            [&](const Field& f) { return f.id == id; });
      };
      return position(a.new_field.id) < position(b.new_field.id);
    });
    VRELL_ASSIGN_OR_RETURN(
        auto fragments,
        add_columns_impl(std::move(read_columns), std::pair{std::move(file_schema), after},
                         cast_function(std::move(casts)), nullptr));
    operation = transaction::operation::Merge{std::move(fragments), std::move(after)};
  }
  const auto transaction =
      transaction::Transaction::create(manifest->version, std::move(operation), std::nullopt);
  auto committed = io::commit::try_commit_transaction(*this, *object_store, *commit_handler,
                                                      transaction, ManifestWriteOptions{});
  if (!committed) {
    // The converted columns' files: nothing will name them once the commit failed for good.
    const auto* merge = transaction.operation.as<transaction::operation::Merge>();
    if (merge && !committed.error().maybe_committed) {
      write::remove_new_files(*this, merge->fragments);
    }
    return std::unexpected(std::move(committed.error().error));
  }
  manifest = std::make_shared<const Manifest>(std::move(*committed));
  return {};
}

}  // namespace vrell::dataset
