/*
 * Derives a new index from a stored one, either with new row ids or with new rows merged in. A
 * remap sends each stored page through the sub-index and copies the lookup file as it is. An
 * update instead merges the stored rows with the new ones, cuts the result into even chunks again
 * and runs the ordinary training on them. The merge is pulled: training asks for a chunk, which
 * draws slices from whichever side holds the smaller value.
 */
#include "vrell_index/scalar/btree_update.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/scalar/btree_key_internal.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_query/chunker.hpp"
#include "vrell_query/error.hpp"

namespace vrell_index::scalar::btree {

namespace pq = platform::query;
namespace runtime = vrell_core::utils::runtime;
using vrell_core::Error;
using vrell_core::Result;

namespace {

// The pages of one page-data file in a given order, read ahead through an ordered window.
class PageStream final : public pq::RecordBatchStream {
 public:
  PageStream(std::shared_ptr<IndexReader> reader, std::vector<std::uint32_t> pages,
             pq::SchemaPtr schema)
      : schema_(schema), window_(window(std::move(reader), std::move(pages), std::move(schema))) {}

  pq::SchemaPtr schema() const override { return schema_; }

  std::optional<pq::Result<BatchPtr>> next() override {
    auto item = window_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) return std::unexpected(vrell_query::to_query_error(item->error()));
    return std::move(**item);
  }

 private:
  using Window = vrell_core::utils::fan_out::OrderedWindow<Result<BatchPtr>>;

  static std::unique_ptr<Window> window(std::shared_ptr<IndexReader> reader,
                                        std::vector<std::uint32_t> pages, pq::SchemaPtr schema) {
    // Taken before the list moves into the closure, which owns all it needs because the reads
    // outlive this call.
    const std::size_t count = pages.size();
    return std::make_unique<Window>(
        runtime::blocking_pool(), count, runtime::processor_count(),
        [reader = std::move(reader), pages = std::move(pages), schema = std::move(schema)](
            std::size_t i) -> Result<BatchPtr> { return read_page(*reader, pages[i], *schema); });
  }

  // Declared before window_, so it copies the schema before the window's initializer moves the
  // argument away.
  pq::SchemaPtr schema_;
  std::unique_ptr<Window> window_;
};

// The first row in [lo, hi) for which `after(row)` holds, given that it holds for a suffix.
template <typename Pred>
std::int64_t partition_point(std::int64_t lo, std::int64_t hi, Pred after) {
  while (lo < hi) {
    // A hit stays a candidate and a miss is excluded, so the upper end comes back when no row
    // holds. With rows 2 and 3 of [0, 4) holding, it probes 2, then 1, and returns 2.
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (after(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// A two-way merge that hands out runs of rows. Both inputs must ascend with nulls first, which is
// not checked here. Old 1, 3, 5 and new 3, 4 come out as old 1, 3, then new 3, 4, then old 5.
class MergeStream final : public pq::RecordBatchStream {
 public:
  MergeStream(std::shared_ptr<const BTreeIndex> index,
              vrell_io::stream::BoxedRecordBatchStream new_data)
      : index_(std::move(index)),
        schema_(index_->sub_index()->schema()),
        compare_(*schema_->field(0)->type()),
        new_data_(std::move(new_data)) {}

  pq::SchemaPtr schema() const override { return schema_; }

  std::optional<pq::Result<BatchPtr>> next() override {
    if (auto failed = fill(old_, [this] { return pull_old(); })) return std::move(*failed);
    if (auto failed = fill(new_, [this] { return pull_new(); })) return std::move(*failed);
    if (old_.ended && new_.ended) return std::nullopt;
    if (new_.ended) return take(old_, old_.rows());
    if (old_.ended) return take(new_, new_.rows());
    const arrow::Array& o = *old_.batch->column(0);
    const arrow::Array& n = *new_.batch->column(0);
    // The head of the chosen side belongs to its run, so each slice holds at least one row and the
    // merge advances.
    if (compare_(o, old_.pos, n, new_.pos) <= 0) {
      // Old rows up to and including the new head's value: old rows go first on ties.
      return take(old_, partition_point(old_.pos, old_.rows(), [&](std::int64_t i) {
                    return compare_(o, i, n, new_.pos) > 0;
                  }));
    }
    // `>=` stops before a new row equal to the old head, so that old row goes first.
    return take(new_, partition_point(new_.pos, new_.rows(), [&](std::int64_t i) {
                  return compare_(n, i, o, old_.pos) >= 0;
                }));
  }

 private:
  // `pos` is the next unread row. Without a batch rows() is 0, so a fresh side counts as used up
  // and gets its first pull.
  struct Side {
    BatchPtr batch;
    std::int64_t pos = 0;
    bool ended = false;
    std::int64_t rows() const { return batch ? batch->num_rows() : 0; }
  };
  using Pulled = std::optional<pq::Result<BatchPtr>>;

  // Makes sure the side holds an unread row or has ended; answers an error item to deliver.
  template <typename Pull>
  std::optional<pq::Result<BatchPtr>> fill(Side& side, Pull pull) {
    while (!side.ended && side.pos >= side.rows()) {
      Pulled item = pull();
      if (!item) {
        side.ended = true;
        side.batch.reset();
      } else if (!item->has_value()) {
        return std::move(*item);
      } else {
        side.batch = std::move(**item);
        side.pos = 0;
      }
    }
    return std::nullopt;
  }

  BatchPtr take(Side& side, std::int64_t end) {
    BatchPtr out = side.batch->Slice(side.pos, end - side.pos);
    side.pos = end;
    return out;
  }

  Pulled pull_old() {
    // Opened on the first pull, so a failure to open reaches the consumer as a stream item.
    if (!old_pages_) {
      auto stream = index_->into_data_stream();
      if (!stream)
        return pq::Result<BatchPtr>(std::unexpected(vrell_query::to_query_error(stream.error())));
      old_pages_ = std::move(*stream);
    }
    return old_pages_->next();
  }

  Pulled pull_new() {
    auto item = new_data_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) {
      return pq::Result<BatchPtr>(std::unexpected(vrell_query::to_query_error(item->error())));
    }
    const BatchPtr& batch = **item;
    // update() checks only the schema the stream declares; each batch is checked again here, along
    // with nulls among the row ids.
    if (batch->num_columns() < 2 || !batch->column(0)->type()->Equals(*schema_->field(0)->type()) ||
        batch->column(1)->type_id() != arrow::Type::UINT64 || batch->column(1)->null_count() > 0) {
      return pq::Result<BatchPtr>(std::unexpected(pq::Error::execution(fmt::format(
          "new rows of a B-tree update must hold {} values and non-null UInt64 row ids, got {}",
          schema_->field(0)->type()->ToString(), batch->schema()->ToString()))));
    }
    // Puts the new rows under the stored schema and drops extra columns, so slices of both sides
    // fit together when they are concatenated.
    return arrow::RecordBatch::Make(schema_, batch->num_rows(),
                                    {batch->column(0), batch->column(1)});
  }

  std::shared_ptr<const BTreeIndex> index_;
  pq::SchemaPtr schema_;
  internal::RowComparator compare_;
  vrell_io::stream::BoxedRecordBatchStream new_data_;
  pq::BoxedStream old_pages_;
  Side old_;
  Side new_;
};

Result<void> check_new_data(const arrow::Schema& schema, const arrow::DataType& value_type) {
  if (schema.num_fields() < 2 || !schema.field(0)->type()->Equals(value_type) ||
      schema.field(1)->type()->id() != arrow::Type::UINT64) {
    return std::unexpected(Error::invalid_input(
        fmt::format("the new rows of a B-tree update must be {} values and UInt64 row ids, got {}",
                    value_type.ToString(), schema.ToString())));
  }
  return {};
}

}  // namespace

pq::BoxedStream merge_with_index(std::shared_ptr<const BTreeIndex> index,
                                 vrell_io::stream::BoxedRecordBatchStream new_data) {
  return std::make_unique<MergeStream>(std::move(index), std::move(new_data));
}

Result<pq::BoxedStream> BTreeUpdater::scan_ordered_chunks(std::uint32_t chunk_size) {
  // Both members are moved out below, so an empty new_data_ marks a used source.
  if (!new_data_) return std::unexpected(Error::internal("a B-tree update source is used once"));
  return vrell_query::chunker::chunk_concat_stream(
      merge_with_index(std::move(index_), std::move(new_data_)), chunk_size);
}

Result<pq::BoxedStream> BTreeIndex::into_data_stream() const {
  VRELL_ASSIGN_OR_RETURN(auto reader, store_->open_index_file(kPageDataFile));
  // page_list() is in key order, which gives the merge its ascending old side.
  return pq::BoxedStream(std::make_unique<PageStream>(std::move(reader), page_lookup_->page_list(),
                                                      sub_index_->schema()));
}

Result<void> BTreeIndex::remap(const RowIdMapping& mapping, const IndexStore& destination) const {
  VRELL_ASSIGN_OR_RETURN(const auto stored, stored_sub_index());
  VRELL_ASSIGN_OR_RETURN(auto writer, destination.new_index_file(kPageDataFile, stored->schema()));
  VRELL_ASSIGN_OR_RETURN(const auto reader, store_->open_index_file(kPageDataFile));
  for (const std::uint32_t page : page_lookup_->page_list()) {
    VRELL_ASSIGN_OR_RETURN(const BatchPtr batch, read_page(*reader, page, *stored->schema()));
    VRELL_ASSIGN_OR_RETURN(const BatchPtr remapped, stored->remap_subindex(batch, mapping));
    // Written even when no rows are left, since the copied lookup file still refers to each page
    // by number.
    VRELL_TRY(writer->write_record_batch(remapped));
  }
  VRELL_TRY(writer->finish());
  // The statistics may stay, as dropping rows only narrows a page. If a page of 1 to 5 loses its
  // 5, a search for 5 still selects it and finds no match.
  return store_->copy_index_file(kPageLookupFile, destination);
}

Result<void> BTreeIndex::update(vrell_io::stream::BoxedRecordBatchStream new_data,
                                const IndexStore& destination) const {
  VRELL_TRY(check_new_data(*new_data->schema(), *page_lookup_->value_type()));
  VRELL_ASSIGN_OR_RETURN(const auto stored, stored_sub_index());
  // The stream needs shared ownership of an index, which `this` cannot give. The one made here
  // reads pages with the same sub-index that trains the new ones.
  BTreeUpdater source(std::make_shared<const BTreeIndex>(page_lookup_, store_, stored),
                      std::move(new_data));
  return train_btree_index(source, *stored, destination);
}

}  // namespace vrell_index::scalar::btree
