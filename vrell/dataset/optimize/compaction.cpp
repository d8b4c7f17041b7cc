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
  // Taken from the running machine, so the default differs between hosts.
  options.num_threads = rt::processor_count();
  return options;
}

namespace {

/// The captured offsets of each fragment, in the order the fragments arrived.
struct Captured {
  // Runs parallel to `row_ids`: position i in both belongs to the same fragment, and each fragment
  // appears once.
  std::vector<std::uint32_t> fragment_ids;
  std::vector<std::vector<std::uint64_t>> row_ids;
  // Counts the ids accepted over all fragments and batches; it serves the error message.
  std::uint64_t accepted = 0;

  /// Ids must ascend within a fragment; a fragment may follow one with a higher id.
  pq::Result<void> add(const arrow::UInt64Array& ids) {
    // State carries over between batches, so a fragment may span several of them. Ids accepted
    // before a failure stay recorded.
    for (std::int64_t i = 0; i < ids.length(); ++i) {
      const std::uint64_t id = ids.Value(i);
      const std::uint32_t fragment = vrell_core::row_id_fragment(id);
      if (fragment_ids.empty() || fragment_ids.back() != fragment) {
        // A fragment's rows must arrive as one run: fragments 5, 2 are accepted, but 5, 2, 5 fails
        // at the second 5. The search runs only when the fragment changes, not for each row.
        if (std::ranges::find(fragment_ids, fragment) != fragment_ids.end()) return out_of_order();
        fragment_ids.push_back(fragment);
        row_ids.emplace_back();
      } else if (id <= row_ids.back().back()) {
        // Equal ids fail as well as falling ones. The inner list is never empty here, since a new
        // list gets its first id in the iteration that creates it.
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

// Records the ids of one batch and returns the batch without that column. Both checks precede the
// capture, so a batch of the wrong shape adds nothing to `captured`.
pq::Result<pq::BatchPtr> strip_and_capture(const pq::BatchPtr& batch, int at, Captured& captured) {
  if (at < 0) {
    return std::unexpected(pq::Error::internal("Received a batch without row ids"));
  }
  const auto& ids = batch->column(at);
  if (ids->type_id() != arrow::Type::UINT64) {
    return std::unexpected(
        pq::Error::internal("Row ids had an unexpected type: " + ids->type()->ToString()));
  }
  // The type check above is what makes this cast valid.
  if (auto added = captured.add(static_cast<const arrow::UInt64Array&>(*ids)); !added) {
    return std::unexpected(std::move(added).error());
  }
  auto stripped = batch->RemoveColumn(at);
  if (!stripped.ok()) return std::unexpected(pq::Error::arrow(stripped.status().ToString()));
  return *stripped;
}

/// The scan's batches without "_rowid", their ids recorded in `captured`.
pq::BoxedStream capture_stream(std::unique_ptr<scanner::DatasetRecordBatchStream> scan,
                               std::shared_ptr<Captured> captured) {
  auto input = std::shared_ptr<pq::RecordBatchStream>(std::move(*scan).into_query_stream());
  // The index is -1 when the scan has no such column. The stream is still built, and the error
  // appears when its first batch is pulled.
  const int at = input->schema()->GetFieldIndex(std::string(vrell_core::kRowIdColumn));
  auto schema = at >= 0 ? *input->schema()->RemoveField(at) : input->schema();
  // The lambda owns a reference to `captured` for as long as the stream lives, which rewrite_files
  // checks for after the write.
  return pq::make_stream(schema,
                         [input, captured, at]() -> std::optional<pq::Result<pq::BatchPtr>> {
                           auto item = input->next();
                           // The end of the scan and its errors pass through unchanged.
                           if (!item || !item->has_value()) return item;
                           return strip_and_capture(**item, at, *captured);
                         });
}

// Counts data files plus one for a deletion file: a fragment with two data files and a deletion
// file counts as 3.
std::uint64_t file_count(const std::vector<Fragment>& fragments) {
  std::uint64_t n = 0;
  for (const auto& f : fragments) n += f.files.size() + (f.deletion_file ? 1 : 0);
  return n;
}

/// Hands out the row ids of the new fragments in order.
class NewIds {
 public:
  // Keeps a reference, so the list must outlive this object. Each fragment must have its physical
  // rows recorded and its final id set before next() is called.
  explicit NewIds(const std::vector<Fragment>& fragments) : fragments_(fragments) {}
  std::optional<std::uint64_t> next() {
    // A loop and not a single test, so that fragments with zero rows are skipped.
    while (at_ < fragments_.size() && offset_ >= *fragments_[at_].physical_rows) {
      ++at_;
      offset_ = 0;
    }
    if (at_ == fragments_.size()) return std::nullopt;
    ++handed_;
    // The fragment id fills the upper 32 bits and the row offset the lower ones: fragment 7,
    // offset 3 gives 7 * 2^32 + 3 = 30064771075.
    return (fragments_[at_].id << 32) | offset_++;
  }
  std::uint64_t handed() const { return handed_; }

 private:
  const std::vector<Fragment>& fragments_;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t handed_ = 0;
};

Error misaligned(std::uint64_t captured, std::uint64_t matched, std::uint64_t written) {
  return Error::internal(fmt::format(
      "Compaction captured {} row ids, {} of them rows of the rewritten fragments, but wrote {} "
      "rows; the row-id map would point indexes at other rows",
      captured, matched, written));
}

}  // namespace

// Walks the old rows in fragment-list order and pairs each captured one with the next new id; rows
// not captured map to null. If old fragment 3 has three rows, offsets 0 and 2 were captured and
// new fragment 9 has two rows, then (3,0) goes to (9,0), (3,1) to null and (3,2) to (9,1). This
// holds only if the rows were written in the order of `old_fragments`.
Result<RowIdMap> transpose_row_ids(const CapturedRowIds& captured,
                                   const std::vector<Fragment>& old_fragments,
                                   const std::vector<Fragment>& new_fragments) {
  const auto recorded = [](const Fragment& f) { return f.physical_rows.has_value(); };
  // The counts are dereferenced without further tests below and in NewIds.
  if (!std::ranges::all_of(old_fragments, recorded) ||
      !std::ranges::all_of(new_fragments, recorded)) {
    return std::unexpected(Error::internal("Fragment doesn't have physical rows recorded"));
  }
  std::uint64_t old_rows = 0;
  std::uint64_t captured_rows = 0;
  std::uint64_t written = 0;
  for (const auto& f : old_fragments) old_rows += *f.physical_rows;
  for (const auto& [id, ids] : captured) captured_rows += ids.size();
  for (const auto& f : new_fragments) written += *f.physical_rows;
  RowIdMap map;
  // Each physical row of the old fragments gets an entry, deleted or not.
  map.reserve(old_rows);
  NewIds next(new_fragments);
  std::uint64_t matched = 0;
  // Gives `kept` something to refer to when a fragment had no surviving rows, without copying the
  // captured lists.
  static const std::vector<std::uint64_t> none;
  for (const auto& f : old_fragments) {
    const auto found = captured.find(f.id);
    const auto& kept = found == captured.end() ? none : found->second;
    std::size_t k = 0;
    for (std::uint64_t o = 0; o < *f.physical_rows; ++o) {
      const std::uint64_t id = (f.id << 32) | o;
      // A merge of two ascending sequences, so `kept` must be sorted. A captured id past the
      // fragment's physical rows is never matched and holds `k` in place; the totals below then
      // disagree.
      if (k < kept.size() && kept[k] == id) {
        const auto to = next.next();
        // More rows were captured than the new fragments hold.
        if (!to) return std::unexpected(misaligned(captured_rows, matched, written));
        map.emplace(id, *to);
        ++k;
        ++matched;
      } else {
        map.emplace(id, std::nullopt);
      }
    }
  }
  // Catches the other mismatches: captured ids that belong to no old row, or new rows left without
  // an old one.
  if (matched != captured_rows || matched != written) {
    return std::unexpected(misaligned(captured_rows, matched, written));
  }
  return map;
}

// Commits a ReserveFragments transaction of its own, then numbers `fragments` with the last n ids
// up to the committed maximum: with n = 3 and a maximum of 12 they become 10, 11 and 12. On an
// error the fragments keep their ids.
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
  // A manifest that names no writer version asks the migration to recompute.
  const bool recompute = !dataset.manifest->writer_version.has_value();
  VRELL_ASSIGN_OR_RETURN(auto fragments,
                         io::commit::migrate_fragments(dataset, task.fragments, recompute));
  scanner::Scanner scan = dataset.scan();
  // Row ids are needed for the capture, and ordered output because transpose_row_ids pairs old and
  // new rows purely by position.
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
  // From here on a failure deletes the files just written: no version will name them.
  auto mapped = [&]() -> Result<RowIdMap> {
    // The write has consumed the stream, so this should be the last reference. Another holder
    // could still be adding ids while the lists are moved out below.
    if (captured.use_count() != 1) {
      return std::unexpected(Error::internal("Row ids lock still owned"));
    }
    // Must precede the transpose, which builds the new row ids from these fragment ids.
    VRELL_TRY(reserve_fragment_ids(dataset, written));
    CapturedRowIds by_fragment;
    for (std::size_t i = 0; i < captured->fragment_ids.size(); ++i) {
      // Captured admits each fragment once, so emplace drops no list.
      by_fragment.emplace(captured->fragment_ids[i], std::move(captured->row_ids[i]));
    }
    return transpose_row_ids(by_fragment, fragments, written);
  }();
  if (!mapped) {
    // Only the files are undone; a reservation already committed stays, and its ids go unused.
    write::remove_data_files(*dataset.object_store, dataset.base, written);
    return std::unexpected(std::move(mapped).error());
  }
  result.row_id_map = std::move(*mapped);
  // Must be filled before the two moves below empty the lists it counts.
  result.stats = {fragments.size(), written.size(), file_count(fragments), file_count(written)};
  result.old_fragments = std::move(fragments);
  result.new_fragments = std::move(written);
  return result;
}

}  // namespace vrell::dataset::optimize
