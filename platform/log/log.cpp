/*
 * Holds the process-wide subscriber and the per-thread stack of open spans, and joins the two when
 * an event is emitted. Installing takes a mutex, while logging calls read only an atomic pointer,
 * so the owners kept here must outlive any reader of that pointer. Spans push themselves when
 * opened and remove themselves when destroyed.
 */
#include "platform/log/log.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::log {
namespace {

// The subscriber is installed once and lives until exit, so readers may use the raw pointer
// (tests that replace it keep the replaced ones alive, see retired_owners).
std::atomic<Subscriber*> g_subscriber{nullptr};

// Function-local statics are built on first use, so install() also works while globals are still
// being initialised.
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Subscriber>& installed_owner() {
  static std::shared_ptr<Subscriber> owner;
  return owner;
}

std::vector<std::shared_ptr<Subscriber>>& retired_owners() {
  static std::vector<std::shared_ptr<Subscriber>> retired;
  return retired;
}

// Borrowed pointers: each record belongs to its Span, which must take it off this list before
// freeing it.
thread_local std::vector<const SpanRecord*> t_spans;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "UNKNOWN";
}

bool install(std::shared_ptr<Subscriber> subscriber) {
  if (!subscriber) return false;
  std::lock_guard lock(install_mutex());
  if (g_subscriber.load(std::memory_order_acquire) != nullptr) return false;
  installed_owner() = std::move(subscriber);
  // Published only after the owner holds it; the release store pairs with the acquire loads, so a
  // reader that sees the pointer sees a fully built subscriber.
  g_subscriber.store(installed_owner().get(), std::memory_order_release);
  return true;
}

std::shared_ptr<Subscriber> replace_for_testing(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(install_mutex());
  std::shared_ptr<Subscriber> previous = std::exchange(installed_owner(), std::move(subscriber));
  // A null subscriber stores a null pointer here, which turns logging off.
  g_subscriber.store(installed_owner().get(), std::memory_order_release);
  if (previous) retired_owners().push_back(previous);
  return previous;
}

bool enabled(Level level, std::string_view target) {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  return subscriber != nullptr && subscriber->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields) {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  // Checked again because emit() can be called directly, without the enabled() test in the macros.
  if (subscriber == nullptr || !subscriber->enabled(level, target)) return;
  // The event only borrows its text, fields and spans, so a subscriber must copy whatever it keeps
  // after event() returns.
  subscriber->event(Event{level, target, message, fields, t_spans,
                          std::chrono::system_clock::now()});
}

Span::Span(Level level, std::string_view target, std::string name)
    : Span(level, target, std::move(name), enabled(level, target),
           [] { return std::vector<Field>{}; }) {}

void Span::enter(SpanRecord record) {
  // The record lives on the heap so that its address stays fixed while t_spans points to it.
  record_ = std::make_unique<SpanRecord>(std::move(record));
  t_spans.push_back(record_.get());
}

Span::~Span() {
  // Uses the decision made at opening, so replacing the subscriber meanwhile cannot leave a stale
  // pointer on the stack.
  if (!active_) return;
  // Spans close in reverse order of opening on their thread.
  if (!t_spans.empty() && t_spans.back() == record_.get()) {
    t_spans.pop_back();
  } else {
    // Covers spans destroyed out of order, such as heap-allocated ones: removes just this record
    // and leaves the others open.
    std::erase(t_spans, record_.get());
  }
}

}  // namespace platform::log
