// Dataset::create_index: checks the request, builds the index files under a new index directory
// and commits the index entry as a new version.

#include "vrell/index/create.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell/io/commit.hpp"

namespace vrell::dataset {

using vrell_core::Error;
namespace tx = vrell::dataset::transaction;

namespace {

constexpr std::string_view kTarget = "vrell::index";

// Step 3's check of the first entry named `name`.
Result<void> check_name(const std::vector<Index>& indices, const std::string& name,
                        std::int32_t field_id, bool replace) {
  for (const auto& entry : indices) {
    if (entry.name != name) continue;
    // An index over several fields never counts as the same index, even if `field_id` is one of
    // them; it falls through to the error that `replace` cannot lift.
    if (entry.fields.size() == 1 && entry.fields.front() == field_id) {
      if (replace) return {};
      return std::unexpected(Error::index(fmt::format(
          "Index name '{} already exists, please specify a different name or use replace=True",
          name)));
    }
    return std::unexpected(Error::index(fmt::format(
        "Index name '{} already exists with different fields, please specify a different name",
        name)));
  }
  return {};
}

// Picks the builder by index type; any type other than Vector takes the scalar path, where `name`
// and `params` go unused. Both builders get the uuid that the caller later puts in the index
// entry, which is how the entry finds its files.
Result<void> build(const Dataset& dataset, vrell_index::IndexType index_type,
                   const std::string& column, const std::string& name, const std::string& uuid,
                   const vrell_index::IndexParams& params) {
  if (index_type == vrell_index::IndexType::Vector) {
    return vrell::index::internal::build_vector(dataset, column, name, uuid, params);
  }
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "build_scalar_index", [&] {
    return std::vector<platform::log::Field>{{"column", column}, {"uuid", uuid}};
  });
  return vrell::index::scalar::build_scalar_index(dataset, column, uuid);
}

}  // namespace

// Runs checks, build and commit in that order. The entry is published only after the build has
// succeeded, so a committed version does not name an index whose build failed.
Result<void> Dataset::create_index(std::span<const std::string> columns,
                                   vrell_index::IndexType index_type,
                                   std::optional<std::string> name,
                                   const vrell_index::IndexParams& params, bool replace) {
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "create_index");
  if (columns.size() != 1) {
    return std::unexpected(Error::index("Only support building index on 1 column at the moment"));
  }
  const std::string& column = columns.front();
  const auto* field = manifest->schema.field(column);
  if (field == nullptr) {
    return std::unexpected(
        Error::index(fmt::format("CreateIndex: column '{}' does not exist", column)));
  }
  // Copied out because `field` points into the current manifest, which is replaced at the end.
  const std::int32_t field_id = field->id;
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices());
  const std::string index_name = name ? *name : column + "_idx";
  VRELL_TRY(check_name(*indices, index_name, field_id, replace));
  const std::string uuid = tx::fresh_uuid().to_string();
  VRELL_TRY(build(*this, index_type, column, index_name, uuid, params));

  Index entry;
  // Dereferenced without a check because the text was printed from a Uuid a few lines above.
  entry.uuid = *vrell_table::format::uuid::Uuid::parse(uuid);
  entry.fields = {field_id};
  entry.name = index_name;
  // Records the version the rows were read at, not the one the commit creates: an index built at
  // version 7 says 7, whatever number the commit gets.
  entry.dataset_version = manifest->version;
  vrell_core::utils::roaring::Bitmap fragments;
  // `manifest` has not changed since the build, so this lists the fragments the builder could see.
  // Fragments 0, 1 and 3 give the bitmap {0, 1, 3}; later fragments count as unindexed.
  for (const auto& f : *manifest->fragments) fragments.add(static_cast<std::uint32_t>(f.id));
  entry.fragment_bitmap = std::move(fragments);
  // The list of removed entries stays empty even for a replacement.
  const auto t = tx::Transaction::create(
      manifest->version, tx::operation::CreateIndex{{std::move(entry)}, {}}, std::nullopt);
  VRELL_ASSIGN_OR_RETURN(Manifest committed,
                         io::commit::commit_transaction(*this, *object_store, *commit_handler, t,
                                                        tx::ManifestWriteParams{}));
  // Reached only after a successful commit. The pointer is swapped rather than the manifest
  // edited, so whoever still shares the old manifest keeps an unchanged version.
  manifest = std::make_shared<const Manifest>(std::move(committed));
  return {};
}

}  // namespace vrell::dataset
