// Which committed transactions a transaction being committed can stand beside.

#include <array>
#include <unordered_set>

#include "vrell/dataset/transaction.hpp"

namespace vrell::dataset::transaction {

namespace {

enum class Cell : std::uint8_t {
  kNo,   // both can stand
  kYes,  // always a conflict
  kIds,  // a conflict when both touch a fragment id
};

constexpr Cell N = Cell::kNo;
constexpr Cell Y = Cell::kYes;
constexpr Cell I = Cell::kIds;

// Row: the kind being committed; column: the kind already committed. Kinds in OperationKind
// order: Append, Delete, Overwrite, CreateIndex, Rewrite, Merge, Restore, ReserveFragments,
// Update, Project. An Append after a committed Delete commits; a Delete after a committed
// Append does not (the Delete was planned without the new rows).
constexpr std::array<std::array<Cell, kOperationKindCount>, kOperationKindCount> kConflicts = {{
    /* Append           */ {N, N, Y, N, N, Y, Y, N, N, N},
    /* Delete           */ {Y, I, Y, N, I, Y, Y, N, I, N},
    /* Overwrite        */ {N, N, N, N, N, N, N, N, N, N},
    /* CreateIndex      */ {N, N, Y, N, Y, N, Y, N, N, Y},
    /* Rewrite          */ {N, I, Y, Y, I, Y, Y, N, I, N},
    /* Merge            */ {Y, Y, Y, N, Y, Y, Y, N, Y, Y},
    /* Restore          */ {N, N, N, N, N, N, N, N, N, N},
    /* ReserveFragments */ {N, N, Y, N, N, N, Y, N, N, N},
    /* Update           */ {Y, I, Y, N, I, Y, Y, N, I, N},
    /* Project          */ {Y, Y, N, N, Y, Y, Y, Y, Y, Y},
}};

void append_ids(std::vector<std::uint64_t>& out, const std::vector<Fragment>& fragments) {
  for (const Fragment& f : fragments) out.push_back(f.id);
}

}  // namespace

std::vector<std::uint64_t> Operation::modified_fragment_ids() const {
  std::vector<std::uint64_t> ids;
  if (const auto* op = as<operation::Delete>()) {
    append_ids(ids, op->updated_fragments);
    ids.insert(ids.end(), op->deleted_fragment_ids.begin(), op->deleted_fragment_ids.end());
  } else if (const auto* op = as<operation::Update>()) {
    append_ids(ids, op->updated_fragments);
    ids.insert(ids.end(), op->removed_fragment_ids.begin(), op->removed_fragment_ids.end());
  } else if (const auto* op = as<operation::Rewrite>()) {
    for (const RewriteGroup& g : op->groups) append_ids(ids, g.old_fragments);
  } else if (const auto* op = as<operation::Merge>()) {
    append_ids(ids, op->fragments);
  }
  return ids;
}

bool Operation::modifies_same_ids(const Operation& other) const {
  const std::vector<std::uint64_t> mine = modified_fragment_ids();
  if (mine.empty()) return false;
  const std::unordered_set<std::uint64_t> set(mine.begin(), mine.end());
  for (std::uint64_t id : other.modified_fragment_ids()) {
    if (set.contains(id)) return true;
  }
  return false;
}

bool Transaction::conflicts_with(const Transaction& other) const {
  const Cell cell = kConflicts[static_cast<std::size_t>(operation.kind())]
                              [static_cast<std::size_t>(other.operation.kind())];
  switch (cell) {
    case Cell::kNo:
      return false;
    case Cell::kYes:
      return true;
    case Cell::kIds:
      return operation.modifies_same_ids(other.operation);
  }
  return true;
}

}  // namespace vrell::dataset::transaction
