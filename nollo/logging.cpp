/*
 * Assembles the process's logging from the environment and installs it. The settings become two
 * layers, a daily file and the console, and the file's filter is derived from the console's so
 * that document text follows the user's choice. Start-up then stores the writer's guard, installs
 * the subscriber and adds the GLib bridge, stopping at the first step that fails.
 */
#include "nollo/logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dirs/dirs.hpp"
#include "platform/log/layers.hpp"
#include "platform/shell/glib_log_bridge.hpp"

namespace nollo {

OnceCell<platform::log::WriterGuard> LOGGER_GUARD;

namespace logging {

Settings settings_from_environment() {
  Settings settings;
  if (const char* directives = std::getenv("BRASK_LOG")) settings.console_directives = directives;
  const char* no_color = std::getenv("NO_COLOR");
  settings.console_color = no_color == nullptr || *no_color == '\0';
  // Without a log directory the folder stays empty and build_subscriber refuses, so there is no
  // console logging either.
  if (auto dir = platform::dirs::log_dir()) settings.log_folder = *dir / "Zorv";
  return settings;
}

platform::log::Filter console_filter(const std::optional<std::string>& directives) {
  const auto fallback = platform::log::Filter::at_least(platform::log::Level::kError);
  if (!directives) return fallback;
  return platform::log::Filter::parse(*directives, fallback);
}

// The document-text entry is listed even when `text` is empty, because that target also begins
// with "nollo" and the TRACE rule there would otherwise cover it.
platform::log::Filter file_filter(const platform::log::Filter& console) {
  using platform::log::Level;
  // The user's text goes where the user asked for it, at the most verbose level asked.
  std::optional<Level> text;
  // The order runs from less to more verbose so that the last match wins: a console at TRACE ends
  // with kTrace, one at DEBUG with kDebug, and one at ERROR leaves `text` empty.
  for (const Level level : {Level::kDebug, Level::kTrace}) {
    if (console.enabled(level, kDocumentTextTarget)) text = level;
  }
  // Warnings and errors of every target: refusals of other parts (the shell's among them) are
  // worth keeping too.
  return platform::log::Filter({{"nollo", Level::kTrace},
                                {std::string(kDocumentTextTarget), text},
                                {std::string(kSqlTarget), Level::kInfo},
                                {"", Level::kWarn}});
}

std::expected<Subscriber, std::string> build_subscriber(const Settings& settings,
                                                        std::FILE* console) {
  if (!settings.log_folder) return std::unexpected(std::string("no log directory"));
  auto writer = platform::log::DailyFileWriter::open(*settings.log_folder, "app.log");
  if (!writer) return std::unexpected(writer.error().message);
  const platform::log::Filter on_console = console_filter(settings.console_directives);
  std::vector<std::unique_ptr<platform::log::Layer>> layers;
  // The same writer goes to this layer and to the returned guard, so the caller must keep the
  // guard for as long as the file is to be written.
  layers.push_back(std::make_unique<platform::log::FileLayer>(file_filter(on_console), *writer));
  layers.push_back(
      std::make_unique<platform::log::ConsoleLayer>(on_console, console, settings.console_color));
  return Subscriber{std::make_shared<platform::log::LayeredSubscriber>(std::move(layers)),
                    platform::log::WriterGuard(*writer)};
}

}  // namespace logging

bool tracing_subscribe() {
  auto built = logging::build_subscriber(logging::settings_from_environment(), stdout);
  if (!built) return false;
  // A second guard (the cell already filled) is dropped here, which stops its writer.
  (void)LOGGER_GUARD.set(std::move(built->guard));
  // Comes after the guard is stored: a guard left in `built` would stop the writer when this
  // function returns, while the installed layer still sends it events.
  if (!platform::log::install(built->subscriber)) return false;
  return platform::shell::install_glib_log_bridge();
}

}  // namespace nollo
