#pragma once
// Streams pulled inside a logging span: every next() of an InstrumentedStream runs with the span
// open (platform/log spans are per thread, so the span is opened on whichever thread pulls).
//
// Thread-safety: as the wrapped stream.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "vrell_core/utils/stream.hpp"

namespace vrell_core::utils::tracing {

/// What a span is made of; opened anew on each use.
struct SpanSpec {
  platform::log::Level level = platform::log::Level::kInfo;
  std::string target;
  std::string name;
  std::vector<platform::log::Field> fields;

  platform::log::Span open() const {
    return platform::log::Span(level, target, name, [this] { return fields; });
  }
};

template <typename T>
class InstrumentedStream final : public stream::Stream<T> {
 public:
  InstrumentedStream(stream::BoxedStream<T> inner, SpanSpec span)
      : inner_(std::move(inner)), span_(std::move(span)) {}

  /// The inner stream's next item, unchanged, pulled with the span open.
  std::optional<T> next() override {
    const platform::log::Span span = span_.open();
    return inner_->next();
  }

 private:
  stream::BoxedStream<T> inner_;
  SpanSpec span_;
};

template <typename T>
stream::BoxedStream<T> instrument(stream::BoxedStream<T> inner, SpanSpec span) {
  return std::make_unique<InstrumentedStream<T>>(std::move(inner), std::move(span));
}

}  // namespace vrell_core::utils::tracing
