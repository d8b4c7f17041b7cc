// The index metadata of a dataset version: the entries of its manifest's index section, through
// the session's index cache, and what planning derives from them.

#include <arrow/type.h>
#include <fmt/format.h>

#include "vrell/dataset.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/lookup.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::index {

std::optional<std::shared_ptr<arrow::DataType>> ScalarIndexInfo::get_index(
    const std::string& column) const {
  const auto it = indexed_columns.find(column);
  if (it == indexed_columns.end()) return std::nullopt;
  return it->second;
}

// Counts the fields named `name` in the schema's pre-order walk, nested ones included. With a
// top-level `a` and a struct member `b.a`, the name "a" gives false. A name that no field has
// gives false too, so callers also reject unknown columns through this check.
bool leaf_name_is_unique(const vrell_core::datatypes::schema::Schema& schema,
                         std::string_view name) {
  int seen = 0;
  auto fields = schema.fields_pre_order();
  for (const auto* field = fields.next(); field != nullptr; field = fields.next()) {
    // The second match settles the answer, so the walk stops there and the final test sees only 0
    // or 1.
    if (field->name == name && ++seen > 1) return false;
  }
  return seen == 1;
}

}  // namespace vrell::index

namespace vrell::dataset {

using vrell_core::Error;

namespace {

Result<std::vector<Index>> read_indices(const Dataset& dataset) {
  const Manifest& manifest = *dataset.manifest;
  // Without an index section there is nothing to resolve or read.
  if (!manifest.index_section) return std::vector<Index>{};
  // The manifest holds its version but not its path, so the commit handler resolves the path
  // first; the section is then read from that same manifest file.
  VRELL_ASSIGN_OR_RETURN(const auto path,
                         dataset.commit_handler->resolve_version(dataset.base, manifest.version,
                                                                 dataset.object_store->inner));
  return vrell_table::io::manifest::read_manifest_indexes(*dataset.object_store, path, manifest);
}

}  // namespace

// Looks in the session's index cache first, under the base path and this manifest, and reads the
// file only on a miss. A failed read returns before the insert, so an error is not cached and the
// next call tries again. The list is shared and const: callers that need to change entries must
// copy them.
Result<std::shared_ptr<const std::vector<Index>>> Dataset::load_indices() const {
  const vrell::index::cache::IndexCache cache(*session);
  if (auto cached = cache.get_metadata(base, *manifest)) return cached;
  VRELL_ASSIGN_OR_RETURN(auto indices, read_indices(*this));
  auto shared = std::make_shared<const std::vector<Index>>(std::move(indices));
  cache.insert_metadata(base, *manifest, shared);
  return shared;
}

// Returns copies in index-list order. Several entries may carry one name, and unindexed_fragments
// relies on getting all of them; an unknown name gives an empty list, not an error.
Result<std::vector<Index>> Dataset::load_indices_by_name(std::string_view name) const {
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices());
  std::vector<Index> out;
  for (const auto& index : *indices) {
    if (index.name == name) out.push_back(index);
  }
  return out;
}

Result<std::optional<Index>> Dataset::load_scalar_index_for_column(std::string_view column) const {
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices());
  const auto& schema = manifest->schema;
  // Entries are matched below by leaf name alone, so an ambiguous name could pick the index of a
  // different field. Such a column is reported as having no index.
  if (!vrell::index::leaf_name_is_unique(schema, column)) return std::optional<Index>();
  for (const auto& index : *indices) {
    if (index.fields.size() != 1) continue;
    const auto* field = schema.field_by_id(index.fields.front());
    // An entry whose field id is not in the schema is passed over here, whereas scalar_index_info
    // turns the same case into an error.
    if (field == nullptr || field->name != column) continue;
    if (vrell::index::scalar::is_nested_type(*field->data_type())) continue;
    // The first match in index-list order wins, even if later entries cover the same column.
    return std::optional(index);
  }
  return std::optional<Index>();
}

// Maps the name of each column with a usable single-field index to its data type. Ambiguous names
// are left out, in line with load_scalar_index_for_column, because the map's key is the leaf name
// and could not tell two such fields apart.
Result<vrell::index::ScalarIndexInfo> Dataset::scalar_index_info() const {
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices());
  const auto& schema = manifest->schema;
  vrell::index::ScalarIndexInfo info;
  for (const auto& index : *indices) {
    if (index.fields.size() != 1) continue;
    const std::int32_t id = index.fields.front();
    const auto* field = schema.field_by_id(id);
    if (field == nullptr) {
      return std::unexpected(Error::internal(fmt::format(
          "Index referenced a field with id {} which did not exist in the schema", id)));
    }
    if (!vrell::index::leaf_name_is_unique(schema, field->name)) continue;
    // A nested column's index is a vector index: no filter condition can be answered by it.
    const auto type = field->data_type();
    if (vrell::index::scalar::is_nested_type(*type)) continue;
    // Several entries may cover one column; assigning again keeps one map entry with that field's
    // type.
    info.indexed_columns.insert_or_assign(field->name, type);
  }
  return info;
}

// Unites the bitmaps of all entries with this name and returns the manifest's fragments outside
// the union, in manifest order. With entries covering {0, 1} and {2} and fragments 0 to 3, only
// fragment 3 is returned. A name without entries covers nothing, so every fragment comes back.
Result<std::vector<Fragment>> Dataset::unindexed_fragments(std::string_view name) const {
  VRELL_ASSIGN_OR_RETURN(auto entries, load_indices_by_name(name));
  vrell_core::utils::roaring::Bitmap covered;
  for (const auto& entry : entries) {
    // Without a bitmap the entry's coverage is unknown, so the whole call fails instead of
    // reporting fragments that may already be indexed.
    if (!entry.fragment_bitmap) {
      return std::unexpected(Error::index("Please upgrade vrell to 0.8+ to use this function"));
    }
    covered |= *entry.fragment_bitmap;
  }
  std::vector<Fragment> out;
  for (const auto& f : *manifest->fragments) {
    if (!covered.contains(static_cast<std::uint32_t>(f.id))) out.push_back(f);
  }
  return out;
}

}  // namespace vrell::dataset
