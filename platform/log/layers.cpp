/*
 * Sends each event to the layers whose filters accept it. The subscriber asks every layer in turn,
 * and each accepting layer formats its own line, since only the console may want colours.
 */
#include "platform/log/layers.hpp"

#include "platform/log/format.hpp"

namespace platform::log {

ConsoleLayer::ConsoleLayer(Filter filter, std::FILE* stream, bool color)
    : filter_(std::move(filter)), stream_(stream), color_(color) {}

bool ConsoleLayer::enabled(Level level, std::string_view target) const {
  return filter_.enabled(level, target);
}

void ConsoleLayer::event(const Event& event) {
  const std::string line = format_line(event, color_);
  // Formatting happens before the lock, so threads wait for each other only during the write and
  // flush, which keeps lines whole and in one piece.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

FileLayer::FileLayer(Filter filter, std::shared_ptr<DailyFileWriter> writer)
    : filter_(std::move(filter)), writer_(std::move(writer)) {}

bool FileLayer::enabled(Level level, std::string_view target) const {
  return filter_.enabled(level, target);
}

// A refused line is ignored here; the writer counts it in dropped().
void FileLayer::event(const Event& event) {
  (void)writer_->write(event.time, format_line(event, /*color=*/false));
}

LayeredSubscriber::LayeredSubscriber(std::vector<std::unique_ptr<Layer>> layers)
    : layers_(std::move(layers)) {}

bool LayeredSubscriber::enabled(Level level, std::string_view target) const {
  for (const auto& layer : layers_) {
    if (layer->enabled(level, target)) return true;
  }
  return false;
}

void LayeredSubscriber::event(const Event& event) {
  for (const auto& layer : layers_) {
    // Asked again per layer because enabled() only says that some layer accepts. With the console
    // at warn and the file at debug, a debug event reaches the file alone.
    if (layer->enabled(event.level, event.target)) layer->event(event);
  }
}

}  // namespace platform::log
