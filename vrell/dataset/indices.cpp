// The index metadata of a dataset version: the entries of its manifest's index section, through
// the session's index cache, and what planning derives from them.

#include <arrow/type.h>
#include <fmt/format.h>

#include <algorithm>

#include "vrell/dataset.hpp"
#include "vrell/io/commit.hpp"

namespace vrell::dataset {

using vrell_core::Error;

namespace {

bool is_vector_column(const vrell_core::datatypes::Field& field) {
  const auto type = field.data_type();
  return type && type->id() == arrow::Type::FIXED_SIZE_LIST;
}

}  // namespace

Result<std::shared_ptr<const std::vector<Index>>> Dataset::load_indices() const {
  if (!manifest->index_section) return std::make_shared<const std::vector<Index>>();
  auto& cache = session->index_cache.metadata_cache();
  const std::string key = fmt::format("{}:{}", base.to_string(), manifest->version);
  if (auto cached = cache.get(key)) {
    ++session->index_cache.stats().hits;
    return *cached;
  }
  ++session->index_cache.stats().misses;
  VRELL_ASSIGN_OR_RETURN(auto indices, vrell::io::commit::load_indices(*this));
  auto shared = std::make_shared<const std::vector<Index>>(std::move(indices));
  cache.insert(key, shared);
  return shared;
}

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
  const auto id = manifest->schema.field_id(column);
  if (!id) return std::optional<Index>();
  for (const auto& index : *indices) {
    if (index.fields.size() == 1 && index.fields.front() == *id) return std::optional(index);
  }
  return std::optional<Index>();
}

Result<std::vector<std::pair<std::string, Index>>> Dataset::scalar_index_info() const {
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices());
  std::vector<std::pair<std::string, Index>> out;
  for (const auto& index : *indices) {
    if (index.fields.size() != 1) continue;
    const auto* field = manifest->schema.field_by_id(index.fields.front());
    if (field == nullptr || is_vector_column(*field)) continue;
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const auto& entry) { return entry.first == field->name; });
    if (!seen && field->parent_id < 0) out.emplace_back(field->name, index);
  }
  return out;
}

Result<std::vector<Fragment>> Dataset::unindexed_fragments(std::string_view name) const {
  VRELL_ASSIGN_OR_RETURN(auto entries, load_indices_by_name(name));
  vrell_core::utils::roaring::Bitmap covered;
  for (const auto& entry : entries) {
    if (!entry.fragment_bitmap) {
      return std::unexpected(Error::io(fmt::format("Index {} has no fragment bitmap", name)));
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
