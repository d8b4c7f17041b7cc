// Row-id tree maps and masks: set operations. The byte and Arrow forms are in mask_bytes.cpp.
#include "vrell_core/utils/mask.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "vrell_core/row_id.hpp"

namespace vrell_core::utils::mask {

namespace {

// Callers take a false answer to mean the selection holds a Bitmap and go straight to
// std::get<Bitmap>, which would throw for a third kind of selection.
bool is_whole(const RowIdSelection& s) { return std::holds_alternative<WholeFragment>(s); }

}  // namespace

RowIdTreeMap RowIdTreeMap::from_row_ids(std::span<const std::uint64_t> row_ids) {
  RowIdTreeMap map;
  map.extend(row_ids);
  return map;
}

// Replaces whatever the fragment had, a whole-fragment entry included, rather than merging. An
// empty bitmap is stored as an entry too.
void RowIdTreeMap::insert_bitmap(std::uint32_t fragment_id, Bitmap offsets) {
  // Kept without run containers so that the byte form is always the run-free variant.
  roaring::remove_runs(offsets);
  inner_.insert_or_assign(fragment_id, RowIdSelection(std::move(offsets)));
}

void RowIdTreeMap::insert_fragment(std::uint32_t fragment_id) {
  inner_.insert_or_assign(fragment_id, RowIdSelection(WholeFragment{}));
}

// Adds to what is there; repeated ids have no further effect.
void RowIdTreeMap::extend(std::span<const std::uint64_t> row_ids) {
  for (const std::uint64_t id : row_ids) {
    auto [it, inserted] = inner_.try_emplace(row_id_fragment(id), std::in_place_type<Bitmap>);
    // A fragment already held whole covers the row, so its entry stays as it is.
    if (auto* bitmap = std::get_if<Bitmap>(&it->second)) bitmap->add(row_id_offset(id));
  }
}

bool RowIdTreeMap::contains(std::uint64_t row_id) const {
  auto it = inner_.find(row_id_fragment(row_id));
  if (it == inner_.end()) return false;
  if (is_whole(it->second)) return true;
  return std::get<Bitmap>(it->second).contains(row_id_offset(row_id));
}

// None as soon as one fragment is held whole, since its rows cannot be listed from here; an empty
// map gives an empty vector instead.
std::optional<std::vector<std::uint64_t>> RowIdTreeMap::row_ids() const {
  std::vector<std::uint64_t> out;
  for (const auto& [fragment, selection] : inner_) {
    if (is_whole(selection)) return std::nullopt;
    roaring::for_each(std::get<Bitmap>(selection), [&, fragment = fragment](std::uint32_t offset) {
      out.push_back(make_row_id(fragment, offset));
    });
  }
  return out;
}

// Keeps the entries of the listed fragments and erases the others, so an empty list empties the
// map.
void RowIdTreeMap::remove_fragments(std::span<const std::uint32_t> fragment_ids) {
  const std::unordered_set<std::uint32_t> keep(fragment_ids.begin(), fragment_ids.end());
  std::erase_if(inner_, [&](const auto& entry) { return !keep.contains(entry.first); });
}

void RowIdTreeMap::remove_fragments(std::span<const std::uint64_t> fragment_ids) {
  std::vector<std::uint32_t> cut;
  cut.reserve(fragment_ids.size());
  // Only the low 32 bits of an id count: 4294967299 (2^32 + 3) stands for fragment 3.
  for (const std::uint64_t id : fragment_ids) cut.push_back(static_cast<std::uint32_t>(id));
  remove_fragments(std::span<const std::uint32_t>(cut));
}

// Union per fragment, where a whole fragment on either side wins: {1, 2} with {2, 5} gives {1, 2,
// 5}, and {1, 2} with a whole fragment gives the whole fragment.
RowIdTreeMap& RowIdTreeMap::operator|=(const RowIdTreeMap& other) {
  for (const auto& [fragment, theirs] : other.inner_) {
    auto it = inner_.find(fragment);
    if (it == inner_.end()) {
      inner_.emplace(fragment, theirs);
    } else if (is_whole(it->second)) {
      // Already every row.
    } else if (is_whole(theirs)) {
      it->second = WholeFragment{};
    } else {
      std::get<Bitmap>(it->second) |= std::get<Bitmap>(theirs);
    }
  }
  return *this;
}

RowIdTreeMap& RowIdTreeMap::operator&=(const RowIdTreeMap& other) {
  // Must come first: it leaves only fragments both sides have, which at() below relies on.
  std::erase_if(inner_, [&](const auto& entry) { return !other.inner_.contains(entry.first); });
  for (auto& [fragment, mine] : inner_) {
    const RowIdSelection& theirs = other.inner_.at(fragment);
    if (is_whole(theirs)) continue;
    if (is_whole(mine)) {
      mine = std::get<Bitmap>(theirs);
    } else {
      std::get<Bitmap>(mine) &= std::get<Bitmap>(theirs);
    }
  }
  // Bitmaps with no common offset, such as {1} and {2}, end up empty; dropping them keeps empty()
  // and the entry-wise == in line with the rows held.
  std::erase_if(inner_, [](const auto& entry) {
    const auto* bitmap = std::get_if<Bitmap>(&entry.second);
    return bitmap != nullptr && bitmap->isEmpty();
  });
  return *this;
}

// Rows of this map that are not in `other`. Fails when single rows would have to come out of a
// whole fragment, because a selection is either whole or a bitmap and cannot say "all but these".
Result<RowIdTreeMap> RowIdTreeMap::difference(const RowIdTreeMap& other) const {
  RowIdTreeMap out;
  for (const auto& [fragment, mine] : inner_) {
    auto it = other.inner_.find(fragment);
    if (it == other.inner_.end()) {
      out.inner_.emplace(fragment, mine);
      continue;
    }
    const RowIdSelection& theirs = it->second;
    // Everything in this fragment is removed, so it gets no entry, even if it was whole here.
    if (is_whole(theirs)) continue;
    const Bitmap& removed = std::get<Bitmap>(theirs);
    if (is_whole(mine)) {
      if (removed.isEmpty()) {
        out.inner_.emplace(fragment, mine);
        continue;
      }
      return std::unexpected(Error::index(fmt::format(
          "cannot remove single rows from the whole fragment {} of a row-id set", fragment)));
    }
    Bitmap rest = std::get<Bitmap>(mine) - removed;
    if (!rest.isEmpty()) out.inner_.emplace(fragment, RowIdSelection(std::move(rest)));
  }
  return out;
}

// Compares entries, not rows: a fragment with an empty bitmap differs from an absent one, and a
// whole fragment differs from any bitmap.
bool RowIdTreeMap::operator==(const RowIdTreeMap& other) const { return inner_ == other.inner_; }

// An absent list does not restrict, while a present but empty allow list selects nothing. A row in
// both lists is not selected.
bool RowIdMask::selected(std::uint64_t row_id) const {
  return (!allow_list || allow_list->contains(row_id)) &&
         (!block_list || !block_list->contains(row_id));
}

// Returns positions in `row_ids`, ascending, not the ids: if only the first and third of three ids
// are selected, the result is {0, 2}. A mask without lists is an error.
Result<std::vector<std::uint64_t>> RowIdMask::selected_indices(
    std::span<const std::uint64_t> row_ids) const {
  if (!allow_list && !block_list) {
    return std::unexpected(
        Error::internal("filter_row_ids called but prefilter has nothing to filter with"));
  }
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < row_ids.size(); ++i) {
    if (selected(row_ids[i])) out.push_back(i);
  }
  return out;
}

RowIdMask RowIdMask::also_block(RowIdTreeMap block) && {
  // Returning early avoids creating an empty block list, which selected_indices would count as a
  // filter.
  if (block.empty()) return std::move(*this);
  if (block_list) {
    *block_list |= block;
  } else {
    block_list = std::move(block);
  }
  return std::move(*this);
}

// A row must pass both masks, so block lists are united and allow lists intersected. A list only
// one side has carries over unchanged.
RowIdMask operator&(RowIdMask a, RowIdMask b) {
  RowIdMask out;
  if (a.block_list && b.block_list) {
    out.block_list = std::move(*a.block_list) | *b.block_list;
  } else {
    out.block_list = a.block_list ? std::move(a.block_list) : std::move(b.block_list);
  }
  if (a.allow_list && b.allow_list) {
    out.allow_list = std::move(*a.allow_list) & *b.allow_list;
  } else {
    out.allow_list = a.allow_list ? std::move(a.allow_list) : std::move(b.allow_list);
  }
  return out;
}

namespace {

// A mask as one of: every row, exactly a set, or everything outside a set.
struct Normal {
  // `rows` is left empty for kAll.
  enum Kind { kAll, kSet, kCoset } kind;
  RowIdTreeMap rows;
};

Result<Normal> normalise(RowIdMask m) {
  if (!m.allow_list && !m.block_list) return Normal{Normal::kAll, {}};
  if (!m.block_list) return Normal{Normal::kSet, std::move(*m.allow_list)};
  if (!m.allow_list) return Normal{Normal::kCoset, std::move(*m.block_list)};
  // With both lists the mask is the allowed rows minus the blocked ones, so a difference that
  // cannot be expressed fails here.
  VRELL_ASSIGN_OR_RETURN(auto rows, m.allow_list->difference(*m.block_list));
  return Normal{Normal::kSet, std::move(rows)};
}

}  // namespace

Result<RowIdMask> unite(RowIdMask a, RowIdMask b) {
  VRELL_ASSIGN_OR_RETURN(auto x, normalise(std::move(a)));
  VRELL_ASSIGN_OR_RETURN(auto y, normalise(std::move(b)));
  if (x.kind == Normal::kAll || y.kind == Normal::kAll) return RowIdMask::all_rows();
  if (x.kind == Normal::kSet && y.kind == Normal::kSet) {
    return RowIdMask::from_allowed(std::move(x.rows) | y.rows);
  }
  if (x.kind == Normal::kCoset && y.kind == Normal::kCoset) {
    // A row is left out of the union only if both sides block it: blocking {1, 2} and blocking {2,
    // 3} leaves just 2 blocked.
    return RowIdMask::from_block(std::move(x.rows) & y.rows);
  }
  const RowIdTreeMap& allowed = x.kind == Normal::kSet ? x.rows : y.rows;
  const RowIdTreeMap& blocked = x.kind == Normal::kSet ? y.rows : x.rows;
  // The allowed rows are lifted from the block: allowing {1, 2} united with blocking {2, 3} blocks
  // only {3}. This fails if single rows are allowed in a fragment that is blocked whole.
  VRELL_ASSIGN_OR_RETURN(auto still_blocked, blocked.difference(allowed));
  return RowIdMask::from_block(std::move(still_blocked));
}

Result<RowIdMask> negate(RowIdMask mask) {
  // The opposite of every row is an empty allow list, not an absent one.
  if (!mask.allow_list && !mask.block_list) return RowIdMask::from_allowed(RowIdTreeMap());
  if (!mask.block_list) return RowIdMask::from_block(std::move(*mask.allow_list));
  if (!mask.allow_list) return RowIdMask::from_allowed(std::move(*mask.block_list));
  // Allowing {1, 2, 3} and blocking {2} selects {1, 3}, so the negation blocks {1, 3} and lets 2
  // through.
  VRELL_ASSIGN_OR_RETURN(auto selected, mask.allow_list->difference(*mask.block_list));
  return RowIdMask::from_block(std::move(selected));
}

}  // namespace vrell_core::utils::mask
