// Adding columns: one new data file per fragment, written through the fragment updater.

#include <fmt/format.h>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/updater.hpp"
#include "vrell/dataset/written_files.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/schema.hpp"
#include "vrell_arrow/status.hpp"

namespace vrell::dataset {

using fragment::FileFragment;
using vrell_core::Error;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

/// The new columns of one batch: the store's when it has them, else the function's (saved).
Result<RecordBatchPtr> new_columns_for(const BatchPosition& position, const RecordBatchPtr& source,
                                       const BatchUdf& function, NewColumnResultStore* store) {
  if (store) {
    VRELL_ASSIGN_OR_RETURN(auto stored, store->lookup_batch(position));
    if (stored) return std::move(*stored);
  }
  VRELL_ASSIGN_OR_RETURN(RecordBatchPtr computed, function(source));
  if (store) {
    VRELL_TRY(store->save_batch(position, computed));
  }
  return computed;
}

/// The new columns, how to compute them, what to read and where to keep partial results.
struct Resolved {
  std::shared_ptr<arrow::Schema> output_schema;
  BatchUdf function;
  std::optional<std::vector<std::string>> read_columns;
  std::shared_ptr<NewColumnResultStore> result_store;
};

/// Whether a batch of new columns has the declared names and types, in order.
bool matches(const arrow::Schema& declared, const arrow::Schema& got) {
  if (declared.num_fields() != got.num_fields()) return false;
  for (int i = 0; i < declared.num_fields(); ++i) {
    if (declared.field(i)->name() != got.field(i)->name() ||
        !declared.field(i)->type()->Equals(*got.field(i)->type())) {
      return false;
    }
  }
  return true;
}

/// The caller's function, checked against its declared schema so that the files written agree
/// with the schema committed.
Resolved resolve_batch_function(NewColumnTransform::BatchFunction form,
                                std::optional<std::vector<std::string>> read_columns) {
  auto declared = form.output_schema;
  BatchUdf checked = [declared, function = std::move(form.function)](
                         const RecordBatchPtr& batch) -> Result<RecordBatchPtr> {
    VRELL_ASSIGN_OR_RETURN(RecordBatchPtr columns, function(batch));
    if (!columns || !matches(*declared, *columns->schema())) {
      return std::unexpected(Error::invalid_input(
          fmt::format("The batch function returned columns {} where its output schema declares {}",
                      columns ? vrell_arrow::schema::debug_string(*columns->schema()) : "None",
                      vrell_arrow::schema::debug_string(*declared))));
    }
    return columns;
  };
  return Resolved{std::move(declared), std::move(checked), std::move(read_columns),
                  std::move(form.result_store)};
}

/// Whether a planned expression can give nulls: a column keeps its field's nullability, a
/// literal is nullable when it is null, anything else may give nulls.
bool may_be_null(const platform::query::PhysicalExpr& expr, const arrow::Schema& schema) {
  if (auto index = expr.column_index()) return schema.field(*index)->nullable();
  if (auto literal = expr.literal()) return !literal->is_valid;
  return true;
}

/// The SQL expressions planned once: parsed and simplified over the dataset's schema, made
/// physical over the columns they read.
Result<Resolved> resolve_expressions(const NewColumnTransform::Expressions& form,
                                     const Schema& dataset_schema) {
  const io::exec::planner::Planner planner(dataset_schema.to_arrow());
  std::vector<platform::query::Expr> exprs;
  std::vector<std::string> needed;
  for (const auto& [name, text] : form.columns) {
    VRELL_ASSIGN_OR_RETURN(auto parsed, planner.parse_expr(text));
    VRELL_ASSIGN_OR_RETURN(auto simplified, planner.optimize_expr(std::move(parsed)));
    for (auto& column : io::exec::planner::Planner::column_names_in_expr(simplified)) {
      if (std::find(needed.begin(), needed.end(), column) == needed.end()) {
        needed.push_back(std::move(column));
      }
    }
    exprs.push_back(std::move(simplified));
  }
  VRELL_ASSIGN_OR_RETURN(Schema read_schema, dataset_schema.project(needed));
  const auto read_arrow = read_schema.to_arrow();
  const io::exec::planner::Planner read_planner(read_arrow);
  std::vector<platform::query::PhysicalExpr> physical;
  arrow::FieldVector fields;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    VRELL_ASSIGN_OR_RETURN(auto planned, read_planner.create_physical_expr(exprs[i]));
    fields.push_back(
        arrow::field(form.columns[i].first, planned.type(), may_be_null(planned, *read_arrow)));
    physical.push_back(std::move(planned));
  }
  auto output = arrow::schema(std::move(fields));
  BatchUdf function = [output, physical](const RecordBatchPtr& batch) -> Result<RecordBatchPtr> {
    arrow::ArrayVector columns;
    for (const auto& expr : physical) {
      auto values = expr.evaluate_array(*batch);
      if (!values) return std::unexpected(Error::io_from(values.error()));
      columns.push_back(std::move(*values));
    }
    VRELL_ARROW_ASSIGN_OR_RETURN(auto out, vrell_arrow::make_record_batch(output, columns));
    return out;
  };
  std::vector<std::string> read_columns;
  for (const auto& field : read_schema.fields) read_columns.push_back(field.name);
  return Resolved{std::move(output), std::move(function), std::move(read_columns), nullptr};
}

/// Every batch of the fragment's new columns, written through `updater`, then the file finished.
Result<Fragment> write_new_columns(updater::Updater& updater, std::uint32_t fragment_id,
                                   const BatchUdf& function, NewColumnResultStore* store) {
  for (std::size_t batch_index = 0;; ++batch_index) {
    VRELL_ASSIGN_OR_RETURN(auto source, updater.next());
    if (!source) break;
    VRELL_ASSIGN_OR_RETURN(
        RecordBatchPtr columns,
        new_columns_for(BatchPosition{fragment_id, batch_index}, *source, function, store));
    VRELL_TRY(updater.update(columns));
  }
  return std::move(updater).finish();
}

/// The fragment with its new data file. A failure leaves no new file: a fragment the store does
/// not hold is not resumed, so nothing would name it.
Result<Fragment> rewrite_fragment(const FileFragment& fragment,
                                  const std::optional<std::vector<std::string>>& read_columns,
                                  const std::optional<std::pair<Schema, Schema>>& preset_schemas,
                                  const BatchUdf& function, NewColumnResultStore* store) {
  const auto fragment_id = static_cast<std::uint32_t>(fragment.id());
  if (store) {
    VRELL_ASSIGN_OR_RETURN(auto finished, store->lookup_fragment(fragment_id));
    if (finished) return std::move(*finished);
  }
  VRELL_ASSIGN_OR_RETURN(updater::Updater updater, fragment.updater(read_columns, preset_schemas));
  auto result = write_new_columns(updater, fragment_id, function, store);
  if (!result) {
    std::move(updater).abandon();
    return result;
  }
  if (store) {
    if (auto saved = store->save_fragment(*result); !saved) {
      write::remove_new_files(*fragment.dataset(), {*result});
      return std::unexpected(std::move(saved).error());
    }
  }
  return result;
}

}  // namespace

Result<void> Dataset::add_columns(NewColumnTransform transform,
                                  std::optional<std::vector<std::string>> read_columns) {
  Resolved resolved;
  if (auto* batch_function = std::get_if<NewColumnTransform::BatchFunction>(&transform.form)) {
    resolved = resolve_batch_function(std::move(*batch_function), std::move(read_columns));
  } else {
    VRELL_ASSIGN_OR_RETURN(
        resolved, resolve_expressions(std::get<NewColumnTransform::Expressions>(transform.form),
                                      manifest->schema));
  }
  if (resolved.output_schema->num_fields() == 0) {
    return std::unexpected(Error::invalid_input("Adding columns needs at least one new column"));
  }
  for (const auto& existing : manifest->schema.fields) {
    for (const auto& name : resolved.output_schema->field_names()) {
      if (existing.name == name) {
        return std::unexpected(Error::invalid_input(
            fmt::format("Column {} already exists in the dataset", existing.name)));
      }
    }
  }
  VRELL_ASSIGN_OR_RETURN(Schema merged, manifest->schema.merge(*resolved.output_schema));
  // With a result store the new files stay for an add that resumes from it.
  const bool resumable = resolved.result_store != nullptr;
  VRELL_ASSIGN_OR_RETURN(auto fragments,
                         add_columns_impl(std::move(resolved.read_columns), std::nullopt,
                                          resolved.function, std::move(resolved.result_store)));
  const auto transaction = transaction::Transaction::create(
      manifest->version, transaction::operation::Merge{std::move(fragments), std::move(merged)},
      std::nullopt);
  auto committed = io::commit::try_commit_transaction(*this, *object_store, *commit_handler,
                                                      transaction, ManifestWriteOptions{});
  if (!committed) {
    if (!committed.error().maybe_committed && !resumable) {
      write::remove_new_files(*this,
                              transaction.operation.as<transaction::operation::Merge>()->fragments);
    }
    return std::unexpected(std::move(committed.error().error));
  }
  manifest = std::make_shared<const Manifest>(std::move(*committed));
  return {};
}

Result<std::vector<Fragment>> Dataset::add_columns_impl(
    std::optional<std::vector<std::string>> read_columns,
    std::optional<std::pair<Schema, Schema>> preset_schemas, const BatchUdf& function,
    std::shared_ptr<NewColumnResultStore> result_store) const {
  std::vector<Fragment> out;
  // One fragment at a time, in manifest order: the first failure leaves later ones untouched.
  for (const FileFragment& fragment : get_fragments()) {
    auto rewritten =
        rewrite_fragment(fragment, read_columns, preset_schemas, function, result_store.get());
    if (!rewritten) {
      // The store holds the finished fragments for an add that resumes; without one, nothing
      // will name their new files.
      if (!result_store) write::remove_new_files(*this, out);
      return std::unexpected(std::move(rewritten).error());
    }
    out.push_back(std::move(*rewritten));
  }
  return out;
}

}  // namespace vrell::dataset
