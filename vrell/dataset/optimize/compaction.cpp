// Compaction's rewrite of one task (scan with row ids, write, reserve ids, map old ids to new),
// the Rewrite commit and the whole run.

#include "vrell/dataset/optimize/compaction.hpp"

#include <fmt/format.h>

#include <mutex>

#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/io/commit/migration.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset::optimize {

using vrell_core::Error;

namespace rt = vrell_core::utils::runtime;
namespace pq = platform::query;

CompactionOptions CompactionOptions::defaults() {
  CompactionOptions options;
  options.num_threads = rt::processor_count();
  return options;
}

namespace {

/// The captured offsets of each fragment, in the order the fragments arrived.
struct Captured {
  std::vector<std::uint32_t> fragment_ids;
  std::vector<std::vector<std::uint64_t>> row_ids;
  std::uint64_t accepted = 0;

  /// Ids must ascend within a fragment; a fragment may follow one with a higher id.
  pq::Result<void> add(const arrow::UInt64Array& ids) {
    for (std::int64_t i = 0; i < ids.length(); ++i) {
      const std::uint64_t id = ids.Value(i);
      const std::uint32_t fragment = vrell_core::row_id_fragment(id);
      if (fragment_ids.empty() || fragment_ids.back() != fragment) {
        if (std::ranges::find(fragment_ids, fragment) != fragment_ids.end()) return out_of_order();
        fragment_ids.push_back(fragment);
        row_ids.emplace_back();
      } else if (id <= row_ids.back().back()) {
        return out_of_order();
      }
      row_ids.back().push_back(id);
      ++accepted;
    }
    return {};
  }
  pq::Result<void> out_of_order() const {
    return std::unexpected(pq::Error::execution(fmt::format(
        "Row ids did not arrive in sorted order: integers are ordered up to the {}th element",
        accepted)));
  }
};

/// The scan's batches without "_rowid", their ids recorded in `captured`.
pq::BoxedStream capture_stream(std::unique_ptr<scanner::DatasetRecordBatchStream> scan,
                               std::shared_ptr<Captured> captured) {
  auto input = std::shared_ptr<pq::RecordBatchStream>(std::move(*scan).into_query_stream());
  const int at = input->schema()->GetFieldIndex(std::string(vrell_core::kRowIdColumn));
  auto schema = at >= 0 ? *input->schema()->RemoveField(at) : input->schema();
  return pq::make_stream(
      schema, [input, captured, at]() -> std::optional<pq::Result<pq::BatchPtr>> {
        auto item = input->next();
        if (!item || !item->has_value()) return item;
        const auto& batch = **item;
        const auto ids = at >= 0 ? batch->column(at) : nullptr;
        if (!ids || ids->type_id() != arrow::Type::UINT64) {
          return pq::Result<pq::BatchPtr>(std::unexpected(
              pq::Error::execution("the compaction scan returned no UInt64 _rowid")));
        }
        if (auto added = captured->add(static_cast<const arrow::UInt64Array&>(*ids)); !added) {
          return pq::Result<pq::BatchPtr>(std::unexpected(std::move(added).error()));
        }
        auto stripped = batch->RemoveColumn(at);
        if (!stripped.ok()) {
          return pq::Result<pq::BatchPtr>(
              std::unexpected(pq::Error::arrow(stripped.status().ToString())));
        }
        return pq::Result<pq::BatchPtr>(*stripped);
      });
}

std::uint64_t file_count(const std::vector<Fragment>& fragments) {
  std::uint64_t n = 0;
  for (const auto& f : fragments) n += f.files.size() + (f.deletion_file ? 1 : 0);
  return n;
}

}  // namespace

Result<RowIdMap> transpose_row_ids(const CapturedRowIds& captured,
                                   const std::vector<Fragment>& old_fragments,
                                   const std::vector<Fragment>& new_fragments) {
  std::vector<std::uint64_t> new_ids;
  for (const auto& f : new_fragments) {
    if (!f.physical_rows)
      return std::unexpected(Error::internal("Fragment doesn't have physical rows recorded"));
    for (std::uint64_t o = 0; o < *f.physical_rows; ++o) new_ids.push_back((f.id << 32) | o);
  }
  RowIdMap map;
  std::size_t next = 0;
  for (std::size_t i = 0; i < old_fragments.size(); ++i) {
    const auto& f = old_fragments[i];
    if (!f.physical_rows)
      return std::unexpected(Error::internal("Fragment doesn't have physical rows recorded"));
    static const std::vector<std::uint64_t> none;
    const auto found = captured.find(f.id);
    const auto& kept = found == captured.end() ? none : found->second;
    std::size_t k = 0;
    for (std::uint64_t o = 0; o < *f.physical_rows; ++o) {
      const std::uint64_t id = (f.id << 32) | o;
      if (k < kept.size() && kept[k] == id) {
        if (next >= new_ids.size())
          return std::unexpected(Error::internal("more kept rows than rows written"));
        map.emplace(id, new_ids[next++]);
        ++k;
      } else {
        map.emplace(id, std::nullopt);
      }
    }
  }
  return map;
}

Result<void> reserve_fragment_ids(const Dataset& dataset, std::vector<Fragment>& fragments) {
  const auto n = static_cast<std::uint32_t>(fragments.size());
  const auto t = transaction::Transaction::create(
      dataset.manifest->version, transaction::operation::ReserveFragments{n}, std::nullopt);
  VRELL_ASSIGN_OR_RETURN(Manifest committed,
                         io::commit::commit_transaction(dataset, *dataset.object_store,
                                                        *dataset.commit_handler, t, {}));
  const std::uint32_t top = committed.max_fragment_id;
  for (std::uint32_t k = 0; k < n; ++k)
    fragments[k].id = static_cast<std::uint32_t>(top - n + 1 + k);
  return {};
}

Result<RewriteResult> rewrite_files(const Dataset& dataset, const TaskData& task,
                                    const CompactionOptions& options) {
  RewriteResult result;
  if (task.fragments.empty()) return result;
  const bool recompute = !dataset.manifest->writer_version.has_value();
  VRELL_ASSIGN_OR_RETURN(auto fragments,
                         io::commit::migrate_fragments(dataset, task.fragments, recompute));
  scanner::Scanner scan = dataset.scan();
  scan.with_fragments(fragments).with_row_id().ordered(true);
  VRELL_ASSIGN_OR_RETURN(auto stream, scan.try_into_stream());
  auto captured = std::make_shared<Captured>();
  write::WriteParams params;
  params.max_rows_per_file = options.target_rows_per_fragment;
  params.max_rows_per_group = options.max_rows_per_group;
  params.mode = write::WriteMode::Append;
  VRELL_ASSIGN_OR_RETURN(auto written,
                         write::write_fragments_internal(
                             dataset.object_store, dataset.base, dataset.manifest->schema,
                             capture_stream(std::move(stream), captured), std::move(params)));
  VRELL_TRY(reserve_fragment_ids(dataset, written));
  CapturedRowIds by_fragment;
  for (std::size_t i = 0; i < captured->fragment_ids.size(); ++i) {
    by_fragment.emplace(captured->fragment_ids[i], std::move(captured->row_ids[i]));
  }
  VRELL_ASSIGN_OR_RETURN(result.row_id_map, transpose_row_ids(by_fragment, fragments, written));
  result.stats = {fragments.size(), written.size(), file_count(fragments), file_count(written)};
  result.old_fragments = std::move(fragments);
  result.new_fragments = std::move(written);
  return result;
}

Result<CompactionStats> commit_compaction(Dataset& dataset, std::vector<RewriteResult> results) {
  CompactionStats stats;
  if (results.empty()) return stats;
  std::vector<transaction::RewriteGroup> groups;
  for (auto& r : results) {
    stats.fragments_removed += r.stats.fragments_removed;
    stats.fragments_added += r.stats.fragments_added;
    stats.files_removed += r.stats.files_removed;
    stats.files_added += r.stats.files_added;
    groups.push_back({std::move(r.old_fragments), std::move(r.new_fragments)});
  }
  // No index covers a compacted dataset yet (compact_files refuses them), so nothing is remapped.
  const auto t = transaction::Transaction::create(
      dataset.manifest->version, transaction::operation::Rewrite{std::move(groups), {}},
      std::nullopt);
  VRELL_ASSIGN_OR_RETURN(Manifest committed,
                         io::commit::commit_transaction(dataset, *dataset.object_store,
                                                        *dataset.commit_handler, t, {}));
  dataset.manifest = std::make_shared<const Manifest>(std::move(committed));
  return stats;
}

Result<CompactionStats> compact_files(Dataset& dataset, CompactionOptions options) {
  VRELL_ASSIGN_OR_RETURN(auto indices, io::commit::load_indices(dataset));
  if (!indices.empty()) {
    return std::unexpected(Error::not_supported(
        "compacting a dataset with indexes needs index remapping, which this build does not "
        "have yet"));
  }
  if (options.deletion_threshold >= 1.0F) options.materialize_deletions = false;
  VRELL_ASSIGN_OR_RETURN(auto plan, plan_compaction(dataset, options));
  if (plan.tasks.empty()) return CompactionStats{};
  const Dataset snapshot = dataset;
  VRELL_ASSIGN_OR_RETURN(
      auto results,
      vrell_core::utils::fan_out::in_order(
          rt::blocking_pool(), plan.tasks.size(), std::max<std::uint64_t>(options.num_threads, 1),
          [&](std::size_t i) { return rewrite_files(snapshot, plan.tasks[i], options); }));
  return commit_compaction(dataset, std::move(results));
}

}  // namespace vrell::dataset::optimize
