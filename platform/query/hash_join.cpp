/*
 * Matches rows by turning each row's key columns into one byte string and looking it up in a
 * multimap from key bytes to left row numbers. make resolves names to column indices and fixes the
 * output schema; execute returns a stream that runs collect_left on its first pull, probe for each
 * right batch, and left_rest at the end of a full join. These steps share Build: probe sets the
 * matched flags that left_rest reads, so left_rest must wait for the last right batch. Both
 * describe their output as index pairs, which assemble turns into columns.
 */
#include "platform/query/hash_join.hpp"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

namespace {

bool supported_key(const arrow::DataType& type) {
  return type.id() == arrow::Type::BOOL || arrow::is_fixed_width(type.id()) ||
         arrow::is_base_binary_like(type.id());
}

/// Appends the key's bytes for `row` to `out`: a null marker, or a value marker and the value
/// (fixed-width values by their bytes, binaries length-prefixed).
void encode(const arrow::Array& array, std::int64_t row, std::string& out) {
  // A null adds its marker alone. The bytes stored under a null slot are arbitrary, so copying
  // them would make two nulls differ, and the distinct marker keeps a null from equalling any
  // present value.
  if (array.IsNull(row)) {
    out.push_back('\0');
    return;
  }
  out.push_back('\1');
  const auto id = array.type_id();
  // Arrow packs booleans as bits, so there is no byte to copy as in the fixed-width branch.
  if (id == arrow::Type::BOOL) {
    out.push_back(static_cast<const arrow::BooleanArray&>(array).Value(row) ? '\1' : '\0');
  } else if (arrow::is_base_binary_like(id)) {
    std::string_view v;
    // The large types have 64-bit offsets and the others 32-bit ones; reading through the wrong
    // array class would misplace the value.
    if (id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY) {
      v = static_cast<const arrow::LargeBinaryArray&>(array).GetView(row);
    } else {
      v = static_cast<const arrow::BinaryArray&>(array).GetView(row);
    }
    // Without the length, the key pairs ("ab", "c") and ("a", "bc") would run together into the
    // same text; with it, 2 precedes "ab" and 1 precedes "a".
    const auto n = static_cast<std::uint64_t>(v.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(v);
  } else {
    // The raw values buffer ignores slicing, so the array's offset is added by hand: row 2 of a
    // 4-byte column sliced at 10 starts at byte (10 + 2) * 4 = 48.
    const auto width = static_cast<const arrow::FixedWidthType&>(*array.type()).bit_width() / 8;
    const auto* values = array.data()->buffers[1]->data();
    out.append(reinterpret_cast<const char*>(values + (array.offset() + row) * width),
               static_cast<std::size_t>(width));
  }
}

/// The key of `row` of `columns`, or nothing when a key is null and nulls match nothing.
std::optional<std::string> key_of(const std::vector<const arrow::Array*>& columns, std::int64_t row,
                                  bool null_equals_null) {
  // Both sides must pass their columns in the order of the key pairs, since the encodings are
  // simply appended.
  std::string key;
  for (const auto* c : columns) {
    if (!null_equals_null && c->IsNull(row)) return std::nullopt;
    encode(*c, row, key);
  }
  return key;
}

/// The left side, collected, with its hash table and the rows that found a partner.
struct Build {
  BatchPtr rows;
  // Maps key bytes to row numbers in `rows`, one entry per row, so duplicate keys are kept. Rows
  // for which key_of gives nothing have no entry here.
  std::unordered_multimap<std::string, std::int64_t> table;
  // One flag per row of `rows`, also for rows missing from the table; those stay false and so come
  // out in left_rest.
  std::vector<bool> matched;
  // Lives as long as the rows it accounts for.
  std::unique_ptr<MemoryReservation> reservation;
};

// Drains the left input, joins its batches into one and indexes that by key. An input error or a
// refused reservation ends it without a Build.
Result<Build> collect_left(const PlanPtr& left, const std::shared_ptr<TaskContext>& context,
                           const std::vector<std::pair<int, int>>& keys, bool null_equals_null) {
  Build build;
  build.reservation = std::make_unique<MemoryReservation>(context->memory_pool(),
                                                          MemoryConsumer{"HashJoinInput", false});
  auto input = internal::concat_partitions(left, context);
  std::vector<BatchPtr> batches;
  while (auto item = input->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    std::size_t bytes = 0;
    for (const auto& column : (**item)->columns()) {
      for (const auto& buffer : column->data()->buffers) {
        // A buffer may be absent, such as the validity bitmap of a column without nulls.
        if (buffer) bytes += static_cast<std::size_t>(buffer->size());
      }
    }
    // Reserved before the batch is kept, so a refusal stops the collection at this batch.
    ZORV_TRY(build.reservation->try_grow(bytes));
    batches.push_back(std::move(**item));
  }
  // Concatenation takes its schema from the first batch, so an empty input needs its own zero-row
  // batch; probing then finds no partners.
  if (batches.empty()) {
    QUERY_ARROW_ASSIGN_OR_RETURN(build.rows, arrow::RecordBatch::MakeEmpty(left->schema()));
  } else {
    // A single batch lets one row number identify a left row in the table, the flags and Take.
    QUERY_ARROW_ASSIGN_OR_RETURN(build.rows, arrow::ConcatenateRecordBatches(batches));
  }
  build.matched.assign(static_cast<std::size_t>(build.rows->num_rows()), false);
  std::vector<const arrow::Array*> columns;
  // The raw pointers stay valid because build.rows owns the columns.
  for (const auto& [l, r] : keys) columns.push_back(build.rows->column(l).get());
  for (std::int64_t i = 0; i < build.rows->num_rows(); ++i) {
    if (auto key = key_of(columns, i, null_equals_null)) build.table.emplace(std::move(*key), i);
  }
  return build;
}

/// The output rows: `left` taken at `left_rows`, `right` at `right_rows` (null index: nulls).
Result<BatchPtr> assemble(const SchemaPtr& schema, const BatchPtr& left,
                          const std::shared_ptr<arrow::Array>& left_rows, const BatchPtr& right,
                          const std::shared_ptr<arrow::Array>& right_rows) {
  arrow::ArrayVector columns;
  // Left before right, the order in which make lays out the output fields.
  for (const auto& [batch, rows] : {std::pair{left, left_rows}, std::pair{right, right_rows}}) {
    for (const auto& column : batch->columns()) {
      QUERY_ARROW_ASSIGN_OR_RETURN(auto taken, arrow::compute::Take(column, rows));
      columns.push_back(taken.make_array());
    }
  }
  return arrow::RecordBatch::Make(schema, left_rows->length(), std::move(columns));
}

/// Hands on finished index arrays (absent entries null).
struct Pairs {
  arrow::Int64Builder left;
  arrow::Int64Builder right;
  // Appends to both builders on each call, so their lengths stay equal and entry k of each
  // describes output row k.
  Result<void> add(std::optional<std::int64_t> l, std::optional<std::int64_t> r) {
    QUERY_ARROW_TRY(l ? left.Append(*l) : left.AppendNull());
    QUERY_ARROW_TRY(r ? right.Append(*r) : right.AppendNull());
    return {};
  }
};

/// One right batch joined: each row with its left partners, or alone for a full join.
Result<BatchPtr> probe(Build& build, const BatchPtr& right, const SchemaPtr& schema,
                       const std::vector<std::pair<int, int>>& keys, JoinType type,
                       bool null_equals_null) {
  std::vector<const arrow::Array*> columns;
  for (const auto& [l, r] : keys) columns.push_back(right->column(r).get());
  Pairs pairs;
  // Full join with left keys 7, 7, 8 and right keys 7, 9: the pairs are (0, 0), (1, 0) and (null,
  // 1), and left_rest later adds (2, null).
  for (std::int64_t i = 0; i < right->num_rows(); ++i) {
    bool matched = false;
    if (auto key = key_of(columns, i, null_equals_null)) {
      auto [from, to] = build.table.equal_range(*key);
      std::vector<std::int64_t> partners;
      for (auto it = from; it != to; ++it) partners.push_back(it->second);
      // The multimap promises no order among equal keys; sorting the row numbers restores
      // left-input order.
      std::sort(partners.begin(), partners.end());
      for (std::int64_t l : partners) {
        ZORV_TRY(pairs.add(l, i));
        build.matched[static_cast<std::size_t>(l)] = true;
        matched = true;
      }
    }
    // Also reached by a right row whose key holds a null that may not match. An inner join drops
    // such rows, so its batch can have zero rows.
    if (!matched && type == JoinType::kFull) {
      ZORV_TRY(pairs.add(std::nullopt, i));
    }
  }
  QUERY_ARROW_ASSIGN_OR_RETURN(auto left_rows, pairs.left.Finish());
  QUERY_ARROW_ASSIGN_OR_RETURN(auto right_rows, pairs.right.Finish());
  return assemble(schema, build.rows, left_rows, right, right_rows);
}

/// The left rows that never matched, with nulls on the right.
Result<BatchPtr> left_rest(const Build& build, const SchemaPtr& schema, const SchemaPtr& right) {
  Pairs pairs;
  for (std::size_t i = 0; i < build.matched.size(); ++i) {
    if (!build.matched[i]) {
      ZORV_TRY(pairs.add(static_cast<std::int64_t>(i), std::nullopt));
    }
  }
  QUERY_ARROW_ASSIGN_OR_RETURN(auto left_rows, pairs.left.Finish());
  QUERY_ARROW_ASSIGN_OR_RETURN(auto right_rows, pairs.right.Finish());
  // One row of nulls provides the right columns' types. All the right indices are null, so Take
  // never reads that row.
  arrow::ArrayVector nulls;
  for (const auto& f : right->fields()) {
    QUERY_ARROW_ASSIGN_OR_RETURN(auto column, arrow::MakeArrayOfNull(f->type(), 1));
    nulls.push_back(std::move(column));
  }
  return assemble(schema, build.rows, left_rows, arrow::RecordBatch::Make(right, 1, nulls),
                  right_rows);
}

}  // namespace

Result<PlanPtr> HashJoinExec::make(PlanPtr left, PlanPtr right, On on, JoinType type,
                                   bool null_equals_null) {
  if (on.empty()) return std::unexpected(Error::plan("A hash join needs at least one key pair"));
  std::vector<std::pair<int, int>> keys;
  for (const auto& [l, r] : on) {
    // GetFieldIndex gives -1 for an absent name and also for one that occurs more than once, so an
    // ambiguous key column is refused too.
    const int li = left->schema()->GetFieldIndex(l);
    const int ri = right->schema()->GetFieldIndex(r);
    if (li < 0 || ri < 0) {
      return std::unexpected(
          Error::plan(fmt::format("No join key column {}", li < 0 ? "left." + l : "right." + r)));
    }
    const auto& lt = *left->schema()->field(li)->type();
    // Keys are compared as bytes, so the types must be equal: a 5 takes 4 bytes as int32 but 8 as
    // int64 and would never match.
    if (!lt.Equals(*right->schema()->field(ri)->type()) || !supported_key(lt)) {
      return std::unexpected(Error::plan(
          fmt::format("Join keys {} and {} must have one supported type, got {} and {}", l, r,
                      lt.ToString(), right->schema()->field(ri)->type()->ToString())));
    }
    keys.emplace_back(li, ri);
  }
  arrow::FieldVector fields;
  // Must come before the inputs are moved into the node below.
  for (const auto& side : {left->schema(), right->schema()}) {
    for (const auto& f : side->fields()) fields.push_back(f->WithNullable(true));
  }
  return std::make_shared<HashJoinExec>(std::move(left), std::move(right), std::move(on),
                                        std::move(keys), type, null_equals_null,
                                        arrow::schema(std::move(fields)));
}

Result<PlanPtr> HashJoinExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 2, name()));
  // Going through make again resolves the key names and checks their types against the new
  // children's schemas.
  return make(std::move(children[0]), std::move(children[1]), on_, type_, null_equals_null_);
}

Result<BoxedStream> HashJoinExec::execute(std::size_t partition,
                                          std::shared_ptr<TaskContext> context) const {
  ZORV_TRY(internal::check_partition(partition, 1, name()));
  // Owned by the stream's callable, so each execute call collects its own left side.
  struct State {
    std::optional<Build> build;
    BoxedStream right;
    bool left_rest_done = false;
  };
  auto state = std::make_shared<State>();
  state->right = internal::concat_partitions(right_, context);
  return make_stream(
      schema_,
      [state, context, left = left_, schema = schema_, right_schema = right_->schema(),
       keys = keys_, type = type_, nen = null_equals_null_]() -> std::optional<Result<BatchPtr>> {
        // The left side is collected at the first pull, not in execute, so its errors arrive as
        // stream items.
        if (!state->build) {
          auto build = collect_left(left, context, keys, nen);
          if (!build) return std::unexpected(std::move(build).error());
          state->build.emplace(std::move(*build));
        }
        Build& build = *state->build;
        if (state->right) {
          if (auto item = state->right->next()) {
            if (!item->has_value()) return item;
            return probe(build, **item, schema, keys, type, nen);
          }
          // A null `right` marks the right input as exhausted; later pulls go straight to the
          // unmatched left rows.
          state->right.reset();
        }
        if (type != JoinType::kFull || state->left_rest_done) return std::nullopt;
        // Makes left_rest run at most once. Its batch has zero rows when every left row found a
        // partner.
        state->left_rest_done = true;
        return left_rest(build, schema, right_schema);
      });
}

std::string HashJoinExec::display(DisplayFormat) const {
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < on_.size(); ++i) {
    // Each key is shown as name@index, with the index resolved by make.
    pairs.push_back(fmt::format("({}@{}, {}@{})", on_[i].first, keys_[i].first, on_[i].second,
                                keys_[i].second));
  }
  return fmt::format("HashJoinExec: mode=CollectLeft, join_type={}, on=[{}]",
                     type_ == JoinType::kFull ? "Full" : "Inner", fmt::join(pairs, ", "));
}

std::string HashJoinExec::debug() const {
  return fmt::format("HashJoinExec {{ {}, null_equals_null: {}, left: {}, right: {} }}",
                     display(DisplayFormat::kDefault), null_equals_null_, left_->debug(),
                     right_->debug());
}

}  // namespace platform::query
