#pragma once
// Shared fixtures of the transaction and commit tests: fragments, index metadata, schemas,
// manifests and one transaction of each kind.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/transaction.hpp"

namespace vrell::testing {

namespace tx = vrell::dataset::transaction;
namespace op = vrell::dataset::transaction::operation;
using tx::Fragment;
using tx::Index;
using tx::Manifest;
using tx::Schema;
using tx::Transaction;
using tx::Uuid;

/// id: int64 (not null), name: utf8, point: struct<x: float, y: float> (ids 0, 1, 2, 3, 4);
/// metadata {"owner": "t"}.
inline Schema test_schema() {
  auto point =
      arrow::struct_({arrow::field("x", arrow::float32()), arrow::field("y", arrow::float32())});
  auto s = Schema::from_arrow(
      *arrow::schema({arrow::field("id", arrow::int64(), /*nullable=*/false),
                      arrow::field("name", arrow::utf8()), arrow::field("point", point)},
                     arrow::key_value_metadata({"owner"}, {"t"})));
  EXPECT_TRUE(s.has_value()) << platform::testing::describe_result(s);
  return s ? std::move(*s) : Schema();
}

/// A fragment with one data file "<id>.vrell" and, when given, a row count and deleted rows.
inline Fragment frag(std::uint64_t id, std::optional<std::uint64_t> rows = 10,
                     std::optional<std::uint64_t> deleted = std::nullopt) {
  Fragment f(id);
  f.physical_rows = rows;
  f.files.emplace_back(std::to_string(id) + ".vrell", std::vector<std::int32_t>{0, 1});
  if (deleted) {
    f.deletion_file = vrell_table::format::fragment::DeletionFile{
        1, 7, vrell_table::format::fragment::DeletionFileType::Array, *deleted};
  }
  return f;
}

inline std::vector<Fragment> frags(std::initializer_list<std::uint64_t> ids) {
  std::vector<Fragment> out;
  for (std::uint64_t id : ids) out.push_back(frag(id));
  return out;
}

inline std::vector<std::uint64_t> ids_of(const std::vector<Fragment>& fragments) {
  std::vector<std::uint64_t> out;
  for (const Fragment& f : fragments) out.push_back(f.id);
  return out;
}

/// A UUID whose 16 bytes are all `fill`, version bits left as they are.
inline Uuid uuid_of(std::uint8_t fill) {
  Uuid::Bytes b;
  b.fill(fill);
  return Uuid(b);
}

inline vrell_core::utils::roaring::Bitmap bitmap(std::initializer_list<std::uint32_t> values) {
  vrell_core::utils::roaring::Bitmap b;
  for (std::uint32_t v : values) b.add(v);
  return b;
}

inline Index index_meta(std::uint8_t id, std::string name, std::vector<std::int32_t> fields,
                        std::optional<vrell_core::utils::roaring::Bitmap> fragments = {}) {
  Index i;
  i.uuid = uuid_of(id);
  i.name = std::move(name);
  i.fields = std::move(fields);
  i.dataset_version = 1;
  i.fragment_bitmap = std::move(fragments);
  return i;
}

/// A manifest of `fragments` over test_schema(), at `version`, with `max_fragment_id`.
inline Manifest manifest_of(std::vector<Fragment> fragments, std::uint64_t version = 1,
                            std::uint32_t max_fragment_id = 0) {
  Manifest m = Manifest::create(
      test_schema(), std::make_shared<const std::vector<Fragment>>(std::move(fragments)));
  m.version = version;
  m.max_fragment_id = max_fragment_id;
  return m;
}

/// An operation of `kind` that modifies exactly the fragment ids in `ids` (for the kinds that
/// modify any).
inline tx::Operation operation_touching(tx::OperationKind kind, std::vector<std::uint64_t> ids) {
  std::vector<Fragment> fs;
  for (std::uint64_t id : ids) fs.push_back(frag(id));
  switch (kind) {
    case tx::OperationKind::Append:
      return op::Append{fs};
    case tx::OperationKind::Delete:
      return op::Delete{fs, {}, "id > 3"};
    case tx::OperationKind::Overwrite:
      return op::Overwrite{fs, test_schema()};
    case tx::OperationKind::CreateIndex:
      return op::CreateIndex{{index_meta(1, "idx", {0})}, {}};
    case tx::OperationKind::Rewrite:
      return op::Rewrite{{tx::RewriteGroup{fs, {frag(0)}}}, {}};
    case tx::OperationKind::Merge:
      return op::Merge{fs, test_schema()};
    case tx::OperationKind::Restore:
      return op::Restore{1};
    case tx::OperationKind::ReserveFragments:
      return op::ReserveFragments{2};
    case tx::OperationKind::Update:
      return op::Update{ids, {}, {frag(0)}};
    case tx::OperationKind::Project:
      return op::Project{test_schema()};
  }
  return op::Append{};
}

inline std::vector<tx::OperationKind> all_kinds() {
  std::vector<tx::OperationKind> out;
  for (std::size_t k = 0; k < tx::kOperationKindCount; ++k) {
    out.push_back(static_cast<tx::OperationKind>(k));
  }
  return out;
}

}  // namespace vrell::testing
