#pragma once
// Column changes of a dataset: adding columns computed from the existing ones
// (Dataset::add_columns) and renaming, re-nulling and retyping columns (Dataset::alter_columns),
// each committed as one new version through the commit loop. Existing data files are never
// rewritten: every fragment gets one new data file holding only the new (or converted) columns,
// batch for batch beside its existing files (Dataset::add_columns_impl with the fragment
// updater). Renames and nullability changes touch no data file.
//
// A failure anywhere leaves the dataset at the version it stood at, and the data files the call
// wrote are deleted again, except those a result store holds for an add that resumes from it and
// those of a commit whose outcome is unknown (old-version cleanup removes them once unused).
//
// Thread-safety: both operations need the dataset exclusively; they run on the calling thread,
// one fragment and one batch at a time. The batch function and the result store are called from
// the calling thread, one call at a time.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vrell/dataset.hpp"

namespace vrell::dataset {

/// Where a batch of new columns belongs: the low 32 bits of the fragment id and the batch's
/// 0-based index within the fragment.
struct BatchPosition {
  std::uint32_t fragment_id = 0;
  std::size_t batch_index = 0;
  bool operator==(const BatchPosition&) const = default;
};

/// A caller's store of partial results, so that an interrupted add resumes without computing
/// again what it holds. Every failure of it fails the add.
class NewColumnResultStore {
 public:
  virtual ~NewColumnResultStore() = default;
  /// The new columns computed earlier for that batch, if any.
  [[nodiscard]] virtual Result<std::optional<std::shared_ptr<arrow::RecordBatch>>> lookup_batch(
      const BatchPosition& position) = 0;
  [[nodiscard]] virtual Result<void> save_batch(const BatchPosition& position,
                                                std::shared_ptr<arrow::RecordBatch> batch) = 0;
  /// The finished result of that fragment, if any; the fragment is then neither read nor written.
  [[nodiscard]] virtual Result<std::optional<Fragment>> lookup_fragment(
      std::uint32_t fragment_id) = 0;
  [[nodiscard]] virtual Result<void> save_fragment(Fragment fragment) = 0;
};

/// What the new columns are.
struct NewColumnTransform {
  /// Output column i is named by pair i and computed by its SQL expression.
  struct Expressions {
    std::vector<std::pair<std::string, std::string>> columns;
  };
  /// Batches of new columns computed by `function`; each must have exactly the names and types
  /// of `output_schema`, in its order.
  struct BatchFunction {
    BatchUdf function;
    std::shared_ptr<arrow::Schema> output_schema;
    std::shared_ptr<NewColumnResultStore> result_store;
  };

  std::variant<Expressions, BatchFunction> form;
};

/// One alteration of a column, looked up by its name or dotted path in the schema as it was
/// before the call.
struct ColumnChange {
  std::string path{};
  std::optional<std::string> new_name{};
  std::optional<bool> nullable{};
  std::shared_ptr<arrow::DataType> data_type{};  ///< null: the type stays
};

/// Whether a type change stays within one family: booleans; the eight integer types; the three
/// float types; the temporal types (timestamp, date, time, duration, interval; any unit or zone);
/// Binary and LargeBinary; Utf8 and LargeUtf8; Decimal128 and Decimal256; and lists (List,
/// FixedSizeList, LargeList) whose item types qualify. Widening and narrowing both qualify;
/// whether a value survives a narrowing is the safe cast's to say.
bool is_upcast_downcast(const arrow::DataType& from, const arrow::DataType& to);

}  // namespace vrell::dataset
