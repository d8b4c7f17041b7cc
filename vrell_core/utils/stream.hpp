#pragma once
// Pull streams: the engine's streams (of record batches, of row ids, ...) are iterators that the
// consumer pulls from; next() blocks until an item is ready and answers none at the end. Errors
// travel as items (a stream of Result<T>) and do not end the stream by themselves.
//
// Thread-safety: a stream is used by one consumer at a time unless its type says otherwise.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vrell_core::utils::stream {

template <typename T>
class Stream {
 public:
  virtual ~Stream() = default;
  /// The next item, or none once the stream has ended (and at every later call).
  virtual std::optional<T> next() = 0;
};

template <typename T>
using BoxedStream = std::unique_ptr<Stream<T>>;

/// A stream over the items of a vector, in order.
template <typename T>
class VectorStream final : public Stream<T> {
 public:
  explicit VectorStream(std::vector<T> items) : items_(std::move(items)) {}
  std::optional<T> next() override {
    if (pos_ == items_.size()) return std::nullopt;
    return std::move(items_[pos_++]);
  }

 private:
  std::vector<T> items_;
  std::size_t pos_ = 0;
};

template <typename T>
BoxedStream<T> from_vector(std::vector<T> items) {
  return std::make_unique<VectorStream<T>>(std::move(items));
}

/// The items of `inner` that `keep` accepts, each turned into an Out by `map`, pulled lazily.
template <typename In, typename Out, typename Map, typename Keep>
class MapStream final : public Stream<Out> {
 public:
  MapStream(BoxedStream<In> inner, Map map, Keep keep)
      : inner_(std::move(inner)), map_(std::move(map)), keep_(std::move(keep)) {}
  std::optional<Out> next() override {
    while (auto item = inner_->next()) {
      if (keep_(*item)) return map_(std::move(*item));
    }
    return std::nullopt;
  }

 private:
  BoxedStream<In> inner_;
  Map map_;
  Keep keep_;
};

template <typename In, typename Out, typename Map, typename Keep>
BoxedStream<Out> map_stream(BoxedStream<In> inner, Map map, Keep keep) {
  return std::make_unique<MapStream<In, Out, Map, Keep>>(std::move(inner), std::move(map),
                                                         std::move(keep));
}

}  // namespace vrell_core::utils::stream
