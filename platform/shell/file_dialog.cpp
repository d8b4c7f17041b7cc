/*
 * Shows the native file and folder pickers and translates between them and the bridge's JSON.
 * Options from the page are checked by DialogOptions::from_json, show_file_dialog opens a modal
 * GTK dialog and returns at once, and on_response later hands the chosen paths to the callback;
 * dialog_result_json shapes them for the page. An empty path list means a cancel throughout.
 * scripted_picks can supply the list from a file instead, for automated runs.
 */
#include "platform/shell/file_dialog.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace platform::shell {
namespace {

// Wraps the callback so that it can hang on the dialog as a plain pointer; on_response empties
// `done` when it takes the answer.
struct Pending {
  std::function<void(std::vector<std::string>)> done;
};

// Must run while the dialog still exists, because it reads the selection from the widget.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
    // GTK hands over both the strings and the list: each name is freed once copied, the list nodes
    // after the loop.
    g_free(item->data);
  }
  g_slist_free(files);
  // "Open" in a folder picker with nothing selected picks the folder on display.
  if (paths.empty() &&
      gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    if (gchar* current = gtk_file_chooser_get_current_folder(chooser)) {
      paths.emplace_back(current);
      g_free(current);
    }
  }
  return paths;
}

constexpr const char* kPendingKey = "platform-shell-pending";

// Keeps pattern characters such as "*", "?" and "[" out of the glob built by any_case_pattern.
// Inner dots are allowed: "tar.gz" passes, while ".pdf", "pdf." and an empty text do not.
bool plain_extension(std::string_view extension) {
  if (extension.empty() || extension.front() == '.' || extension.back() == '.') return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (unsigned char c : extension) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '+' && c != '.') return false;
  }
  return true;
}

// One bad extension refuses the whole filter, and from_json then refuses the whole set of options.
// The error texts do not repeat the page's input.
std::expected<FileFilter, std::string> read_filter(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a dialog filter must be an object"));
  FileFilter filter;
  const auto name = value.find("name");
  if (name == value.end() || !name->is_string()) {
    return std::unexpected(std::string("a dialog filter needs a name"));
  }
  filter.name = name->get<std::string>();
  const auto extensions = value.find("extensions");
  if (extensions == value.end() || !extensions->is_array()) {
    return std::unexpected(std::string("a dialog filter needs a list of extensions"));
  }
  for (const auto& extension : *extensions) {
    if (!extension.is_string() || !plain_extension(extension.get_ref<const std::string&>())) {
      return std::unexpected(std::string("a dialog filter's extensions must be plain text"));
    }
    filter.extensions.push_back(extension.get<std::string>());
  }
  return filter;
}

// "*.[pP][dD][fF]": GTK 3 patterns compare case, file names on disk vary.
std::string any_case_pattern(std::string_view extension) {
  // Only letters become a pair in brackets: "mp3" gives "*.[mM][pP]3", and "tar.gz" gives
  // "*.[tT][aA][rR].[gG][zZ]".
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// Runs for each response, including Cancel and closing the dialog's own window; anything but
// Accept leaves the list empty.
void on_response(GtkDialog* dialog, gint response, gpointer) {
  auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(dialog), kPendingKey));
  if (pending == nullptr || !pending->done) return;
  // Moved to a local first, since destroying the dialog can delete the Pending that holds it.
  auto done = std::move(pending->done);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly; a second
  // response then stops at the check above.
  pending->done = nullptr;
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  // The dialog goes before the callback runs, so the callback must not rely on it still being
  // there.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(std::move(paths));
}

}  // namespace

// Absent and null options keep their defaults, and keys not looked up here are ignored. An option
// of the wrong type fails the call: {"multiple": 1} is an error, not true.
std::expected<DialogOptions, std::string> DialogOptions::from_json(
    const nlohmann::ordered_json& args) {
  DialogOptions options;
  if (args.is_null()) return options;
  if (!args.is_object()) return std::unexpected(std::string("dialog options must be an object"));
  for (const char* key : {"directory", "multiple"}) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) continue;
    if (!it->is_boolean())
      return std::unexpected(std::string("dialog option ") + key + " must be a boolean");
    (std::string_view(key) == "directory" ? options.directory : options.multiple) = it->get<bool>();
  }
  if (auto it = args.find("title"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("dialog option title must be text"));
    options.title = it->get<std::string>();
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array())
      return std::unexpected(std::string("dialog option filters must be a list"));
    for (const auto& value : *it) {
      auto filter = read_filter(value);
      if (!filter) return std::unexpected(std::move(filter.error()));
      options.filters.push_back(std::move(*filter));
    }
  }
  return options;
}

// The returned widget belongs to GTK and is destroyed by on_response, so a caller that keeps the
// pointer has to allow for that. `done` is called at most once.
GtkWidget* show_file_dialog(GtkWindow* parent, const DialogOptions& options,
                            std::function<void(std::vector<std::string>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Points into `options` or at a literal; GTK copies the text while building the dialog.
  const char* title = !options.title.empty() ? options.title.c_str()
                      : options.directory    ? "Choose a folder"
                                             : "Choose a file";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  // chosen_paths returns file names, so the picker is limited to files that have a local path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Filters describe file names and are skipped when picking a folder.
  if (!options.directory) add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
  // The dialog owns the callback: a dialog destroyed without an answer (its window closed)
  // releases it unanswered.
  g_object_set_data_full(G_OBJECT(dialog), kPendingKey, new Pending{std::move(done)},
                         [](gpointer p) { delete static_cast<Pending*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_widget_show(dialog);
  return dialog;
}

// No value means the real picker should be shown, while an empty list stands for a user who
// cancelled. The two must not be merged, or a scripted cancel would open a dialog.
std::optional<std::vector<std::string>> scripted_picks(bool automation,
                                                       const std::string& env_name) {
  if (!automation || env_name.empty()) return std::nullopt;
  const char* file = std::getenv(env_name.c_str());
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::vector<std::string> paths;
  std::ifstream in(file);
  // A file that cannot be opened yields no lines and so counts as a cancel. Blank lines are
  // skipped.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  in.close();
  std::error_code ignored;
  // Each file answers one call; unless a new one is written, the next call finds none and reads as
  // a cancel. The error code overload keeps a failed removal from throwing.
  std::filesystem::remove(file, ignored);
  return paths;
}

// The shape follows the option, not the count: with `multiple`, one path still gives a list,
// ["/a"]; without it, the first path is returned as text and any others are dropped.
nlohmann::ordered_json dialog_result_json(const DialogOptions& options,
                                          const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  if (options.multiple) return paths;
  return paths.front();
}

}  // namespace platform::shell
