#pragma once
// VrellScanExec: the leaf that reads the rows of a list of fragments of one dataset version. Each
// fragment is opened for the projection (open_file) and every batch of its data files is read in
// pieces of at most `read_size` rows (scan_batches), each piece a job of the task context's
// executor. Nothing is filtered or computed: deleted rows are left out, or kept with null values
// (a null "_rowid" included) when `with_make_deletions_null` is set, by the fragment readers.
//
// Read-ahead: up to `fragment_readahead` fragments are opened at once, ahead of the reads; up to
// `batch_readahead` pieces are read at once, across fragment boundaries. With `ordered_output`
// batches come in fragment order, then batch order, then row order (concatenated they are each
// fragment's rows in storage order); without it pieces are drawn in turn from up to
// `fragment_readahead` open fragments and each batch comes as soon as it is read, every batch
// exactly once, rows inside a batch in storage order; a fragment that records at most
// `read_size` stored rows is then one piece, opened and read by one job (its batches joined),
// so many small fragments open and read up to `batch_readahead` at once. The consumer takes part in the reads
// (platform/query/task_window.hpp), so the node runs on an executor of any size.
//
// Output schema: the projection's Arrow form; with `with_row_id`, its fields then "_rowid"
// (UInt64, nullable) last, without schema metadata. An open or read failure is delivered as the
// Execution error carrying the engine error's text in place of the fragment's (or the piece's)
// batches, and the stream goes on. Dropping the stream stops opening and reading; pieces already
// being read finish and are discarded.
//
// Display (every format): "VrellScan: uri=<base>/data, projection=[a, b], row_id=true,
// ordered=false". Statistics: an inexact sum of the fragments' recorded live rows (physical rows
// when deleted rows come back as nulls) when every fragment records its count, exact 0 for no
// fragment, absent otherwise. Rebuilding over no children gives the node itself; over any child
// the Internal error "VrellScanExec cannot be assigned children".
//
// Thread-safety: immutable; executions are independent.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell_core/datatypes/schema.hpp"

namespace vrell::io::exec::scan {

using vrell_core::datatypes::schema::Schema;
using vrell_table::format::fragment::Fragment;

using DatasetPtr = std::shared_ptr<const vrell::dataset::Dataset>;
using FragmentsPtr = std::shared_ptr<const std::vector<Fragment>>;
using SchemaPtr = std::shared_ptr<const Schema>;
using ReaderPtr = std::shared_ptr<const vrell::dataset::fragment::FragmentReader>;

/// The nine values of a fragment scan, as the scanner fills them. Requires: the three sizes
/// are at least 1 (0 is read as 1).
struct ScanOptions {
  DatasetPtr dataset;
  FragmentsPtr fragments;
  SchemaPtr projection;
  std::size_t read_size = 8192;
  std::size_t batch_readahead = 16;
  std::size_t fragment_readahead = 4;
  bool with_row_id = false;
  bool with_make_deletions_null = false;
  bool ordered_output = true;
};

class VrellScanExec final : public platform::query::ExecutionPlan {
 public:
  explicit VrellScanExec(ScanOptions options) : options_(std::move(options)) {}
  static std::shared_ptr<const VrellScanExec> make(ScanOptions options) {
    return std::make_shared<const VrellScanExec>(std::move(options));
  }

  const ScanOptions& options() const { return options_; }

  std::string name() const override { return "VrellScanExec"; }
  platform::query::SchemaPtr schema() const override;
  platform::query::Partitioning output_partitioning() const override {
    return platform::query::Partitioning::round_robin(1);
  }
  std::vector<platform::query::PlanPtr> children() const override { return {}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  /// A VrellStream; the partition number is not read.
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  ScanOptions options_;
};

/// The output schema of a scan of `projection`: its Arrow form, with "_rowid" last when asked
/// (then without metadata).
platform::query::SchemaPtr scan_schema(const Schema& projection, bool with_row_id);

/// "<base>/data": how scan nodes name their dataset in displays.
std::string data_uri(const vrell::dataset::Dataset& dataset);

/// The fragment's reader for the projection, with deletions as nulls when asked. Errors: the
/// Execution error carrying the engine error's text.
platform::query::Result<ReaderPtr> open_file(const vrell::dataset::fragment::FileFragment& fragment,
                                             const Schema& projection, bool with_row_id,
                                             bool make_deletions_null);

/// One piece of a fragment read: rows [start, end) of batch `batch`.
struct ReadItem {
  std::uint32_t batch = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// The pieces of a reader's batches, in order: ceil(rows / read_size) per batch, all full but
/// the last; a batch of 0 rows gives none. Requires: read_size >= 1.
std::vector<ReadItem> scan_batches(const vrell::dataset::fragment::FragmentReader& reader,
                                   std::size_t read_size);

}  // namespace vrell::io::exec::scan
