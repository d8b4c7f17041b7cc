/*
 * Answers scalar queries in two steps: an in-memory lookup narrows the query to candidate pages,
 * then the sub-index tests the rows of each page read from the store. A search first checks that
 * the query's values may meet the index's keys, then derives the page list, obtains the shared
 * page reader and fans the page searches out over the blocking pool. Page batches pass through
 * read_page, so the sub-index receives them with schema and row ids already checked. The lookup,
 * store and sub-index stay fixed after construction; the lazily opened reader is the one piece of
 * shared state that changes, published through an atomic pointer.
 */
#include "vrell_index/scalar/btree.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "platform/query/scalar.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/scalar/flat.hpp"

namespace vrell_index::scalar::btree {

using vrell_core::Error;
using vrell_core::Result;
namespace runtime = vrell_core::utils::runtime;

namespace {

std::string lookup_debug(const BTreeLookup& lookup) {
  std::string tree;
  for (const auto& [key, pages] : lookup.tree()) {
    if (!tree.empty()) tree += ", ";
    std::string records;
    for (const PageRecord& p : pages) {
      if (!records.empty()) records += ", ";
      records +=
          fmt::format("PageRecord {{ max: {}, page_number: {} }}", p.max.debug(), p.page_number);
    }
    tree += fmt::format("{}: [{}]", key.debug(), records);
  }
  return fmt::format("BTreeLookup {{ tree: {{{}}}, null_pages: [{}] }}", tree,
                     fmt::join(lookup.null_pages(), ", "));
}

std::string key_text(const OrderableScalarValue& key) {
  return platform::query::display_value(*key.value());
}

Result<std::shared_ptr<arrow::UInt64Array>> concat_ids(
    std::vector<std::shared_ptr<arrow::UInt64Array>> parts) {
  // A single candidate page is handed back as it is, which avoids copying its row ids.
  if (parts.size() == 1) return std::move(parts.front());
  arrow::ArrayVector arrays(parts.begin(), parts.end());
  // arrow::Concatenate refuses an empty vector, so a query that selects no page gets a typed array
  // of length zero here instead of an error.
  if (arrays.empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(arrow::uint64()));
    return std::static_pointer_cast<arrow::UInt64Array>(empty);
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto joined, arrow::Concatenate(arrays));
  return std::static_pointer_cast<arrow::UInt64Array>(joined);
}

// Stops at the first value of another kind. It has to run before any value reaches the lookup,
// because OrderableScalarValue::compare only asserts that kinds match and reports no error.
Result<void> check_query(const arrow::DataType& value_type, const ScalarQuery& query) {
  for (const auto& value : query.values()) {
    VRELL_TRY(check_comparable(value_type, *value));
  }
  return {};
}

// Field by field rather than Schema::Equals, which builds (and caches in the shared page schema)
// a fingerprint text on every page read. The key column's nullability is the file's own: the
// loaded index cannot know it before a page is read, and either reads back as stored.
bool same_fields(const arrow::Schema& a, const arrow::Schema& b) {
  if (a.num_fields() != b.num_fields()) return false;
  for (int i = 0; i < a.num_fields(); ++i) {
    const arrow::Field& x = *a.field(i);
    const arrow::Field& y = *b.field(i);
    // Columns after the first must agree in name, type and nullability; differing metadata is
    // accepted for them.
    const bool same = i == 0 ? x.name() == y.name() && x.type()->Equals(*y.type())
                             : x.Equals(y, /*check_metadata=*/false);
    if (!same) return false;
  }
  return true;
}

}  // namespace

Result<BatchPtr> read_page(const IndexReader& reader, std::uint32_t page,
                           const arrow::Schema& schema) {
  VRELL_ASSIGN_OR_RETURN(BatchPtr batch, reader.read_record_batch(page));
  if (!same_fields(*batch->schema(), schema)) {
    return std::unexpected(
        Error::io(fmt::format("page {} of {} has the schema {}, expected {}", page, kPageDataFile,
                              batch->schema()->ToString(), schema.ToString())));
  }
  // Comes after the schema check, which establishes that the batch has the columns of `schema` and
  // that column 1 is the expected one.
  if (batch->column(1)->null_count() > 0) {
    return std::unexpected(
        Error::io(fmt::format("page {} of {} holds a null row id", page, kPageDataFile)));
  }
  return batch;
}

Result<std::shared_ptr<BTreeIndex>> BTreeIndex::load(std::shared_ptr<IndexStore> store) {
  VRELL_ASSIGN_OR_RETURN(const auto reader, store->open_index_file(kPageLookupFile));
  VRELL_ASSIGN_OR_RETURN(const BatchPtr stats, reader->read_record_batch(0));
  VRELL_ASSIGN_OR_RETURN(BTreeLookup lookup, BTreeLookup::from_batch(*stats));
  // The value type is taken from the lookup before the next statement moves the lookup away;
  // swapping the two would read a moved-from object.
  auto sub_index = std::make_shared<flat::FlatIndexMetadata>(lookup.value_type());
  return std::make_shared<BTreeIndex>(std::make_shared<const BTreeLookup>(std::move(lookup)),
                                      std::move(store), std::move(sub_index));
}

Result<std::shared_ptr<const BTreeSubIndex>> BTreeIndex::stored_sub_index() const {
  const auto& pages = page_lookup_->page_list();
  // Without pages there is no stored declaration to find, so the loaded sub-index is returned and
  // no file is opened.
  if (pages.empty()) return sub_index_;
  VRELL_ASSIGN_OR_RETURN(const auto reader, page_reader());
  VRELL_ASSIGN_OR_RETURN(const BatchPtr first,
                         read_page(*reader, pages.front(), *sub_index_->schema()));
  // read_page tolerates either nullability in column 0, so the flag can be taken from the stored
  // page itself. A new sub-index is built only if it differs from the loaded one.
  const bool nullable = first->schema()->field(0)->nullable();
  if (nullable == sub_index_->schema()->field(0)->nullable()) return sub_index_;
  return std::make_shared<const flat::FlatIndexMetadata>(page_lookup_->value_type(), nullable);
}

std::string BTreeIndex::debug() const {
  return fmt::format("BTreeIndex {{ page_lookup: {}, store: {}, sub_index: {} }}",
                     lookup_debug(*page_lookup_), store_->debug(), sub_index_->debug());
}

Result<nlohmann::ordered_json> BTreeIndex::statistics() const {
  const auto& tree = page_lookup_->tree();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Both ends are keys of the tree, so "max" is the greatest key and not the `max` kept in a
  // page's record. An empty tree yields "N/A" for both and zero for the count.
  out["min"] = tree.empty() ? std::string("N/A") : key_text(tree.begin()->first);
  out["max"] = tree.empty() ? std::string("N/A") : key_text(tree.rbegin()->first);
  out["num_pages"] = static_cast<std::uint32_t>(tree.size());
  return out;
}

Result<std::shared_ptr<IndexReader>> BTreeIndex::page_reader() const {
  // The acquire load pairs with the release half of the exchange below, so a thread that sees the
  // pointer also sees the finished shared_ptr behind it.
  if (const auto* kept = page_reader_.load(std::memory_order_acquire)) return *kept;
  // A failed open publishes nothing, so the next call tries again.
  VRELL_ASSIGN_OR_RETURN(std::shared_ptr<IndexReader> opened,
                         store_->open_index_file(kPageDataFile));
  auto owned = std::make_unique<const std::shared_ptr<IndexReader>>(std::move(opened));
  // Two first searches may both open the file: the first to publish its reader wins.
  const std::shared_ptr<IndexReader>* published = nullptr;
  // On success release() leaves ownership to the atomic, and the destructor deletes it. On failure
  // the exchange stores the winner's pointer in `published`, and `owned` frees this thread's
  // surplus reader on return.
  if (page_reader_.compare_exchange_strong(published, owned.get(), std::memory_order_acq_rel)) {
    return *owned.release();
  }
  return *published;
}

Result<vrell_core::utils::roaring::Bitmap> BTreeIndex::calculate_included_frags() const {
  VRELL_ASSIGN_OR_RETURN(const auto reader, page_reader());
  vrell_core::utils::roaring::Bitmap out;
  for (const std::uint32_t page : page_lookup_->page_list()) {
    VRELL_ASSIGN_OR_RETURN(BatchPtr batch, read_page(*reader, page, *sub_index_->schema()));
    VRELL_ASSIGN_OR_RETURN(const auto index, sub_index_->load_subindex(std::move(batch)));
    VRELL_ASSIGN_OR_RETURN(const auto fragments, index->calculate_included_frags());
    // One fragment can occur in many pages; the union keeps it once.
    out |= fragments;
  }
  return out;
}

std::vector<std::uint32_t> BTreeIndex::candidate_pages(const ScalarQuery& query) const {
  const BTreeLookup& lookup = *page_lookup_;
  if (const auto* r = query.as<ScalarQuery::Range>()) {
    return lookup.pages_between(r->lower, r->upper);
  }
  if (const auto* q = query.as<ScalarQuery::Equals>()) {
    // IsIn uses the same pair of bounds per value, so a list of one value is looked up just as
    // Equals is.
    return lookup.pages_between(Bound::included(q->value), Bound::excluded(q->value));
  }
  if (const auto* q = query.as<ScalarQuery::IsIn>()) {
    std::vector<std::uint32_t> pages;
    for (const auto& v : q->values) {
      const auto more = lookup.pages_between(Bound::included(v), Bound::excluded(v));
      pages.insert(pages.end(), more.begin(), more.end());
    }
    // Several values may fall in one page: lists [2] and [2, 3] join to [2, 2, 3] and end as [2,
    // 3]. Sorting comes first because std::unique drops only adjacent repeats, and a page left in
    // twice would return its row ids twice.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
  }
  // Any query that is not a range, Equals or IsIn ends here, so a new query kind needs its own
  // branch above.
  return lookup.null_pages();
}

// The page is only a candidate: the final match is decided by the sub-index's search, and a page
// may contribute no rows. The caller passes the reader so that parallel page searches share one.
Result<std::shared_ptr<arrow::UInt64Array>> BTreeIndex::search_page(
    const ScalarQuery& query, std::uint32_t page, const IndexReader& reader) const {
  VRELL_ASSIGN_OR_RETURN(BatchPtr batch, read_page(reader, page, *sub_index_->schema()));
  VRELL_ASSIGN_OR_RETURN(const auto index, sub_index_->load_subindex(std::move(batch)));
  return index->search(query);
}

Result<std::shared_ptr<arrow::UInt64Array>> BTreeIndex::search(const ScalarQuery& query) const {
  VRELL_TRY(check_query(*page_lookup_->value_type(), query));
  // A range open on one side passes; only one open on both sides is refused.
  if (const auto* r = query.as<ScalarQuery::Range>();
      r != nullptr && r->lower.is_unbounded() && r->upper.is_unbounded()) {
    return std::unexpected(
        Error::invalid_input("Scalar range query received with no upper or lower bound"));
  }
  const std::vector<std::uint32_t> pages = candidate_pages(query);
  VRELL_ASSIGN_OR_RETURN(const auto reader, page_reader());
  // The lambda borrows `query`, `pages` and `reader` from this frame, so they must outlive its
  // last call. Results keep the order of `pages`, whichever page finishes first, so the row ids
  // are not sorted overall.
  auto found = vrell_core::utils::fan_out::in_order(
      runtime::blocking_pool(), pages.size(), runtime::processor_count(),
      [&](std::size_t i) { return search_page(query, pages[i], *reader); });
  if (!found) return std::unexpected(std::move(found).error());
  return concat_ids(std::move(*found));
}

}  // namespace vrell_index::scalar::btree
