// The scanner's builder operations and the schemas and projections planning shares.

#include "vrell/dataset/scanner.hpp"

#include <arrow/type.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/query/physical_expr.hpp"
#include "vrell_arrow/floats.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_linalg/vectors.hpp"
#include "vrell_query/error.hpp"

namespace vrell::dataset::scanner {

using vrell::io::exec::planner::Planner;
using vrell_core::Error;
namespace pq = platform::query;

namespace {

// Shared by nearest-neighbour scans: physical_schema adds this field, and output_expr selects it
// by the same name.
std::shared_ptr<arrow::Field> distance_field() {
  return arrow::field("_distance", arrow::float32(), /*nullable=*/true);
}

}  // namespace

// A quarter of the block size, but at least 8192 rows: a block size of 65536 gives 16384, while
// 4096 gives 8192.
std::size_t default_batch_size(std::uint64_t block_size) {
  const std::uint64_t quarter = block_size / 4;
  return quarter > 8192 ? static_cast<std::size_t>(quarter) : 8192;
}

// The later initializers read dataset_ because the parameter has been moved from. The dataset, its
// manifest and its object store must not be null. Until a projection is set, the whole schema is
// read.
Scanner::Scanner(DatasetPtr dataset)
    : dataset_(std::move(dataset)),
      projection_(dataset_->manifest->schema),
      batch_size_(default_batch_size(dataset_->object_store->block_size)),
      index_nodes_(default_index_nodes()) {}

// Setting the fragment list also makes a later nearest call fail.
Scanner Scanner::from_fragment(DatasetPtr dataset, Fragment fragment) {
  Scanner scanner(std::move(dataset));
  scanner.fragments_ = std::vector<Fragment>{std::move(fragment)};
  return scanner;
}

Scanner& Scanner::with_fragments(std::vector<Fragment> fragments) {
  fragments_ = std::move(fragments);
  return *this;
}

// Takes the expression as given, without the parsing and optimizing that filter does, and replaces
// any earlier filter.
Scanner& Scanner::filter_expr(Expr expr) {
  filter_ = std::move(expr);
  return *this;
}

// Quotes the pieces between dots separately, so a.b stays a path to field b inside a instead of
// becoming one name with a dot in it.
std::string Scanner::escape_column_name(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view piece =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    out += '`';
    out += piece;
    out += '`';
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

// The quoted form is what gets parsed; the output column keeps the name as the caller wrote it.
Result<void> Scanner::project(std::span<const std::string> columns) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(columns.size());
  for (const auto& name : columns) pairs.emplace_back(name, escape_column_name(name));
  return project_with_transform(pairs);
}

// Separates what is read from what is returned. For x as a + b and y as b, the columns read are a
// and b, and the outputs are x and y. Members are set after the last step that can fail, so an
// error leaves the earlier projection in place.
Result<void> Scanner::project_with_transform(
    std::span<const std::pair<std::string, std::string>> columns) {
  const Planner planner(dataset_->manifest->schema.to_arrow());
  std::vector<std::string> physical;
  std::vector<OutputColumn> output;
  output.reserve(columns.size());
  for (const auto& [name, text] : columns) {
    // Just the output names must differ; the same expression may appear under two names.
    const bool repeated = std::any_of(output.begin(), output.end(),
                                      [&](const OutputColumn& c) { return c.name == name; });
    if (repeated) return std::unexpected(Error::io("Duplicate column name: " + name));
    VRELL_ASSIGN_OR_RETURN(Expr expr, planner.parse_expr(text));
    // Keeps a column at its first use, so one shared by several expressions is projected once.
    for (auto& column : Planner::column_names_in_expr(expr)) {
      if (std::find(physical.begin(), physical.end(), column) == physical.end()) {
        physical.push_back(std::move(column));
      }
    }
    output.push_back({std::move(expr), name});
  }
  VRELL_ASSIGN_OR_RETURN(Schema projected, dataset_->manifest->schema.project(physical));
  projection_ = std::move(projected);
  requested_output_ = std::move(output);
  return {};
}

// The filter is stored after both parsing and optimizing succeed, so bad text leaves the previous
// one in force.
Result<void> Scanner::filter(std::string_view text) {
  const Planner planner(dataset_->manifest->schema.to_arrow());
  VRELL_ASSIGN_OR_RETURN(Expr parsed, planner.parse_filter(text));
  VRELL_ASSIGN_OR_RETURN(Expr optimized, planner.optimize_expr(std::move(parsed)));
  filter_ = std::move(optimized);
  return {};
}

// Both values are checked before either is stored. Passing none for one of them clears it, so a
// call sets the pair as a whole.
Result<void> Scanner::limit(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  if (limit && *limit < 0) return std::unexpected(Error::io("Limit must be non-negative"));
  if (offset && *offset < 0) return std::unexpected(Error::io("Offset must be non-negative"));
  limit_ = limit;
  offset_ = offset;
  return {};
}

Result<void> Scanner::nearest(std::string_view column,
                              const std::shared_ptr<arrow::FloatArray>& query, std::size_t k) {
  if (fragments_) {
    return std::unexpected(Error::io("This operation is not supported for fragment scan"));
  }
  if (k == 0) return std::unexpected(Error::io("k must be positive"));
  if (!query || query->length() == 0) {
    return std::unexpected(Error::io("Query vector must have non-zero length"));
  }
  const auto* field = dataset_->manifest->schema.field(column);
  if (field == nullptr)
    return std::unexpected(Error::io(fmt::format("Column {} not found", column)));
  // The type can be null, in which case the message below falls back to the field's logical type.
  const auto type = field->data_type();
  if (!type || !vrell_linalg::vectors::is_float_vector_type(*type)) {
    return std::unexpected(
        Error::io(fmt::format("Column {} is not a vector column (type: {})", column,
                              type ? pq::type_name(*type) : field->logical_type.to_string())));
  }
  // The cast relies on the vector type check above.
  const auto& item = *static_cast<const arrow::FixedSizeListType&>(*type).value_type();
  auto target = vrell_arrow::floats::float_type_from(item);
  if (!target.ok()) return std::unexpected(Error::arrow(target.status().ToString()));
  // The query is converted to the column's element type, so a float32 query can search a column of
  // another float width.
  auto key = vrell_arrow::floats::coerce_float_vector(query, *target);
  if (!key.ok()) return std::unexpected(Error::arrow(key.status().ToString()));
  // Starts from a fresh Query, so a second call keeps nothing of the first.
  Query q;
  q.column = std::string(column);
  q.key = std::move(*key);
  q.k = k;
  nearest_ = std::move(q);
  return {};
}

// None and an empty list both clear the ordering. Names are checked against the dataset's schema,
// not the projection, so a scan may be ordered by a column it does not return.
Result<void> Scanner::order_by(std::optional<std::vector<ColumnOrdering>> ordering) {
  if (!ordering || ordering->empty()) {
    ordering_.reset();
    return {};
  }
  for (const auto& key : *ordering) {
    if (dataset_->manifest->schema.field(key.column_name) == nullptr) {
      return std::unexpected(Error::io(fmt::format("Column {} not found", key.column_name)));
    }
  }
  ordering_ = std::move(ordering);
  return {};
}

// Tells which of the columns still have to be loaded on top of base; none means base already holds
// them all.
Result<std::optional<Schema>> Scanner::calc_new_fields(const Schema& base,
                                                       std::span<const std::string> columns) const {
  VRELL_ASSIGN_OR_RETURN(Schema projected, dataset_->manifest->schema.project(columns));
  VRELL_ASSIGN_OR_RETURN(Schema missing, projected.exclude(base));
  if (missing.fields.empty()) return std::optional<Schema>();
  return std::optional<Schema>(std::move(missing));
}

// The columns the plan must make available, which can be more than it returns: a nearest search
// adds its vector column even when the projection leaves it out, then the distance, and the row id
// comes last if asked for.
Result<std::shared_ptr<const Schema>> Scanner::physical_schema() const {
  arrow::FieldVector extra;
  if (nearest_) {
    const auto* field = dataset_->manifest->schema.field(nearest_->column);
    if (field == nullptr) {
      return std::unexpected(Error::io(fmt::format("Column {} not found", nearest_->column)));
    }
    extra.push_back(field->to_arrow());
    extra.push_back(distance_field());
  }
  if (with_row_id_) extra.push_back(vrell_core::row_id_field());
  if (extra.empty()) return std::make_shared<const Schema>(projection_);
  VRELL_ASSIGN_OR_RETURN(Schema merged, projection_.merge(*arrow::schema(extra)));
  // The merge does not settle the metadata, so it is set here: empty for a nearest search, the
  // projection's own otherwise.
  if (nearest_)
    merged.metadata.clear();
  else
    merged.metadata = projection_.metadata;
  return std::make_shared<const Schema>(std::move(merged));
}

// Output order is the requested columns, then _distance, then the row id. The vector column that
// physical_schema adds for a search is not returned unless it was projected.
Result<std::vector<NamedPhysicalExpr>> Scanner::output_expr() const {
  VRELL_ASSIGN_OR_RETURN(auto physical, physical_schema());
  // Rebuilt from the fields alone, which leaves the schema's metadata out of the compiled
  // expressions' input.
  const auto arrow_schema = arrow::schema(physical->to_arrow()->fields());
  std::vector<NamedPhysicalExpr> out;
  auto add = [&](const Expr& expr, const std::string& name) -> Result<void> {
    VRELL_QUERY_ASSIGN_OR_RETURN(auto compiled, pq::PhysicalExpr::make(expr, arrow_schema));
    out.emplace_back(std::move(compiled), name);
    return {};
  };
  // Without a project call the projection's top-level fields stand for themselves.
  if (!requested_output_) {
    for (const auto& field : projection_.fields) {
      VRELL_TRY(add(pq::col(field.name), field.name));
    }
  } else {
    for (const auto& [expr, name] : *requested_output_) {
      VRELL_TRY(add(expr, name));
    }
  }
  if (nearest_) {
    VRELL_TRY(add(pq::col("_distance"), "_distance"));
  }
  if (with_row_id_) {
    const std::string rowid(vrell_core::kRowIdColumn);
    VRELL_TRY(add(pq::col(rowid), rowid));
  }
  return out;
}

// An explicit fragment list is copied, so later changes to the scanner do not reach the caller;
// otherwise the manifest's own list is shared.
std::shared_ptr<const std::vector<Fragment>> Scanner::scan_fragment_list() const {
  if (fragments_) return std::make_shared<const std::vector<Fragment>>(*fragments_);
  return dataset_->manifest->fragments;
}

}  // namespace vrell::dataset::scanner
