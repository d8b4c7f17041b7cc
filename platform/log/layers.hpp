#pragma once
// A subscriber made of independent layers, each with its own filter and destination: an event
// goes to every layer that lets it through. Two layers are provided: the console (a stdio stream,
// written at once, colours optional) and a daily file (through the non-blocking writer).
//
// Thread-safety: layers and the subscriber may receive events from any thread at once.

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/log/daily_file_writer.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/log.hpp"

namespace platform::log {

class Layer {
 public:
  virtual ~Layer() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(const Event& event) = 0;
};

/// Writes each line to `stream` and flushes it. `stream` must outlive the layer.
class ConsoleLayer final : public Layer {
 public:
  ConsoleLayer(Filter filter, std::FILE* stream, bool color);
  bool enabled(Level level, std::string_view target) const override;
  void event(const Event& event) override;

 private:
  Filter filter_;
  std::FILE* stream_;
  bool color_;
  std::mutex mutex_;
};

/// Hands each line, without colours, to the daily file writer.
class FileLayer final : public Layer {
 public:
  FileLayer(Filter filter, std::shared_ptr<DailyFileWriter> writer);
  bool enabled(Level level, std::string_view target) const override;
  void event(const Event& event) override;

 private:
  Filter filter_;
  std::shared_ptr<DailyFileWriter> writer_;
};

class LayeredSubscriber final : public Subscriber {
 public:
  explicit LayeredSubscriber(std::vector<std::unique_ptr<Layer>> layers);
  bool enabled(Level level, std::string_view target) const override;
  void event(const Event& event) override;

 private:
  std::vector<std::unique_ptr<Layer>> layers_;
};

}  // namespace platform::log
