#pragma once
// Native file and folder pickers, shown modal over a window.
//
// Thread-safety: main thread only (GTK).

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platform::shell {

/// A choice of the file picker's type menu: files whose extension is one of `extensions`
/// (without the dot, compared without regard to case).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  /// Pick folders instead of files.
  bool directory = false;
  /// Allow several picks; the page then receives a list.
  bool multiple = false;
  std::string title;
  /// File pickers only; the first one is chosen at first. None: every file.
  std::vector<FileFilter> filters;

  /// Reads {"directory": bool, "multiple": bool, "title": text,
  /// "filters": [{"name": text, "extensions": [text]}]}, every key optional.
  /// Errors: a key holds a value of another type, or an extension is empty or holds a
  /// character other than letters, digits, "-", "_", "+" and inner dots.
  [[nodiscard]] static std::expected<DialogOptions, std::string> from_json(
      const nlohmann::ordered_json& args);
};

/// Shows the picker and returns at once; `done` later receives the picked paths (none when the
/// user cancelled). The returned dialog is owned by GTK and destroyed after `done` ran; tests
/// answer it with gtk_dialog_response.
GtkWidget* show_file_dialog(GtkWindow* parent, const DialogOptions& options,
                            std::function<void(std::vector<std::string>)> done);

/// With `automation` on and the environment variable `env_name` naming a file: the paths that
/// file lists (one a line, blank lines skipped; none is a cancel), after which the file is
/// removed, so each scripted answer serves one dialog. Otherwise none: the native picker is
/// shown. This is how end-to-end tests answer pickers (see ShellConfig::scripted_picks_env).
std::optional<std::vector<std::string>> scripted_picks(bool automation,
                                                       const std::string& env_name);

/// The page's view of a result: null when cancelled, a list when `multiple`, else the path.
nlohmann::ordered_json dialog_result_json(const DialogOptions& options,
                                          const std::vector<std::string>& paths);

}  // namespace platform::shell
