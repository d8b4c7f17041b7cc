#include "platform/shell/file_dialog.hpp"

#include <memory>

namespace platform::shell {
namespace {

struct Pending {
  std::function<void(std::vector<std::string>)> done;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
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

void on_response(GtkDialog* dialog, gint response, gpointer) {
  auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(dialog), kPendingKey));
  if (pending == nullptr || !pending->done) return;
  auto done = std::move(pending->done);
  pending->done = nullptr;
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(std::move(paths));
}

}  // namespace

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
  return options;
}

GtkWidget* show_file_dialog(GtkWindow* parent, const DialogOptions& options,
                            std::function<void(std::vector<std::string>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !options.title.empty() ? options.title.c_str()
                      : options.directory    ? "Choose a folder"
                                             : "Choose a file";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // The dialog owns the callback: a dialog destroyed without an answer (its window closed)
  // releases it unanswered.
  g_object_set_data_full(G_OBJECT(dialog), kPendingKey, new Pending{std::move(done)},
                         [](gpointer p) { delete static_cast<Pending*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_widget_show(dialog);
  return dialog;
}

nlohmann::ordered_json dialog_result_json(const DialogOptions& options,
                                          const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  if (options.multiple) return paths;
  return paths.front();
}

}  // namespace platform::shell
