/*
 * Brings the application up in a fixed order and then hands the thread to the window shell.
 * startup_body imports PATH, installs logging, sweeps stale folders and opens the catalogue, and
 * run_shell then creates the shell, which calls setup_hook and passes each command to the
 * dispatcher. Failures leave by two routes: fail_start ends the process at once for the catalogue
 * and the resource directory, while shell errors are returned through main to its caller.
 */
#include "nollo/startup.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/logging.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/version.hpp"
#include "platform/process/login_shell.hpp"
#include "platform/process/os_info.hpp"
#include "platform/process/process.hpp"
#include "ui/front_end_assets.hpp"

#ifndef ZORV_BUILD_RESOURCE_DIR
#define ZORV_BUILD_RESOURCE_DIR ""
#endif

namespace nollo {
namespace {

constexpr std::string_view kTarget = "nollo";
constexpr auto kLoginShellTimeout = std::chrono::seconds(5);

// Writes what the log queue still holds before the process ends.
void flush_log() {
  // Does nothing without a guard or a writer, so exit paths can call it whether or not logging was
  // installed.
  if (const auto* guard = LOGGER_GUARD.get(); guard != nullptr && guard->writer() != nullptr) {
    guard->writer()->flush();
  }
}

// Start-up errors end the process here, with the message on standard error and the log
// written out.
[[noreturn]] void fail_start(const std::string& message) {
  // Pushes out buffered standard output first, so the error message comes after it when both go to
  // the same terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  flush_log();
  platform::process::exit_now(1);
}

void install_logging() {
  // Logging is optional: when it fails, the reason goes to standard error and the start carries
  // on.
  if (tracing_subscribe()) {
    print_line("Tracing initialized successfully.");
    ZORV_INFO(kTarget, "Tracing initialized successfully.");
  } else {
    std::fputs("Failed to initialize tracing.\n", stderr);
    std::fflush(stderr);
  }
}

// Returns only with an error; a run that ends normally leaves through exit_now below.
Result<void> run_shell(StartOptions options) {
  auto app = platform::shell::App::create(shell_config(options));
  if (!app) {
    return std::unexpected(
        Error(app.error().message).context("Error while running the application shell"));
  }
  // The command callback holds this object by reference, so it must live until run returns. It is
  // declared after app and is therefore destroyed before the shell whose executor it was given.
  const commands::Dispatcher dispatcher(commands::application_commands(),
                                        (*app)->runtime().get_executor());
  auto ran = (*app)->run(
      setup_hook, [&dispatcher](platform::shell::Invocation call) { dispatcher(std::move(call)); });
  if (!ran) {
    return std::unexpected(
        Error(ran.error().message).context("Error while running the application shell"));
  }
  // exit_now does not return, so the queued log lines are written out before it.
  flush_log();
  platform::process::exit_now(0);
}

Result<void> startup_body(StartOptions options) {
  // A failure leaves PATH as it was, silently.
  (void)platform::process::import_login_shell_path(platform::process::login_shell("/bin/zsh"),
                                                   kLoginShellTimeout);
  install_logging();
  // Earlier versions unpacked books into temporary folders that a killed run left behind.
  (void)text_process::epub::sweep_stale_temp_folders();
  // The catalogue exists and is migrated before the window opens; a failure ends the process.
  if (auto pool = get_pool(); !pool) fail_start(pool.error().to_string());
  ZORV_INFO(kTarget, "Application initialized successfully.");
  // An unrecognised system gives no line and is not an error.
  if (auto line = platform_line(platform::process::os_description())) {
    ZORV_INFO(kTarget, "{}", *line);
  }
  return run_shell(options);
}

}  // namespace

// Only the automation flag comes from the options; the other settings are the same for every
// start.
platform::shell::ShellConfig shell_config(StartOptions options) {
  platform::shell::ShellConfig config;
  config.product_name = "Zorv";
  config.version = std::string(kAppVersion);
  config.identifier = "com.zorv.app";
  config.description = "Nollo Assistant";
  config.scheme = "zorv";
  config.script_global = "__ZORV__";
  config.assets = ui::front_end_assets();
  config.resource_dir_env = "ZORV_RESOURCE_DIR";
  config.build_resource_dir = ZORV_BUILD_RESOURCE_DIR;
  config.automation = options.automation;
  config.scripted_picks_env = "ZORV_TEST_PICKS";
  config.windows.push_back({.label = "main",
                            .title = "Zorv",
                            .page = "index.html",
                            .width = 1200,
                            .height = 800,
                            .min_width = 1000,
                            .min_height = 700,
                            .file_drop = false});
  return config;
}

std::expected<void, std::string> setup_hook(platform::shell::App& app) {
  auto dir = app.resource_dir();
  if (!dir) fail_start("The application shell reports no resource directory");
  ZORV_INFO(kTarget, "Resource path: {}", debug_quoted(dir->string()));
  // set refuses a second value, so the directory that get_semantic and get_textcleave read cannot
  // change once recorded.
  if (!RESOURCE_PATH.set(*dir)) {
    fail_start("Failed to set resource path: the resource directory is already stored");
  }
  return {};
}

// Matches lower-cased substrings, with "86" choosing the Intel wording: "Linux x86_64" gives
// "Application started: Running on Linux Intel series. x86", and "macOS arm64" gives the Apple
// Silicon line. The system names are tried in the order mac, windows, linux, and the first match
// wins.
std::optional<std::string> platform_line(std::string_view os_description) {
  std::string text(os_description);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool intel = text.find("86") != std::string::npos;
  if (text.find("mac") != std::string::npos) {
    return intel ? "Application started: Running on Intel series."
                 : "Application started: Running on Apple Silicon (M series).";
  }
  if (text.find("windows") != std::string::npos) {
    return intel ? "Application started: Running on Windows Intel series. x86"
                 : "Application started: Running on Windows 11. x64";
  }
  if (text.find("linux") != std::string::npos) {
    return intel ? "Application started: Running on Linux Intel series. x86"
                 : "Application started: Running on Linux 11. x64";
  }
  return std::nullopt;
}

std::string error_report(const Error& error) {
  std::string text = "Error: " + error.message() + "\n";
  std::vector<const Error*> causes;
  // Walks from the outermost cause to the innermost. The pointers refer into error, which outlives
  // this vector.
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    causes.push_back(cause);
  }
  // Without causes the text is the first line alone, with no "Caused by:" heading.
  if (causes.empty()) return text;
  text += "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    // Numbers appear only when there are several causes: a single cause "b" prints as "    b",
    // while "b" caused by "c" prints as "    0: b" and "    1: c".
    text += causes.size() == 1 ? fmt::format("    {}\n", causes[i]->message())
                               : fmt::format("    {}: {}\n", i, causes[i]->message());
  }
  return text;
}

// The commands run on the window shell's own runtime and the catalogue pool keeps its
// connections itself, so start-up builds no runtime of its own.
Result<void> main(StartOptions options) { return startup_body(options); }

}  // namespace nollo
