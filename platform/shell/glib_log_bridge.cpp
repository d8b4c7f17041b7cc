/*
 * Forwards GLib's structured log records to platform::log. The writer collects domain and message
 * from a record's fields, maps the flags to a level, and emits the message if that level is
 * enabled for that domain. An atomic flag lets the writer be registered only once.
 */
#include "platform/shell/glib_log_bridge.hpp"

#include <glib.h>

#include <atomic>
#include <string>

#include "platform/log/log.hpp"

namespace platform::shell {
namespace {

platform::log::Level level_of(GLogLevelFlags flags) {
  using platform::log::Level;
  // Flags are tested by mask, worst level first, because GLib may set other bits, such as the
  // fatal one, beside the level.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::kError;
  if (flags & G_LOG_LEVEL_WARNING) return Level::kWarn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::kInfo;
  return Level::kDebug;
}

std::string field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  // A negative length marks a NUL-terminated string; otherwise exactly that many bytes count, and
  // no NUL need follow.
  if (field.length < 0) return static_cast<const char*>(field.value);
  return std::string(static_cast<const char*>(field.value), static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_subscriber(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                     gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  const platform::log::Level level = level_of(flags);
  if (platform::log::enabled(level, domain)) platform::log::emit(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

std::atomic<bool> g_installed{false};

}  // namespace

bool install_glib_log_bridge() {
  // The exchange lets one of several racing callers through; GLib forbids setting the writer
  // twice.
  if (g_installed.exchange(true)) return false;
  g_log_set_writer_func(write_to_subscriber, nullptr, nullptr);
  return true;
}

}  // namespace platform::shell
