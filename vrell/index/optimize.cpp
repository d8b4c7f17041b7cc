// Dataset::optimize_indices: every index group merged, then one CreateIndex commit.

#include <map>

#include "platform/log/log.hpp"
#include "vrell/index/append.hpp"
#include "vrell/index/commit_internal.hpp"

namespace vrell::dataset {

using vrell_core::Error;

Result<void> Dataset::optimize_indices(const vrell_index::optimize::OptimizeOptions& options) {
  const platform::log::Span span(platform::log::Level::kInfo, "vrell::index", "optimize_indices");
  // The merges work on a const copy of this handle with its own shared ownership; `*this` is
  // handed to the commit only after every group has been merged.
  const auto shared = std::make_shared<const Dataset>(*this);
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices());
  // Groups in name order, each in manifest order.
  std::map<std::string, std::vector<Index>> groups;
  for (const auto& entry : *indices) groups[entry.name].push_back(entry);

  std::vector<Index> new_indices;
  std::vector<Index> removed_indices;
  for (const auto& [name, group] : groups) {
    if (options.num_indices_to_merge == 0) {
      // A delta of nothing would be added on every run, and the list of deltas would grow.
      VRELL_ASSIGN_OR_RETURN(const auto unindexed, unindexed_fragments(name));
      if (unindexed.empty()) continue;
    }
    VRELL_ASSIGN_OR_RETURN(auto merge, vrell::index::append::merge_indices(shared, group, options));
    // The new entry covers what the merge reported plus what each merged index covered: {4} with
    // merged indices over {0, 1} and {2, 3} gives {0, 1, 2, 3, 4}.
    for (const auto& merged : merge.merged) merge.fragment_bitmap |= *merged.fragment_bitmap;
    if (group.empty()) return std::unexpected(Error::internal("Delte indices should not be empty"));
    const Index& last = group.back();
    Index created;
    created.uuid = merge.new_uuid;
    created.name = last.name;
    created.fields = last.fields;
    created.dataset_version = manifest->version;
    created.fragment_bitmap = std::move(merge.fragment_bitmap);
    removed_indices.insert(removed_indices.end(), merge.merged.begin(), merge.merged.end());
    // Relies on the merged indices being the tail of the group. With four entries and two merged,
    // the first two are kept; with none merged, all four are. The kept ones are listed again as
    // added, because a commit that adds an entry under a name drops the old one of that name.
    const std::size_t kept = group.size() - merge.merged.size();
    new_indices.insert(new_indices.end(), group.begin(),
                       group.begin() + static_cast<std::ptrdiff_t>(kept));
    new_indices.push_back(std::move(created));
  }
  // Empty when there are no indices or each group was skipped; no new version is committed then.
  if (new_indices.empty()) return {};
  return vrell::index::internal::commit_create_index(*this, std::move(new_indices),
                                                     std::move(removed_indices));
}

}  // namespace vrell::dataset
