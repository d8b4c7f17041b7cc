#pragma once
// The process-wide log subscriber: the console (standard output, filter from BRASK_LOG, ERROR
// and above when it selects nothing) and the daily log file "app.log.YYYY-MM-DD" in the folder
// "Zorv" of the user's log directory (the application's events from TRACE, the SQL layer's
// from INFO, every other target's from WARN), written by one background thread through a
// bounded queue.
//
// Document text, questions and answers are the user's own: they are logged only at DEBUG under
// kDocumentTextTarget, which neither the console nor the file shows unless BRASK_LOG lets that
// target's DEBUG events through (BRASK_LOG=debug, nollo=debug or nollo::document_text=debug).
//
// Thread-safety: tracing_subscribe once, at start-up; everything else from any thread.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nollo/once_cell.hpp"
#include "platform/log/daily_file_writer.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/log.hpp"
#include "platform/log/print_line.hpp"
#include "platform/text/quote.hpp"

namespace nollo {

/// Keeps the log file's background writer running; filled once by tracing_subscribe.
extern OnceCell<platform::log::WriterGuard> LOGGER_GUARD;

/// Installs the subscriber and the bridge for GLib-based libraries' messages. True when both
/// are installed; false (having written nothing) when the log folder or today's file cannot be
/// created or opened, or a subscriber or bridge is already installed.
bool tracing_subscribe();

/// Prints `line` and a line feed on standard output at once (progress lines beside the log).
using platform::log::print_line;

/// The quoted, escaped form of a text used in log lines and printed lines: double quotes
/// around it, and \" \\ \n \r \t \0 and \u{..} for other control characters.
using platform::text::debug_quoted;

namespace logging {

/// The target prefix of the SQL layer, whose INFO events the log file records.
inline constexpr std::string_view kSqlTarget = "platform::sqlite";

/// The target of events that carry document text, questions or answers (at DEBUG). No other
/// target begins with it, so a directive for it selects these events alone.
inline constexpr std::string_view kDocumentTextTarget = "nollo::document_text";

struct Settings {
  /// The console's directives (BRASK_LOG); empty when unset.
  std::optional<std::string> console_directives;
  bool console_color = true;
  /// The folder of the log files; empty when the system reports no log directory.
  std::optional<std::filesystem::path> log_folder;
};

/// Settings from the environment: BRASK_LOG, NO_COLOR (colours off when set and not empty),
/// and the "Zorv" folder of the log directory.
Settings settings_from_environment();

/// The console filter for `directives`: ERROR and above when they select nothing.
platform::log::Filter console_filter(const std::optional<std::string>& directives);

/// The log file's filter: fixed, but for kDocumentTextTarget, whose events the file records
/// only when `console` lets them through.
platform::log::Filter file_filter(const platform::log::Filter& console);

struct Subscriber {
  std::shared_ptr<platform::log::Subscriber> subscriber;
  platform::log::WriterGuard guard;
};

/// Builds the subscriber without installing it. Errors: no log folder, or the folder or
/// today's file cannot be created or opened.
[[nodiscard]] std::expected<Subscriber, std::string> build_subscriber(const Settings& settings,
                                                                      std::FILE* console);

}  // namespace logging
}  // namespace nollo
