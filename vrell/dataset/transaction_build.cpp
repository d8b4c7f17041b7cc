// Transaction::build_manifest: the next version's manifest from the latest one and an operation.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/transaction_build_internal.hpp"
#include "vrell_core/utils/temporal.hpp"

namespace vrell::dataset::transaction {

using build_internal::Working;
using vrell_core::Error;
using vrell_table::format::manifest::FragmentList;

namespace {

// Step 1: the new version's schema.
Result<Schema> next_schema(const Operation& op, const Manifest* current) {
  // Overwrite, Merge and Project bring their own schema, which wins even when a current manifest
  // exists. Every other kind inherits the current schema, so without a current manifest it fails
  // here, before apply_operation gets to dereference `current`.
  if (const auto* o = op.as<operation::Overwrite>()) return o->schema;
  if (const auto* m = op.as<operation::Merge>()) return m->schema;
  if (const auto* p = op.as<operation::Project>()) return p->schema;
  if (current == nullptr) {
    return std::unexpected(Error::internal("Cannot create a new dataset without a schema"));
  }
  return current->schema;
}

// Step 2: where fresh fragment ids start.
std::uint64_t first_fresh_id(const Operation& op, const Manifest* current) {
  // An Overwrite carries no current fragment over, so counting from 0 cannot meet the id of a kept
  // one.
  if (op.kind() == OperationKind::Overwrite || current == nullptr) return 0;
  const auto largest = current->effective_max_fragment_id();
  // A largest id of 7 makes 8 the first fresh id; with no id known, counting starts at 0.
  return largest ? *largest + 1 : 0;
}

// Removal runs before the overlay, so an id in both lists is gone. An updated entry whose id is
// not in the current list has no effect.
void apply_delete(Working& w, const operation::Delete& op) {
  w.copy_current();
  const std::unordered_set<std::uint64_t> removed(op.deleted_fragment_ids.begin(),
                                                  op.deleted_fragment_ids.end());
  std::erase_if(w.fragments, [&](const Fragment& f) { return removed.contains(f.id); });
  // Entries apply in list order, so the last one with an id wins.
  std::unordered_map<std::uint64_t, const Fragment*> updated;
  // The map points into `op.updated_fragments`, which outlives this call, so no fragment is copied
  // just for the lookup.
  for (const Fragment& f : op.updated_fragments) updated[f.id] = &f;
  for (Fragment& f : w.fragments) {
    const auto it = updated.find(f.id);
    if (it == updated.end()) continue;
    // Just these three members are taken from the update; the rest of the fragment stays as the
    // current manifest has it.
    f.files = it->second->files;
    f.deletion_file = it->second->deletion_file;
    f.physical_rows = it->second->physical_rows;
  }
}

// Filters while copying instead of calling copy_current, and keeps the current order. With current
// ids 0, 1, 2, removed id 1, an update for 2 and one new fragment with id 0, the list becomes 0,
// the replacement for 2, then 3. An updated entry with an unknown id is ignored.
void apply_update(Working& w, const operation::Update& op) {
  const std::unordered_set<std::uint64_t> removed(op.removed_fragment_ids.begin(),
                                                  op.removed_fragment_ids.end());
  // Here the first entry with an id wins.
  std::unordered_map<std::uint64_t, const Fragment*> updated;
  for (const Fragment& f : op.updated_fragments) updated.try_emplace(f.id, &f);
  for (const Fragment& f : *w.current->fragments) {
    // Tested before the update lookup, so removal beats replacement for an id in both lists.
    if (removed.contains(f.id)) continue;
    const auto it = updated.find(f.id);
    if (it == updated.end()) {
      w.fragments.push_back(f);
      continue;
    }
    // Unlike in apply_delete, the whole fragment is replaced, not selected members.
    Fragment replaced = *it->second;
    replaced.id = f.id;
    w.fragments.push_back(std::move(replaced));
  }
  w.add_fresh(op.new_fragments);
}

// Leaves the fragments as they are and edits the index list. Given indices a and b, a new a and
// the uuid of b among the removed, only the new a remains.
void apply_create_index(Working& w, const operation::CreateIndex& op) {
  w.copy_current();
  std::unordered_set<std::string> names;
  for (const Index& i : op.new_indices) names.insert(i.name);
  std::vector<Uuid> removed;
  for (const Index& i : op.removed_indices) removed.push_back(i.uuid);
  // Must run before the insert below: the new indices carry the very names being erased here and
  // would be dropped with the old ones.
  std::erase_if(w.indices, [&](const Index& i) {
    return names.contains(i.name) ||
           std::find(removed.begin(), removed.end(), i.uuid) != removed.end();
  });
  w.indices.insert(w.indices.end(), op.new_indices.begin(), op.new_indices.end());
}

// Step 4, by kind. Every kind but Overwrite, Merge and Project has a current manifest here.
Result<void> apply_operation(Working& w, const Operation& op) {
  // kind() is the variant's index, so inside each case the matching as<>() is non-null and can be
  // dereferenced.
  switch (op.kind()) {
    case OperationKind::Append:
      w.copy_current();
      w.add_fresh(op.as<operation::Append>()->fragments);
      return {};
    case OperationKind::Delete:
      apply_delete(w, *op.as<operation::Delete>());
      return {};
    case OperationKind::Overwrite:
      // copy_current is not called here: the new list holds the operation's fragments alone, and
      // the indices over the replaced content go too.
      w.add_fresh(op.as<operation::Overwrite>()->fragments);
      w.indices.clear();
      return {};
    case OperationKind::CreateIndex:
      apply_create_index(w, *op.as<operation::CreateIndex>());
      return {};
    case OperationKind::Rewrite: {
      const auto& rewrite = *op.as<operation::Rewrite>();
      w.copy_current();
      // Has to come before rewrite_indices, which needs the ids the new fragments took, recorded
      // per group in `rewritten_ids`.
      VRELL_TRY(build_internal::rewrite_fragments(w, rewrite));
      if (!rewrite.rewritten_indices.empty()) {
        VRELL_TRY(build_internal::rewrite_indices(w, rewrite));
      }
      return {};
    }
    case OperationKind::Merge: {
      const auto& merge = *op.as<operation::Merge>();
      // The list is taken with its ids as given; it does not pass through add_fresh, so an id of 0
      // stays 0.
      w.fragments = merge.fragments;
      Transaction::retain_relevant_indices(w.indices, merge.schema);
      return {};
    }
    case OperationKind::ReserveFragments:
      // The content is unchanged; the reservation itself is made in build_manifest, once the new
      // maximum id is settled.
      w.copy_current();
      return {};
    case OperationKind::Update:
      apply_update(w, *op.as<operation::Update>());
      return {};
    case OperationKind::Project:
      // next_schema lets a Project through without a current manifest because it finds a schema in
      // the operation, so the check is needed before copy_current.
      if (w.current == nullptr) {
        return std::unexpected(Error::internal(
            fmt::format("No current manifest was provided while building manifest for operation {}",
                        op.name())));
      }
      w.copy_current();
      Transaction::retain_relevant_indices(w.indices, op.as<operation::Project>()->schema);
      return {};
    case OperationKind::Restore:
      break;
  }
  return std::unexpected(Error::internal("A Restore is committed from the restored manifest"));
}

bool has_deletion_file(const std::vector<Fragment>& fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [](const Fragment& f) { return f.deletion_file.has_value(); });
}

// Step 11: a reservation raises max_fragment_id, which must stay within 32 bits.
Result<void> reserve_ids(Manifest& m, std::uint32_t count) {
  // Added in 64 bits so that the sum cannot wrap before the test: 4294967295 + 1 gives 4294967296
  // and is refused, where 32 bits would give 0.
  const std::uint64_t raised = std::uint64_t{m.max_fragment_id} + count;
  if (raised > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "Cannot reserve {} fragment ids after fragment id {}: fragment ids must fit in 32 bits",
        count, m.max_fragment_id)));
  }
  m.max_fragment_id = static_cast<std::uint32_t>(raised);
  return {};
}

}  // namespace

namespace build_internal {

Result<unsigned __int128> commit_nanos(const ManifestWriteParams& params) {
  // The result is unsigned, so a negative count must be refused before the conversion. A time of
  // exactly the epoch passes.
  if (params.commit_time && params.commit_time->time_since_epoch().count() < 0) {
    return std::unexpected(
        Error::invalid_input("The commit time lies before 1970-01-01T00:00:00Z"));
  }
  return vrell_core::utils::temporal::timestamp_to_nanos(params.commit_time);
}

}  // namespace build_internal

// Takes the maximum of the new list first, then lifts it to what the current manifest knew. If
// fragment 5 was the largest and is now deleted, leaving 4 on top, the maximum stays 5 and the
// next fresh id is 6, not a reused 5.
Result<void> keep_fragment_ids_rising(Manifest& next, const Manifest* current) {
  VRELL_TRY(next.update_max_fragment_id());
  if (current == nullptr) return {};
  const auto known = current->effective_max_fragment_id();
  if (!known) return {};
  // Guards the narrowing cast below, which would turn 4294967296 into 0.
  if (*known > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "fragment id {} does not fit the 32-bit max_fragment_id of a manifest", *known)));
  }
  next.max_fragment_id = std::max(next.max_fragment_id, static_cast<std::uint32_t>(*known));
  // A stored 0 means "not recorded": once fragment 0 is gone, only a recorded 1 keeps id 0 from
  // being handed out again (id 1 then counts as reserved).
  const bool holds_zero = std::any_of(next.fragments->begin(), next.fragments->end(),
                                      [](const Fragment& f) { return f.id == 0; });
  // Example: fragment 0 was the sole fragment and is deleted. The maximum becomes 1, so the next
  // Append starts at 2.
  if (next.max_fragment_id == 0 && !holds_zero) next.max_fragment_id = 1;
  return {};
}

Result<BuiltManifest> Transaction::build_manifest(const Manifest* current,
                                                  std::vector<Index> current_indices,
                                                  std::string_view transaction_file,
                                                  const ManifestWriteParams& params) const {
  if (operation.kind() == OperationKind::Restore) {
    return std::unexpected(Error::internal("A Restore is committed from the restored manifest"));
  }
  // Runs before apply_operation, whose copy_current calls rely on the null check made here.
  VRELL_ASSIGN_OR_RETURN(Schema schema, next_schema(operation, current));
  Working w;
  w.current = current;
  w.next_id = first_fresh_id(operation, current);
  w.indices = std::move(current_indices);
  VRELL_TRY(apply_operation(w, operation));
  const auto by_id = [](const Fragment& a, const Fragment& b) { return a.id < b.id; };
  // Appends usually leave the list in order already; the check spares the merge's buffer.
  if (!std::is_sorted(w.fragments.begin(), w.fragments.end(), by_id)) {
    // Stable, so fragments sharing an id keep the order in which the operation left them.
    std::stable_sort(w.fragments.begin(), w.fragments.end(), by_id);
  }

  // Empties `w.fragments`; from here on the list is read through the manifest.
  FragmentList list = std::make_shared<const std::vector<Fragment>>(std::move(w.fragments));
  Manifest m = current != nullptr ? Manifest::new_from_previous(*current, std::move(schema), list)
                                  : Manifest::create(std::move(schema), list);
  m.tag = tag;
  if (params.set_feature_flags) {
    // The flags are assigned, not or-ed in, so a deletion flag does not linger once no fragment
    // has a deletion file.
    const std::uint64_t flags =
        has_deletion_file(*m.fragments) ? vrell_table::format::manifest::kFlagDeletionFiles : 0;
    m.reader_feature_flags = flags;
    m.writer_feature_flags = flags;
  }
  VRELL_ASSIGN_OR_RETURN(m.timestamp_nanos, build_internal::commit_nanos(params));
  // Must precede the reservation, which counts on from the maximum settled here: with 9 as
  // maximum, reserving 5 ids records 14.
  VRELL_TRY(keep_fragment_ids_rising(m, current));
  if (const auto* reserve = operation.as<operation::ReserveFragments>()) {
    VRELL_TRY(reserve_ids(m, reserve->num_fragments));
  }
  m.transaction_file = std::string(transaction_file);
  return BuiltManifest{std::move(m), std::move(w.indices)};
}

// Keeps an index only when all its field ids occur in the schema, nested fields included. An index
// on fields 1 and 2 is dropped when the schema has just 1 and 3; one that lists no fields is kept.
void Transaction::retain_relevant_indices(std::vector<Index>& indices, const Schema& schema) {
  std::unordered_set<std::int32_t> ids;
  auto it = schema.fields_pre_order();
  while (const auto* field = it.next()) ids.insert(field->id);
  std::erase_if(indices, [&](const Index& index) {
    return !std::all_of(index.fields.begin(), index.fields.end(),
                        [&](std::int32_t id) { return ids.contains(id); });
  });
}

}  // namespace vrell::dataset::transaction
