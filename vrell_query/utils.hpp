#pragma once
// Blocking record-batch readers as streams.
//
// background_iterator(iterator): a stream of the iterator's items in order; each pull runs the
// iterator's next() as one task on the engine's blocking pool and waits for it (on a thread of
// that pool it runs in place). At most one task runs at a time and nothing is read ahead. After
// the end every pull answers the end without touching the iterator. An exception thrown by
// next() propagates to the consumer, rethrown from its pull (the failure of the consumer's task).
//
// reader_to_stream(reader): asks the reader for its Arrow schema on the calling thread; then, on
// the blocking pool, converts it into an engine Schema, peeks at the first item (an error fails
// with the Arrow kind and the error's text) and loads the schema's dictionary values from the
// first batch; checks the schema. The stream has the reader's Arrow schema and delivers the
// peeked batch first, then the rest through background_iterator; a later read error is the query
// engine's Arrow error for it.
//
// Thread-safety: the streams are used by one consumer at a time.

#include <arrow/record_batch.h>

#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/query/stream.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_core/utils/stream.hpp"

namespace vrell_query::utils {

/// Runs `f` on the blocking pool and waits for its value (in place on a thread of that pool);
/// an exception of `f` is rethrown here.
template <typename F>
auto run_blocking(F&& f) -> std::invoke_result_t<F&> {
  auto& pool = vrell_core::utils::runtime::blocking_pool();
  if (pool.on_worker_thread()) return f();
  std::packaged_task<std::invoke_result_t<F&>()> task(std::forward<F>(f));
  auto result = task.get_future();
  pool.submit([&task] { task(); });
  return result.get();
}

/// `Iterator` has `std::optional<Item> next()`.
template <typename Iterator>
class BackgroundIterator final
    : public vrell_core::utils::stream::Stream<
          typename std::invoke_result_t<decltype(&Iterator::next), Iterator&>::value_type> {
 public:
  using Item = typename std::invoke_result_t<decltype(&Iterator::next), Iterator&>::value_type;

  explicit BackgroundIterator(Iterator iterator) : iterator_(std::move(iterator)) {}

  std::optional<Item> next() override {
    if (!iterator_) return std::nullopt;
    std::optional<Item> item = run_blocking([this] { return iterator_->next(); });
    if (!item) iterator_.reset();
    return item;
  }

 private:
  std::optional<Iterator> iterator_;
};

template <typename Iterator>
auto background_iterator(Iterator iterator) {
  return std::make_unique<BackgroundIterator<Iterator>>(std::move(iterator));
}

struct ReaderStream {
  platform::query::BoxedStream stream;
  vrell_core::datatypes::schema::Schema schema;
};

[[nodiscard]] vrell_core::Result<ReaderStream> reader_to_stream(
    std::shared_ptr<arrow::RecordBatchReader> reader);

}  // namespace vrell_query::utils
