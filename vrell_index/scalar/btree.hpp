#pragma once
// `vrell_index::scalar::btree::BTreeIndex`: the B-tree scalar index over two files of one index
// store: "page_data.vrell" (every (value, row id) pair sorted by value, nulls first, cut into
// pages of 4096 rows, page n = batch n, each in the sub-index's page form) and
// "page_lookup.vrell" (one row per page, btree_lookup.hpp). Loading reads only the lookup;
// a search reads the pages the lookup selects and lets the sub-index search each exactly.
//
// The key column ("values") of the pages is declared as nullable as the indexed column (older
// files: always nullable); loading does not learn which, every page is read as its file declares,
// and remap and update rewrite the pages with the declaration they found.
//
// Search, by query: a range reads pages_between(lower, upper); Equals v the pages of
// pages_between(Included v, Excluded v); IsIn the union of those of each value, ascending; IsNull
// the pages with nulls. The page-data file is opened by every search, also one that selects no
// page. Page searches run on the blocking pool, at most one per logical processor, and their row
// ids are concatenated in candidate order.
//
// Errors of search: Internal "Attempt to compare ..." for a query value of another kind than the
// index's (checked before the lookup is consulted); InvalidInput "Scalar range query received
// with no upper or lower bound"; IO for a page whose schema is not the sub-index's or whose row
// ids hold a null; the store's, reader's and sub-index's errors unchanged.
//
// Training, remap and update are in btree_train.hpp and btree_update.hpp.
//
// Thread-safety: a loaded index is immutable; searches, statistics and fragment queries may run
// concurrently from any thread.

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/query/stream.hpp"
#include "vrell_index/scalar.hpp"
#include "vrell_index/scalar/btree_lookup.hpp"
#include "vrell_index/scalar/btree_traits.hpp"
#include "vrell_index/scalar/query.hpp"

namespace vrell_index::scalar::btree {

inline constexpr const char* kPageDataFile = "page_data.vrell";
inline constexpr const char* kPageLookupFile = "page_lookup.vrell";

/// Page `page` of a page-data file, checked against `schema` (the key column's nullability may
/// differ: the file declares it). Errors: the reader's; IO when the page's schema differs
/// otherwise or its row ids (column 1) hold a null.
[[nodiscard]] vrell_core::Result<BatchPtr> read_page(const IndexReader& reader, std::uint32_t page,
                                                     const arrow::Schema& schema);

/// Create with std::make_shared or load() (as_index needs shared ownership).
class BTreeIndex final : public ScalarIndex {
 public:
  BTreeIndex(std::shared_ptr<const BTreeLookup> page_lookup, std::shared_ptr<IndexStore> store,
             std::shared_ptr<const BTreeSubIndex> sub_index)
      : page_lookup_(std::move(page_lookup)),
        store_(std::move(store)),
        sub_index_(std::move(sub_index)) {}
  ~BTreeIndex() override { delete page_reader_.load(); }
  BTreeIndex(const BTreeIndex&) = delete;
  BTreeIndex& operator=(const BTreeIndex&) = delete;

  /// Reads batch 0 of "page_lookup.vrell" and builds the lookup; the page-data file is not
  /// opened. Errors: the store's and reader's; those of BTreeLookup::from_batch.
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<BTreeIndex>> load(
      std::shared_ptr<IndexStore> store);

  const std::shared_ptr<const BTreeLookup>& page_lookup() const { return page_lookup_; }
  const std::shared_ptr<IndexStore>& store() const { return store_; }
  const std::shared_ptr<const BTreeSubIndex>& sub_index() const { return sub_index_; }

  /// "BTreeIndex { page_lookup: ..., store: ..., sub_index: ... }".
  std::string debug() const override;
  AnyRef as_any() const override { return AnyRef(*this); }
  /// {"min": <first key's text or "N/A">, "max": <last key's text or "N/A">, "num_pages":
  /// <number of keys>}.
  vrell_core::Result<nlohmann::ordered_json> statistics() const override;
  /// The fragment ids of every page's row ids, reading the pages one after another.
  vrell_core::Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags() const override;
  vrell_core::Result<std::shared_ptr<arrow::UInt64Array>> search(
      const ScalarQuery& query) const override;
  /// Writes every page remapped (one at a time, empty ones too) into `destination`'s
  /// "page_data.vrell" and copies "page_lookup.vrell" unchanged.
  vrell_core::Result<void> remap(const RowIdMapping& mapping,
                                 const IndexStore& destination) const override;
  /// Trains a new index in `destination` from a merge of this index's rows and `new_data`
  /// (column 0 the values of this index's type, column 1 the row ids as UInt64, sorted by value
  /// with nulls first). Errors: InvalidInput for new data of another shape; training's errors.
  vrell_core::Result<void> update(vrell_io::stream::BoxedRecordBatchStream new_data,
                                  const IndexStore& destination) const override;

  /// The candidate pages of `query`, in search order. Requires: the query passed the type check.
  std::vector<std::uint32_t> candidate_pages(const ScalarQuery& query) const;
  /// The row ids of page `page` that match `query`.
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::UInt64Array>> search_page(
      const ScalarQuery& query, std::uint32_t page, const IndexReader& reader) const;
  /// The sub-index of the stored pages: sub_index() with the key column declared as nullable as
  /// the page-data file declares it (read from its first page), for rewriting the pages as they
  /// are stored. Errors: the store's and reader's; those of read_page.
  [[nodiscard]] vrell_core::Result<std::shared_ptr<const BTreeSubIndex>> stored_sub_index() const;
  /// Every row of the index, one stored page per batch in page-list order, read ahead on the
  /// blocking pool by at most one read per logical processor. Opens the page-data file now.
  [[nodiscard]] vrell_core::Result<platform::query::BoxedStream> into_data_stream() const;

 private:
  /// The kept reader of the page-data file, opened on first use.
  [[nodiscard]] vrell_core::Result<std::shared_ptr<IndexReader>> page_reader() const;

  std::shared_ptr<const BTreeLookup> page_lookup_;
  std::shared_ptr<IndexStore> store_;
  std::shared_ptr<const BTreeSubIndex> sub_index_;
  /// Published once by compare-and-swap and never changed after; owned, freed with the index.
  mutable std::atomic<const std::shared_ptr<IndexReader>*> page_reader_{nullptr};
};

}  // namespace vrell_index::scalar::btree
