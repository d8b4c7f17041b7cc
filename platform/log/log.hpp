#pragma once
// The process's logging facade: structured events (level, target, message, fields) emitted inside
// optional spans, delivered to one process-wide subscriber. Until a subscriber is installed every
// event is dropped, and the check costs one atomic load.
//
// Targets are module paths such as "nollo::models::content" or "vrell_io::object_store".
//
// Thread-safety: every function may be called from any thread. Spans are kept per thread: an
// event sees the spans opened on its own thread and not yet closed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform::log {

enum class Level : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

/// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;
};

struct SpanRecord {
  Level level;
  std::string_view target;
  std::string name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  /// The spans enclosing the event on its thread, outermost first.
  std::span<const SpanRecord* const> spans;
  std::chrono::system_clock::time_point time;
};

/// Receives every event that its own filter lets through.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  /// Cheap check made before anything is formatted.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(const Event& event) = 0;
};

/// Installs the process-wide subscriber. Returns false (and keeps the first) when one is installed.
bool install(std::shared_ptr<Subscriber> subscriber);

/// Test support only (production installs once, with install()): puts `subscriber` (null: none)
/// in place of whatever is installed and returns what it replaced, so that a test can restore
/// it. A replaced subscriber is kept alive until exit, since another thread may still be
/// delivering an event to it.
std::shared_ptr<Subscriber> replace_for_testing(std::shared_ptr<Subscriber> subscriber);

/// True when a subscriber is installed and lets (level, target) through.
bool enabled(Level level, std::string_view target);

/// Delivers one event to the subscriber when it is enabled for (level, target).
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields = {});

/// An RAII span: open for the lifetime of the object on the constructing thread. The fields are
/// built (by calling `make_fields`) only when the span is enabled.
class Span {
 public:
  Span(Level level, std::string_view target, std::string name);

  template <typename MakeFields>
    requires std::is_invocable_r_v<std::vector<Field>, MakeFields>
  Span(Level level, std::string_view target, std::string name, MakeFields&& make_fields)
      : Span(level, target, std::move(name), enabled(level, target),
             [&] { return std::forward<MakeFields>(make_fields)(); }) {}

  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  /// Whether the span was enabled (and entered) when it was opened.
  bool active() const { return active_; }

 private:
  template <typename F>
  Span(Level level, std::string_view target, std::string name, bool active, F&& make_fields)
      : active_(active) {
    if (active_) enter(SpanRecord{level, target, std::move(name), make_fields()});
  }
  void enter(SpanRecord record);

  bool active_ = false;
  std::unique_ptr<SpanRecord> record_;
};

}  // namespace platform::log

/// ZORV_LOG(level, target, format, args...): formats only when the event is enabled.
#define ZORV_LOG(level, target, ...)                                          \
  do {                                                                        \
    if (::platform::log::enabled((level), (target))) {                        \
      ::platform::log::emit((level), (target), ::fmt::format(__VA_ARGS__));   \
    }                                                                         \
  } while (0)

#define ZORV_TRACE(target, ...) ZORV_LOG(::platform::log::Level::kTrace, target, __VA_ARGS__)
#define ZORV_DEBUG(target, ...) ZORV_LOG(::platform::log::Level::kDebug, target, __VA_ARGS__)
#define ZORV_INFO(target, ...) ZORV_LOG(::platform::log::Level::kInfo, target, __VA_ARGS__)
#define ZORV_WARN(target, ...) ZORV_LOG(::platform::log::Level::kWarn, target, __VA_ARGS__)
#define ZORV_ERROR(target, ...) ZORV_LOG(::platform::log::Level::kError, target, __VA_ARGS__)
