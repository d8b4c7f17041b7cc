// The fragment and index rules of a Rewrite (compaction) when the next manifest is built.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vrell/dataset/transaction_build_internal.hpp"

namespace vrell::dataset::transaction::build_internal {

using vrell_core::Error;
namespace roaring = vrell_core::utils::roaring;

namespace {

// True when the old fragments sit in the list side by side and in the same order, starting at
// `at`. With list ids 1, 2, 3, 4 and `at` 1, old ids 2, 3 match, but 2, 4 do not.
bool is_run_at(const std::vector<Fragment>& list, std::size_t at,
               const std::vector<Fragment>& old_fragments) {
  // The caller passes the index of a found element, so the unsigned subtraction cannot wrap; this
  // test also keeps `at + k` below in bounds.
  if (old_fragments.size() > list.size() - at) return false;
  for (std::size_t k = 0; k < old_fragments.size(); ++k) {
    if (list[at + k].id != old_fragments[k].id) return false;
  }
  return true;
}

// Swaps one group's old fragments for its new ones in the working list, and records the new ids
// for the index step.
Result<void> rewrite_group(Working& w, const RewriteGroup& group) {
  if (group.old_fragments.empty()) {
    return std::unexpected(
        Error::invalid_input("A rewrite group must name at least one fragment it replaces"));
  }
  const std::uint64_t first = group.old_fragments.front().id;
  const auto found = std::find_if(w.fragments.begin(), w.fragments.end(),
                                  [&](const Fragment& f) { return f.id == first; });
  if (found == w.fragments.end()) {
    return std::unexpected(Error::commit_conflict(
        w.current->version,
        fmt::format(
            "dataset does not contain a fragment a rewrite operation wants to replace: id={}",
            first)));
  }
  const auto at = static_cast<std::size_t>(found - w.fragments.begin());
  std::vector<Fragment> replacement;
  std::vector<std::uint64_t> ids;
  replacement.reserve(group.new_fragments.size());
  for (Fragment f : group.new_fragments) {
    // An id of 0 means not yet assigned. With `next_id` at 7, two such fragments become 7 and 8;
    // the loop works on copies, so the operation itself keeps its zeros.
    if (f.id == 0) f.id = w.next_id++;
    ids.push_back(f.id);
    replacement.push_back(std::move(f));
  }
  // One entry per group, in group order, because `rewrite_index` looks these ids up by group
  // position.
  w.rewritten_ids.push_back(std::move(ids));
  if (is_run_at(w.fragments, at, group.old_fragments)) {
    const auto start = w.fragments.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = start + static_cast<std::ptrdiff_t>(group.old_fragments.size());
    // The erase invalidates `start` and `end`, so the insert uses the position erase returns. Ids
    // 1, 2, 3, 4 with 2, 3 replaced by 7 become 1, 7, 4.
    w.fragments.insert(w.fragments.erase(start, end), std::make_move_iterator(replacement.begin()),
                       std::make_move_iterator(replacement.end()));
    return {};
  }
  // The old fragments are scattered or reordered, so there is no single place to fill: they are
  // removed wherever they stand and the new ones go last. Replacing 2 and 4 by 7 in 1, 2, 3, 4
  // gives 1, 3, 7.
  std::set<std::uint64_t> old_ids;
  for (const Fragment& f : group.old_fragments) old_ids.insert(f.id);
  std::erase_if(w.fragments, [&](const Fragment& f) { return old_ids.contains(f.id); });
  w.fragments.insert(w.fragments.end(), std::make_move_iterator(replacement.begin()),
                     std::make_move_iterator(replacement.end()));
  return {};
}

// How many of the group's old fragments the bitmap holds (by the low 32 bits of their ids).
std::size_t indexed_count(const roaring::Bitmap& bitmap, const RewriteGroup& group) {
  std::size_t n = 0;
  for (const Fragment& f : group.old_fragments) {
    if (bitmap.contains(static_cast<std::uint32_t>(f.id))) ++n;
  }
  return n;
}

Result<void> rewrite_index(Index& index, const RewrittenIndex& entry, const operation::Rewrite& op,
                           const std::vector<std::vector<std::uint64_t>>& new_ids) {
  const std::string id = entry.old_id.to_string();
  if (!index.fragment_bitmap) {
    return std::unexpected(Error::invalid_input(
        fmt::format("Cannot rewrite index {} which did not store fragment bitmap", id)));
  }
  // Coverage is counted on the untouched bitmap while edits go to a copy, so ids added for one
  // group cannot affect the count for a later one.
  const roaring::Bitmap& before = *index.fragment_bitmap;
  roaring::Bitmap after = before;
  for (std::size_t g = 0; g < op.groups.size(); ++g) {
    const RewriteGroup& group = op.groups[g];
    const std::size_t indexed = indexed_count(before, group);
    if (indexed == 0) continue;
    // A bitmap covers a fragment wholly or not at all, so merging covered and uncovered fragments
    // has no valid result. Old ids 2, 3 against a bitmap holding only 2 count 1 of 2 and are
    // refused.
    if (indexed != group.old_fragments.size()) {
      return std::unexpected(
          Error::invalid_input("The compaction plan included a rewrite group that was a split of "
                               "indexed and non-indexed data"));
    }
    for (const Fragment& f : group.old_fragments) after.remove(static_cast<std::uint32_t>(f.id));
    // The ids the fragments took in the new list: an id of 0 was given a fresh one there.
    for (const std::uint64_t id : new_ids[g]) after.add(static_cast<std::uint32_t>(id));
  }
  // Assigned only after every group has passed, so an error leaves the index's bitmap and uuid as
  // they were.
  index.fragment_bitmap = std::move(after);
  index.uuid = entry.new_id;
  return {};
}

}  // namespace

Result<void> rewrite_fragments(Working& w, const operation::Rewrite& op) {
  for (const RewriteGroup& group : op.groups) {
    VRELL_TRY(rewrite_group(w, group));
  }
  return {};
}

// Must run after `rewrite_fragments` on the same `Working`, which fills `rewritten_ids`.
Result<void> rewrite_indices(Working& w, const operation::Rewrite& op) {
  std::set<Uuid> seen;
  for (const RewrittenIndex& entry : op.rewritten_indices) {
    const std::string id = entry.old_id.to_string();
    // Checked before the lookup: the first entry has already replaced the uuid, so a repeat would
    // otherwise usually be reported as a missing index.
    if (!seen.insert(entry.old_id).second) {
      return std::unexpected(Error::invalid_input(fmt::format(
          "An invalid compaction plan must have been generated because multiple tasks modified "
          "the same index: {}",
          id)));
    }
    const auto found = std::find_if(w.indices.begin(), w.indices.end(),
                                    [&](const Index& i) { return i.uuid == entry.old_id; });
    if (found == w.indices.end()) {
      return std::unexpected(Error::invalid_input(
          fmt::format("Invalid compaction plan refers to index {} which does not exist", id)));
    }
    VRELL_TRY(rewrite_index(*found, entry, op, w.rewritten_ids));
  }
  return {};
}

}  // namespace vrell::dataset::transaction::build_internal
