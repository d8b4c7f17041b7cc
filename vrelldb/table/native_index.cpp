/*
 * Chooses, builds and lists the indices of a native table. create_index resolves the column
 * through the schema, picks a BTree or an IVF PQ index from the request and the column's type, and
 * fills in the numbers the caller left out. Both kinds end in engine_create, which needs the write
 * guard its caller has taken. Checks and row counting come before that guard, so a refused request
 * does not wait for the write lock. list_indices goes the other way and reports a kind worked out
 * from the column types.
 */
#include <cmath>

#include "platform/log/log.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/io/commit.hpp"
#include "vrelldb/index.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::index {

// Takes the whole part of the square root of the row count: 1,000,000 rows give 1000 partitions
// and 10 rows give 3. An empty table gives 0, which the lower bound raises to 1.
std::uint32_t derive_partitions(std::uint64_t rows) {
  const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(rows)));
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(root));
}

// Aims at 16 dimensions for each sub-vector, then at 8: 1536 gives 96, 24 gives 3. The test for 16
// must come first, since 32 divides by both and should give 2, not 4. A dimension such as 100 fits
// neither and ends as one sub-vector with a warning.
std::uint32_t derive_sub_vectors(std::int32_t dim) {
  if (dim % 16 == 0) return static_cast<std::uint32_t>(dim / 16);
  if (dim % 8 == 0) return static_cast<std::uint32_t>(dim / 8);
  ZORV_WARN("vrelldb::table",
            "The dimension of the vector is not divisible by 8 or 16, which may cause performance "
            "degradation in PQ");
  return 1;
}

// Goes by the type id alone. Types not listed, among them LARGE_STRING, DICTIONARY and all the
// list types, are refused; create_index also relies on this answer to decide whether Auto means a
// BTree.
bool btree_capable(const ::arrow::DataType& type) {
  using ::arrow::Type;
  switch (type.id()) {
    case Type::BOOL:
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
    case Type::STRING:
      return true;
    default:
      return false;
  }
}

}  // namespace vrelldb::index

namespace vrelldb::table {

namespace {

// The engine's build and commit of one index on `column`; the held dataset moves on success.
Result<void> engine_create(vrell::dataset::Dataset& dataset, const std::string& column,
                           vrell_index::IndexType type, const vrell_index::IndexParams& params,
                           bool replace) {
  const std::vector<std::string> columns{column};
  auto created = dataset.create_index(columns, type, std::nullopt, params, replace);
  if (!created) return std::unexpected(Error(std::move(created).error()));
  return {};
}

Result<void> create_btree(const DatasetConsistencyWrapper& dataset, const ::arrow::Field& field,
                          bool replace) {
  // Auto has made this test already, but an explicit BTree request arrives here unchecked. It runs
  // before get_mut, so a wrong type costs no write lock.
  if (!index::btree_capable(*field.type())) {
    return std::unexpected(Error::schema("A BTree index cannot be created on the field `" +
                                         field.name() + "` which has data type " +
                                         field.type()->ToString()));
  }
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset.get_mut());
  return engine_create(*guard, field.name(), vrell_index::IndexType::Scalar,
                       vrell::index::scalar::ScalarIndexParams{}, replace);
}

}  // namespace

Result<void> NativeTable::create_index(const index::IndexBuilder& request) const {
  if (request.columns.size() != 1) {
    return std::unexpected(Error::schema("Multi-column (composite) indices are not yet supported"));
  }
  ZORV_ASSIGN_OR_RETURN(auto arrow_schema, schema());
  // Arrow looks only at top-level names and gives null for an unknown name, and also for a name
  // that occurs more than once.
  auto field = arrow_schema->GetFieldByName(request.columns.front());
  if (!field) {
    return std::unexpected(Error::from_arrow(::arrow::Status::Invalid(
        "Schema error: Unable to get field named \"" + request.columns.front() + "\"")));
  }
  // Null unless the caller gave IVF PQ options. The defaults object is declared at this level
  // because options may point to it until the end of the method.
  const auto* options = std::get_if<index::IvfPqOptions>(&request.choice.value);
  index::IvfPqOptions defaults;
  if (std::holds_alternative<index::IndexChoice::BTree>(request.choice.value)) {
    return create_btree(dataset_, *field, request.replace_existing);
  }
  // Auto tries the scalar index first, then the vector one with default options; a column that
  // suits neither is an error that names its type.
  if (std::holds_alternative<index::IndexChoice::Auto>(request.choice.value)) {
    if (index::btree_capable(*field->type()))
      return create_btree(dataset_, *field, request.replace_existing);
    if (!utils::is_vector_type(*field->type())) {
      return std::unexpected(Error::invalid_input("there are no indices supported for the field `" +
                                                  field->name() + "` with the data type " +
                                                  field->type()->ToString()));
    }
    options = &defaults;
  }
  // An explicit IVF PQ request gets its type check here. The cast to FixedSizeListType further
  // down depends on it.
  if (!utils::is_vector_type(*field->type())) {
    return std::unexpected(
        Error::invalid_input("An IVF PQ index cannot be created on the column `" + field->name() +
                             "` which has data type " + field->type()->ToString()));
  }
  // Fields not named here, num_bits among them, keep the defaults of IvfPqParams.
  index::IvfPqParams params{.max_iterations = options->max_iterations,
                            .distance_type = options->distance_type};
  if (options->num_partitions) {
    params.num_partitions = *options->num_partitions;
  } else {
    // count_rows takes and drops a guard of its own, so it has to finish before the write guard is
    // taken below. Rows added in between are not in the count, which only shapes the partition
    // number.
    ZORV_ASSIGN_OR_RETURN(const std::uint64_t rows, count_rows(std::nullopt));
    params.num_partitions = index::derive_partitions(rows);
  }
  const auto dim = static_cast<const ::arrow::FixedSizeListType&>(*field->type()).list_size();
  // A value from the caller is passed on as it is; only a missing one is derived from the
  // dimension.
  params.num_sub_vectors =
      options->num_sub_vectors ? *options->num_sub_vectors : index::derive_sub_vectors(dim);
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut());
  const auto engine_params = vrell::index::vector::VectorIndexParams::ivf_pq(
      params.num_partitions, static_cast<std::uint8_t>(params.num_bits), params.num_sub_vectors,
      /*use_opq=*/false, params.distance_type, params.max_iterations);
  return engine_create(*guard, field->name(), vrell_index::IndexType::Vector, engine_params,
                       request.replace_existing);
}

Result<std::vector<index::IndexSummary>> NativeTable::list_indices() const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  auto loaded = vrell::io::commit::load_indices(*guard);
  if (!loaded) return std::unexpected(Error(std::move(loaded).error()));
  const auto& schema = guard->manifest->schema;
  std::vector<index::IndexSummary> out;
  for (const auto& entry : *loaded) {
    index::IndexSummary summary;
    bool nested = false;
    for (const std::int32_t id : entry.fields) {
      const auto* field = schema.field_by_id(id);
      // One index with an unknown field id fails the whole listing; the entries gathered so far
      // are dropped.
      if (field == nullptr) {
        return std::unexpected(Error::runtime("The index with name " + entry.name + " and uuid " +
                                              entry.uuid.to_string() +
                                              " referenced a field with id " + std::to_string(id) +
                                              " which does not exist in the schema"));
      }
      summary.columns.push_back(field->name);
      const auto type = field->to_arrow()->type();
      // A dictionary column counts as nested when its values are. One nested column is enough to
      // mark the index, whatever its other columns are.
      nested = nested || ::arrow::is_nested(type->id()) ||
               (type->id() == ::arrow::Type::DICTIONARY &&
                ::arrow::is_nested(
                    static_cast<const ::arrow::DictionaryType&>(*type).value_type()->id()));
    }
    // The kind is inferred from the columns, not read from the index entry: an index on a
    // fixed-size list is listed as IvfPq, one on a string column as BTree.
    summary.index_type = nested ? index::IndexKind::IvfPq : index::IndexKind::BTree;
    out.push_back(std::move(summary));
  }
  return out;
}

// Builds nothing yet; it only binds the table and the columns to a builder that carries the
// request.
index::IndexBuilder Table::create_index(std::vector<std::string> columns) const {
  return index::IndexBuilder(inner_, std::move(columns));
}

Result<std::vector<index::IndexSummary>> Table::list_indices() const {
  return inner_->list_indices();
}

}  // namespace vrelldb::table
