#pragma once
// Datasets made by the tests: data files written with the data-file writer, fragments, versions
// committed through the rename handler, opened through the builder; on the local file system or
// in an in-memory store. Rows are recognisable: column "a" of fragment f's row at physical offset
// o holds f * 1000 + o, "b" holds "f<f>r<o>" and "c" holds o / 2.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::testing {

using dataset::Dataset;
using vrell_core::datatypes::schema::Schema;
using vrell_io::client::Path;
using vrell_table::format::fragment::DataFile;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::manifest::Manifest;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

enum class Backend { kLocal, kMemory };
inline std::string backend_name(Backend b) { return b == Backend::kLocal ? "Local" : "Memory"; }

/// a: int64 (not null), b: utf8, c: float64, ids 0, 1, 2.
inline std::shared_ptr<arrow::Schema> arrow_table_schema() {
  return arrow::schema({arrow::field("a", arrow::int64(), /*nullable=*/false),
                        arrow::field("b", arrow::utf8()), arrow::field("c", arrow::float64())});
}

inline Schema engine_schema(const arrow::Schema& schema) {
  auto s = Schema::from_arrow(schema);
  EXPECT_TRUE(s.has_value()) << platform::testing::describe_result(s);
  return s ? std::move(*s) : Schema();
}

/// The columns `names` of fragment `fragment_id`'s rows at physical offsets [start, start + n).
inline RecordBatchPtr rows_of(std::uint64_t fragment_id, std::uint32_t start, std::uint32_t n,
                              const std::vector<std::string>& names) {
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  arrow::DoubleBuilder c;
  for (std::uint32_t o = start; o < start + n; ++o) {
    EXPECT_TRUE(a.Append(static_cast<std::int64_t>(fragment_id * 1000 + o)).ok());
    EXPECT_TRUE(b.Append("f" + std::to_string(fragment_id) + "r" + std::to_string(o)).ok());
    EXPECT_TRUE(c.Append(o / 2.0).ok());
  }
  const auto full = arrow_table_schema();
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  for (const auto& name : names) {
    fields.push_back(full->GetFieldByName(name));
    if (name == "a") columns.push_back(a.Finish().ValueOrDie());
    if (name == "b") columns.push_back(b.Finish().ValueOrDie());
    if (name == "c") columns.push_back(c.Finish().ValueOrDie());
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), n, columns);
}

/// A batch of one int64 column.
inline RecordBatchPtr int64_batch(const std::string& name,
                                  const std::vector<std::int64_t>& values) {
  arrow::Int64Builder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  return arrow::RecordBatch::Make(arrow::schema({arrow::field(name, arrow::int64())}),
                                  static_cast<std::int64_t>(values.size()),
                                  {b.Finish().ValueOrDie()});
}

/// The int64 values of a batch's column.
inline std::vector<std::int64_t> int64s(const RecordBatchPtr& batch, const std::string& name) {
  std::vector<std::int64_t> out;
  const auto column = batch->GetColumnByName(name);
  EXPECT_TRUE(column != nullptr) << name;
  if (!column) return out;
  const auto& values = static_cast<const arrow::Int64Array&>(*column);
  for (std::int64_t i = 0; i < values.length(); ++i) out.push_back(values.Value(i));
  return out;
}

/// The row ids of a batch, none for a null.
inline std::vector<std::optional<std::uint64_t>> row_ids(const RecordBatchPtr& batch) {
  std::vector<std::optional<std::uint64_t>> out;
  const auto column = batch->GetColumnByName("_rowid");
  EXPECT_TRUE(column != nullptr);
  if (!column) return out;
  const auto& ids = static_cast<const arrow::UInt64Array&>(*column);
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    out.push_back(ids.IsNull(i) ? std::nullopt : std::optional<std::uint64_t>(ids.Value(i)));
  }
  return out;
}

inline std::vector<std::string> column_names(const RecordBatchPtr& batch) {
  std::vector<std::string> out;
  for (const auto& f : batch->schema()->fields()) out.push_back(f->name());
  return out;
}

/// A dataset location and the verbs to fill it.
class DatasetMaker {
 public:
  explicit DatasetMaker(Backend backend = Backend::kMemory) : backend_(backend) {
    if (backend == Backend::kLocal) {
      uri_ = (dir_.path() / "t").string();
      auto opened = vrell_io::object_store::ObjectStore::from_uri(uri_);
      EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
      store_ =
          std::make_shared<const vrell_io::object_store::ObjectStore>(std::move(opened->first));
    } else {
      uri_ = "memory:///t";
      memory_ = std::make_shared<vrell_io::client::InMemory>();
      store_ = std::make_shared<const vrell_io::object_store::ObjectStore>(
          vrell_io::object_store::ObjectStore::from_store(memory_, *vrell_io::url::parse(uri_),
                                                          std::nullopt, nullptr)
              .value());
    }
    schema_ = engine_schema(*arrow_table_schema());
  }

  const std::shared_ptr<const vrell_io::object_store::ObjectStore>& store() const { return store_; }
  const Path& base() const { return store_->base_path; }
  const std::string& uri() const { return uri_; }
  /// The in-memory store of the memory backend (null for the local one).
  const std::shared_ptr<vrell_io::client::InMemory>& memory() const { return memory_; }
  /// Removes data/<name>.
  void remove_data_file(const std::string& name) const {
    ASSERT_TRUE(
        store_->inner->delete_object(base().known_child("data").known_child(name)).has_value());
  }
  Schema& schema() { return schema_; }

  /// Params that reach this location (the memory store itself for the memory backend).
  dataset::ReadParams read_params() const {
    dataset::ReadParams params;
    if (memory_) {
      vrell_io::object_store::ObjectStoreParams options;
      options.object_store = std::pair{memory_, *vrell_io::url::parse(uri_)};
      params.store_options = std::move(options);
    }
    return params;
  }

  /// A data file of the columns `names`, one file batch per entry of `batch_rows`.
  /// Page statistics are written unless `statistics` is false.
  DataFile write_file(std::uint64_t fragment_id, const std::vector<std::string>& names,
                      const std::vector<std::uint32_t>& batch_rows, bool statistics = true) {
    const std::string name =
        "f" + std::to_string(fragment_id) + "-" + std::to_string(files_++) + ".vrell";
    auto file_schema = schema_.project(names);
    EXPECT_TRUE(file_schema.has_value());
    vrell_file::writer::FileWriterOptions options;
    if (!statistics) options.collect_stats_for_fields = std::vector<std::int32_t>{};
    auto writer = vrell_file::writer::FileWriter::try_new(
        *store_, base().known_child("data").known_child(name), *file_schema, options,
        std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
    EXPECT_TRUE(writer.has_value()) << platform::testing::describe_result(writer);
    std::uint32_t start = 0;
    for (const std::uint32_t n : batch_rows) {
      EXPECT_OK(writer->write(std::vector{rows_of(fragment_id, start, n, names)}));
      start += n;
    }
    EXPECT_OK(writer->finish());
    DataFile file;
    file.path = name;
    file.fields = file_schema->field_ids();
    return file;
  }

  /// A fragment of one file holding every column, with its physical row count recorded.
  Fragment fragment(std::uint64_t id, const std::vector<std::uint32_t>& batch_rows) {
    Fragment f(id);
    f.files.push_back(write_file(id, {"a", "b", "c"}, batch_rows));
    std::uint64_t rows = 0;
    for (const auto n : batch_rows) rows += n;
    f.physical_rows = rows;
    return f;
  }

  /// Commits the next version with these fragments (and the maker's schema), and with an index
  /// section when `indices` is given.
  Manifest commit(std::vector<Fragment> fragments,
                  std::optional<std::vector<vrell_table::format::index::Index>> indices = {}) {
    auto list = std::make_shared<const std::vector<Fragment>>(std::move(fragments));
    Manifest m = previous_ ? Manifest::new_from_previous(*previous_, schema_, list)
                           : Manifest::create(schema_, list);
    const vrell_table::io::commit::RenameCommitHandler handler;
    auto committed =
        dataset::write_manifest_file(*store_, handler, base(), m, std::move(indices), {});
    EXPECT_TRUE(committed.has_value()) << (committed ? "" : committed.error().to_string());
    previous_ = m;
    return m;
  }

  /// The newest version, opened through the builder.
  Dataset open() const {
    auto opened =
        dataset::builder::DatasetBuilder::from_uri(uri_).with_read_params(read_params()).load();
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    return opened ? std::move(*opened) : Dataset{};
  }

  /// Writes `offsets` as the deletion file of fragment `id` of the newest version and commits a
  /// version whose fragment `id` names it.
  Manifest delete_rows(std::uint64_t id, const std::vector<std::uint32_t>& offsets) {
    const Dataset ds = open();
    auto fragment = ds.get_fragment(id);
    EXPECT_TRUE(fragment.has_value());
    vrell_core::utils::deletion::DeletionVector deletions;
    deletions.extend(offsets);
    auto written = fragment->write_deletions(deletions);
    EXPECT_TRUE(written.has_value() && written->has_value())
        << platform::testing::describe_result(written);
    std::vector<Fragment> fragments = *ds.manifest->fragments;
    for (auto& f : fragments) {
      if (f.id == id) f = (*written)->metadata();
    }
    return commit(std::move(fragments));
  }

 private:
  Backend backend_;
  platform::testing::TempDir dir_;
  std::string uri_;
  std::shared_ptr<vrell_io::client::InMemory> memory_;
  std::shared_ptr<const vrell_io::object_store::ObjectStore> store_;
  Schema schema_;
  std::optional<Manifest> previous_;
  int files_ = 0;
};

}  // namespace vrell::testing
