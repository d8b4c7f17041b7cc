/*
 * Scans a dataset's fragments as a stream of record batches, using two nested windows of tasks.
 * VrellScanExec::execute builds a VrellStream, whose window pulls read jobs from read_source.
 * Ordered scans draw them from a PieceSource, which opens fragments through a second window and
 * cuts them into row ranges with scan_batches; unordered scans use UnorderedSource, which reads
 * small fragments whole and alternates them with such pieces. A failure to open or read a fragment
 * travels as an item of the stream, not as an error of execute. Sources and jobs hold copies of
 * the options or shared pointers, so they do not need the plan node to stay alive.
 */
#include "vrell/io/exec/scan.hpp"

#include <fmt/format.h>

#include "platform/query/task_window.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::scan {

namespace pq = platform::query;
namespace dt = vrell_core::utils::debug_text;
using vrell::dataset::fragment::FileFragment;
using vrell::dataset::fragment::FragmentReader;

namespace {

using Reads = pq::TaskWindow<pq::BatchPtr>;
using Opens = pq::TaskWindow<ReaderPtr>;

// Pieces of one fragment share its reader. Each job holds the reader and the dataset itself, so it
// can still run after the source has dropped the fragment's cursor.
Reads::Task read_task(DatasetPtr dataset, ReaderPtr reader, ReadItem item) {
  return [dataset = std::move(dataset), reader = std::move(reader), item]()
             -> pq::Result<pq::BatchPtr> {
    return vrell::dataset::read_result(*dataset,
                                       reader->read_row_range(item.batch, item.start, item.end));
  };
}

// Wraps an error as a job, so that it takes a place in the window like a batch and reaches the
// consumer by the same path.
Reads::Task failed_task(pq::Error error) {
  return [error = std::move(error)]() -> pq::Result<pq::BatchPtr> {
    return std::unexpected(error);
  };
}

// The open jobs of the fragments, in list order.
Opens::Source open_source(const ScanOptions& options) {
  return [options, i = std::size_t{0}]() mutable -> std::optional<Opens::Task> {
    if (i == options.fragments->size()) return std::nullopt;
    FileFragment fragment(options.dataset, (*options.fragments)[i++]);
    return Opens::Task([options, fragment = std::move(fragment)] {
      return open_file(fragment, *options.projection, options.with_row_id,
                       options.with_make_deletions_null);
    });
  };
}

// The pieces of the opened fragments, as read jobs. Ordered, one fragment at a time; unordered,
// in turn from up to `fragment_readahead` fragments, a fragment joining as soon as it is open.
class PieceSource {
 public:
  // A read size or read-ahead of 0 is raised to 1: scan_batches steps by the read size and would
  // never advance, and with no room for an active fragment next() would report the end at once.
  PieceSource(const ScanOptions& options, std::shared_ptr<pq::Executor> executor)
      : dataset_(options.dataset),
        opens_(std::move(executor), options.fragment_readahead, pq::WindowOrder::kInOrder,
               open_source(options)),
        read_size_(std::max<std::size_t>(options.read_size, 1)),
        interleaved_(options.ordered_output ? 1
                                            : std::max<std::size_t>(options.fragment_readahead, 1)) {
    opens_.prime();
  }

  std::optional<Reads::Task> next() {
    // With nothing active the next open is taken whether it is ready or not, as there is nothing
    // else to hand out. Otherwise only a ready one is taken, so a slow open does not hold back the
    // pieces at hand. Ordered scans have room for one active fragment, so the next joins only
    // after the current one's last piece.
    while (!opens_done_ && active_.size() < interleaved_ && (active_.empty() || opens_.ready())) {
      auto opened = opens_.next();
      if (!opened) {
        opens_done_ = true;
        break;
      }
      // A fragment that cannot be opened gives its error in place of its batches.
      if (!opened->has_value()) return failed_task(std::move(opened->error()));
      auto items = scan_batches(***opened, read_size_);
      // A fragment without rows yields no pieces and must not become active, since the code below
      // reads a cursor's next item without checking that one is left.
      if (!items.empty()) active_.push_back({std::move(**opened), std::move(items), 0});
    }
    if (active_.empty()) return std::nullopt;
    // The turn can stand past the end, so it wraps here. When a cursor is erased the turn stays
    // put, because the following cursor slides into its place: for A with 2 pieces, B with 1 and C
    // with 2, all open, the order is A, B, C, A, C.
    turn_ %= active_.size();
    Cursor& cursor = active_[turn_];
    Reads::Task task = read_task(dataset_, cursor.reader, cursor.items[cursor.next++]);
    if (cursor.next == cursor.items.size()) {
      active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(turn_));
    } else {
      ++turn_;
    }
    return task;
  }

 private:
  struct Cursor {
    ReaderPtr reader;
    std::vector<ReadItem> items;
    std::size_t next = 0;
  };

  DatasetPtr dataset_;
  Opens opens_;
  std::size_t read_size_;
  std::size_t interleaved_;
  bool opens_done_ = false;
  std::vector<Cursor> active_;
  std::size_t turn_ = 0;
};

// A fragment that one piece reads whole: its open and its read are one job, so small fragments
// (a table of many small appends) are opened and read in parallel, up to the batch read-ahead at
// once, instead of waiting in the fragment read-ahead's queue of opens.
bool read_whole(const Fragment& fragment, std::size_t read_size) {
  // With a read size of 1000, a fragment of 1000 physical rows is read whole and one of 1001 is
  // not. An unknown count or zero rows also answers false, leaving the fragment to PieceSource,
  // which gives no pieces for an empty one.
  return fragment.physical_rows && *fragment.physical_rows > 0 &&
         *fragment.physical_rows <= std::max<std::size_t>(read_size, 1);
}

Reads::Task whole_fragment_task(const ScanOptions& options, const Fragment& metadata) {
  return [options, fragment = FileFragment(options.dataset, metadata)]()
             -> pq::Result<pq::BatchPtr> {
    ZORV_ASSIGN_OR_RETURN(ReaderPtr reader,
                          open_file(fragment, *options.projection, options.with_row_id,
                                    options.with_make_deletions_null));
    const auto& dataset = *options.dataset;
    // A lone batch is read by its own row range. Several are read as one span over their summed
    // rows, so the job still yields one output batch: 100, 100 and 50 rows become read_range(0,
    // 250).
    if (reader->num_batches() == 1) {
      return vrell::dataset::read_result(dataset,
                                         reader->read_row_range(0, 0, reader->num_rows_in_batch(0)));
    }
    std::uint64_t rows = 0;
    for (std::uint32_t b = 0; b < reader->num_batches(); ++b) rows += reader->num_rows_in_batch(b);
    return vrell::dataset::read_result(dataset, reader->read_range(0, rows));
  };
}

// Unordered: the small fragments as one job each, in turn with the pieces of the others.
class UnorderedSource {
 public:
  UnorderedSource(const ScanOptions& options, std::shared_ptr<pq::Executor> executor)
      : options_(options), small_(std::make_shared<std::vector<Fragment>>()) {
    auto large = std::make_shared<std::vector<Fragment>>();
    for (const Fragment& f : *options.fragments) {
      (read_whole(f, options.read_size) ? *small_ : *large).push_back(f);
    }
    // Only the fragment list is replaced, so the pieces cover the large fragments and no fragment
    // is read by both paths.
    ScanOptions rest = options;
    rest.fragments = std::move(large);
    pieces_.emplace(rest, std::move(executor));
  }

  std::optional<Reads::Task> next() {
    const bool small_left = next_small_ < small_->size();
    // Alternates while both kinds are left: small fragments s1, s2, s3 and pieces p1, p2 come out
    // as s1, p1, s2, p2, s3. Once the pieces are done, small fragments follow one another.
    if (small_left && (pieces_done_ || turn_small_)) {
      turn_small_ = false;
      return whole_fragment_task(options_, (*small_)[next_small_++]);
    }
    turn_small_ = true;
    if (!pieces_done_) {
      if (auto task = pieces_->next()) return task;
      pieces_done_ = true;
    }
    // Matters when the pieces ran out during this very call: without it the source would report
    // its end with small fragments still waiting.
    if (next_small_ < small_->size()) return whole_fragment_task(options_, (*small_)[next_small_++]);
    return std::nullopt;
  }

 private:
  ScanOptions options_;
  std::shared_ptr<std::vector<Fragment>> small_;
  std::size_t next_small_ = 0;
  std::optional<PieceSource> pieces_;
  bool pieces_done_ = false;
  bool turn_small_ = true;
};

Reads::Source read_source(const ScanOptions& options, std::shared_ptr<pq::Executor> executor) {
  if (options.ordered_output) {
    return [source = std::make_shared<PieceSource>(options, std::move(executor))] {
      return source->next();
    };
  }
  return [source = std::make_shared<UnorderedSource>(options, std::move(executor))] {
    return source->next();
  };
}

/// The stream of one execution of a VrellScanExec.
class VrellStream final : public pq::RecordBatchStream {
 public:
  // The executor is copied for both uses. The order in which arguments are evaluated is
  // unspecified, so moving it into one could leave the other with a null pointer.
  VrellStream(const ScanOptions& options, std::shared_ptr<pq::Executor> executor)
      : schema_(scan_schema(*options.projection, options.with_row_id)),
        reads_(executor, options.batch_readahead,
               options.ordered_output ? pq::WindowOrder::kInOrder : pq::WindowOrder::kAsCompleted,
               read_source(options, executor)) {}

  pq::SchemaPtr schema() const override { return schema_; }
  std::optional<pq::Result<pq::BatchPtr>> next() override { return reads_.next(); }

 private:
  pq::SchemaPtr schema_;
  Reads reads_;
};

}  // namespace

pq::SchemaPtr scan_schema(const Schema& projection, bool with_row_id) {
  auto schema = projection.to_arrow();
  if (!with_row_id) return schema;
  arrow::FieldVector fields = schema->fields();
  // The row id goes last, so the projected fields keep their positions.
  fields.push_back(vrell_core::row_id_field());
  return arrow::schema(std::move(fields));
}

std::string data_uri(const vrell::dataset::Dataset& dataset) {
  return dataset.data_dir().to_string();
}

pq::Result<ReaderPtr> open_file(const FileFragment& fragment, const Schema& projection,
                                bool with_row_id, bool make_deletions_null) {
  auto reader = fragment.open(projection, with_row_id);
  if (!reader) {
    return std::unexpected(vrell::dataset::read_failure(*fragment.dataset(), std::move(reader).error()));
  }
  // Has to happen before the reader becomes const and is shared between read jobs.
  if (make_deletions_null) reader->set_make_deletions_null(true);
  return std::make_shared<const FragmentReader>(std::move(*reader));
}

std::vector<ReadItem> scan_batches(const FragmentReader& reader, std::size_t read_size) {
  std::vector<ReadItem> items;
  for (std::uint32_t b = 0; b < reader.num_batches(); ++b) {
    const std::uint64_t rows = reader.num_rows_in_batch(b);
    // Pieces stay inside one batch: 2500 rows with a read size of 1000 give [0, 1000), [1000,
    // 2000) and [2000, 2500). The read size must be at least 1, or `start` never moves.
    for (std::uint64_t start = 0; start < rows; start += read_size) {
      items.push_back({b, start, std::min<std::uint64_t>(start + read_size, rows)});
    }
  }
  return items;
}

pq::SchemaPtr VrellScanExec::schema() const {
  return scan_schema(*options_.projection, options_.with_row_id);
}

pq::Result<pq::PlanPtr> VrellScanExec::with_new_children(std::vector<pq::PlanPtr> children) const {
  if (!children.empty()) {
    return std::unexpected(pq::Error::internal("VrellScanExec cannot be assigned children"));
  }
  return self();
}

pq::Result<pq::BoxedStream> VrellScanExec::execute(std::size_t,
                                                   std::shared_ptr<pq::TaskContext> context) const {
  // The partition number is ignored: each call makes an independent stream over all the fragments.
  return std::make_unique<VrellStream>(options_, context->executor());
}

pq::Result<pq::Statistics> VrellScanExec::statistics() const {
  pq::Statistics stats = pq::Statistics::unknown(*schema());
  if (options_.fragments->empty()) {
    stats.num_rows = pq::Precision<std::size_t>::exact(0);
    return stats;
  }
  std::size_t rows = 0;
  for (const Fragment& f : *options_.fragments) {
    // Deleted rows kept as nulls come out too.
    const auto n = options_.with_make_deletions_null ? f.physical_rows : f.num_rows();
    // One missing count leaves the total unknown; the partial sum is dropped, as it would
    // understate the rows.
    if (!n) return stats;
    rows += static_cast<std::size_t>(*n);
  }
  // The counts the manifest records, which the scan does not check before it runs: an estimate
  // that no plan may take for the rows themselves.
  stats.num_rows = pq::Precision<std::size_t>::inexact(rows);
  return stats;
}

std::string VrellScanExec::display(pq::DisplayFormat) const {
  std::string names;
  for (const auto& f : options_.projection->fields) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return fmt::format("VrellScan: uri={}, projection=[{}], row_id={}, ordered={}",
                     data_uri(*options_.dataset), names, options_.with_row_id,
                     options_.ordered_output);
}

std::string VrellScanExec::debug() const {
  std::vector<dt::Node> fragments;
  for (const Fragment& f : *options_.fragments) fragments.push_back(f.debug_node());
  const auto flag = [](bool b) { return dt::leaf(b ? "true" : "false"); };
  return dt::render(
      dt::record("VrellScanExec",
                 {{"dataset", dt::leaf(options_.dataset->debug())},
                  {"fragments", dt::list(std::move(fragments))},
                  {"projection", dt::leaf(options_.projection->debug())},
                  {"read_size", dt::leaf(std::to_string(options_.read_size))},
                  {"batch_readahead", dt::leaf(std::to_string(options_.batch_readahead))},
                  {"fragment_readahead", dt::leaf(std::to_string(options_.fragment_readahead))},
                  {"with_row_id", flag(options_.with_row_id)},
                  {"with_make_deletions_null", flag(options_.with_make_deletions_null)},
                  {"ordered_output", flag(options_.ordered_output)}}),
      /*pretty=*/false);
}

}  // namespace vrell::io::exec::scan
