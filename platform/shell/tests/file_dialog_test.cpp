/*
 * Tests the native file dialog in three parts: reading its options from JSON, showing a real GTK
 * chooser on a virtual display, and answering from a script file under automation. Options are
 * refused with a fixed text or passed on to show_file_dialog(), whose callback receives the chosen
 * paths, and dialog_result_json() shapes those for the page. In the GTK tests pick() shows the
 * dialog, lets the test act as the user, and runs the main loop until the callback has fired.
 */
#include "platform/shell/file_dialog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/testing/virtual_display.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using platform::shell::DialogOptions;

// With an error set, only its text is compared and the remaining fields are ignored. Without one
// they give the parsed options, and the defaults match what an empty object yields.
struct OptionsCase {
  const char* name;
  json args;
  std::optional<std::string> error;
  bool directory = false;
  bool multiple = false;
  std::size_t filters = 0;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class DialogOptionsFromJson : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(DialogOptionsFromJson, ReadsOrRefuses) {
  auto options = DialogOptions::from_json(GetParam().args);
  if (GetParam().error) {
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(), *GetParam().error);
    return;
  }
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->directory, GetParam().directory);
  EXPECT_EQ(options->multiple, GetParam().multiple);
  EXPECT_EQ(options->filters.size(), GetParam().filters);
}

// Null counts as not given, both for the whole argument and for a single option such as
// "directory". An extension may contain a dot inside, as in "tar.gz", but neither a leading dot
// nor a pattern character such as "*". An empty list of extensions is accepted, while a missing
// list is not.
INSTANTIATE_TEST_SUITE_P(
    Options, DialogOptionsFromJson,
    ::testing::Values(
        OptionsCase{"Defaults", json::object(), std::nullopt},
        OptionsCase{"Null", nullptr, std::nullopt},
        OptionsCase{"Folder", {{"directory", true}, {"title", "Pick"}}, std::nullopt, true},
        OptionsCase{
            "Several", {{"multiple", true}, {"directory", nullptr}}, std::nullopt, false, true},
        OptionsCase{"NotAnObject", json::array(), "dialog options must be an object"},
        OptionsCase{"DirectoryNotBoolean",
                    {{"directory", "yes"}},
                    "dialog option directory must be a boolean"},
        OptionsCase{"TitleNotText", {{"title", 3}}, "dialog option title must be text"},
        OptionsCase{"Filters",
                    {{"filters",
                      {{{"name", "Documents"}, {"extensions", {"pdf", "epub", "tar.gz"}}},
                       {{"name", "Any"}, {"extensions", json::array()}}}}},
                    std::nullopt,
                    false,
                    false,
                    2},
        OptionsCase{
            "FiltersNotAList", {{"filters", "pdf"}}, "dialog option filters must be a list"},
        OptionsCase{"FilterWithoutName",
                    {{"filters", {{{"extensions", {"pdf"}}}}}},
                    "a dialog filter needs a name"},
        OptionsCase{"FilterWithoutExtensions",
                    {{"filters", {{{"name", "x"}}}}},
                    "a dialog filter needs a list of extensions"},
        OptionsCase{"FilterPatternCharacters",
                    {{"filters", {{{"name", "x"}, {"extensions", {"*"}}}}}},
                    "a dialog filter's extensions must be plain text"},
        OptionsCase{"FilterLeadingDot",
                    {{"filters", {{{"name", "x"}, {"extensions", {".pdf"}}}}}},
                    "a dialog filter's extensions must be plain text"}),
    [](const auto& info) { return std::string(info.param.name); });

// No paths give null in both modes, so the shape depends on `multiple` only once something was
// picked: a plain string without it, an array with it.
TEST(DialogResultJson, NullListOrPath) {
  DialogOptions single;
  DialogOptions several;
  several.multiple = true;
  EXPECT_EQ(platform::shell::dialog_result_json(single, {}), nullptr);
  EXPECT_EQ(platform::shell::dialog_result_json(several, {}), nullptr);
  EXPECT_EQ(platform::shell::dialog_result_json(single, {"/a"}), "/a");
  EXPECT_EQ(platform::shell::dialog_result_json(several, {"/a", "/b"}), (json{"/a", "/b"}));
}

class FileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = platform::shell::testing::VirtualDisplay::shared();
    // The display has to exist before GTK is initialised, because that is when GTK connects to it.
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(display.has_value()) << display.error();
    // Unlike gtk_init(), this returns false when no display can be opened instead of ending the
    // process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  // Shows the dialog, lets `answer` act on it once it is up, and returns what `done` received.
  std::optional<std::vector<std::string>> pick(const DialogOptions& options,
                                               std::function<void(GtkFileChooser*)> answer) {
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Stays empty until the callback runs, which sets a dialog that never answered apart from one
    // that answered with no paths.
    std::optional<std::vector<std::string>> picked;
    GtkWidget* dialog = platform::shell::show_file_dialog(
        GTK_WINDOW(parent), options, [&](std::vector<std::string> paths) { picked = paths; });
    // Runs before the loop below, so an `answer` that needs GTK to make progress must iterate the
    // main context itself.
    answer(GTK_FILE_CHOOSER(dialog));
    // The iterations do not block and their number is bounded, so a missing reply ends in an empty
    // result rather than a hang.
    for (int i = 0; i < 2000 && !picked; ++i) g_main_context_iteration(nullptr, FALSE);
    // The callback refers to the local `picked`, so the window is destroyed before that goes out
    // of scope.
    gtk_widget_destroy(parent);
    return picked;
  }

  platform::testing::TempDir dir_;
};

TEST_F(FileDialog, FolderPickerReturnsTheChosenFolder) {
  DialogOptions options;
  options.directory = true;
  auto picked = pick(options, [&](GtkFileChooser* chooser) {
    gtk_file_chooser_set_current_folder(chooser, dir_.path().c_str());
    // The chooser changes folder asynchronously.
    for (int i = 0; i < 2000; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      // Returns a newly allocated string, or null while no folder is known. It is therefore
      // checked, compared and then freed in every round.
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      const bool there = current != nullptr && dir_.path() == current;
      g_free(current);
      if (there) break;
    }
    // Accepting before the folder change has come through could return a different folder, hence
    // the wait above.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  });
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, (std::vector<std::string>{dir_.path().string()}));
}

TEST_F(FileDialog, FiltersMatchTheirExtensionsInAnyCase) {
  DialogOptions options;
  options.filters = {{"Documents", {"pdf"}}, {"Text", {"md", "txt"}}};
  auto picked = pick(options, [](GtkFileChooser* chooser) {
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    // Inside the lambda, ASSERT returns from the lambda only. The dialog then gets no response,
    // and the has_value() check after pick() fails as well.
    ASSERT_EQ(g_slist_length(filters), 2u);
    auto* documents = GTK_FILE_FILTER(filters->data);
    EXPECT_STREQ(gtk_file_filter_get_name(documents), "Documents");
    // The match needs the dot and the end of the name: "d.pdfx" goes on after the extension, and
    // "pdf" has no dot.
    for (const auto& [name, wanted] :
         {std::pair{"a.pdf", true}, std::pair{"B.PDF", true}, std::pair{"c.Pdf", true},
          std::pair{"d.pdfx", false}, std::pair{"pdf", false}}) {
      // `contains` tells GTK which fields are filled in. Only the display name is, so the filter
      // has to decide by the name alone.
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name;
      EXPECT_EQ(gtk_file_filter_filter(documents, &info), wanted) << name;
    }
    // The list belongs to the caller but the filters in it do not, so only the list is freed.
    g_slist_free(filters);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  ASSERT_TRUE(picked.has_value());
}

// Cancelling still calls the callback, with an empty list, unlike the destroyed dialog in the next
// test.
TEST_F(FileDialog, CancelReturnsNothing) {
  auto picked = pick(DialogOptions{}, [](GtkFileChooser* chooser) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  ASSERT_TRUE(picked.has_value());
  EXPECT_TRUE(picked->empty());
}

TEST_F(FileDialog, ClosingTheParentDropsTheCallbackUnanswered) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // After the move into the callback, that closure holds the only strong reference, so `watch`
  // expires just when the closure and any copies of it are destroyed.
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  bool called = false;
  GtkWidget* dialog = platform::shell::show_file_dialog(
      GTK_WINDOW(parent), DialogOptions{},
      [&called, held = std::move(alive)](std::vector<std::string>) { called = true; });
  // The dialog is destroyed without any response, so the callback must be released without being
  // called.
  gtk_widget_destroy(dialog);
  gtk_widget_destroy(parent);
  EXPECT_FALSE(called);
  EXPECT_TRUE(watch.expired()) << "the callback (and a responder it holds) is released";
}

}  // namespace

namespace {

using platform::shell::scripted_picks;

// The scripted picker answers only under automation, only when its variable names a file, and
// each file serves one dialog.
class ScriptedPicks : public ::testing::Test {
 protected:
  static constexpr const char* kVariable = "SHELL_TEST_PICKS_UNDER_TEST";
  // Names the file but does not create it; a test without a call to script() has a variable that
  // points at nothing.
  void SetUp() override { ::setenv(kVariable, file_.string().c_str(), 1); }
  void TearDown() override { ::unsetenv(kVariable); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // picker reads it.
  void script(const std::string& text) const { std::ofstream(file_) << text; }

  platform::testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::filesystem::path file_ = dir_ / "picks";
};

TEST_F(ScriptedPicks, AnswersOnceWithTheListedPaths) {
  script("/home/me/a folder\n\n/home/me/b.pdf\n");
  // The blank line between the two paths is skipped, and the space in the first one is kept.
  EXPECT_EQ(scripted_picks(true, kVariable),
            (std::vector<std::string>{"/home/me/a folder", "/home/me/b.pdf"}));
  EXPECT_FALSE(std::filesystem::exists(file_)) << "one answer per dialog";
  // An empty list means the scripted user cancelled, whereas nullopt, as in the next test, means
  // the script does not apply.
  EXPECT_EQ(scripted_picks(true, kVariable), std::vector<std::string>{})
      << "no script left: the test's user cancels";
}

TEST_F(ScriptedPicks, NeverWithoutAutomationOrVariable) {
  script("/etc/passwd\n");
  // Comes first because the file is still there and its variable set, so the missing automation
  // flag alone explains the refusal.
  EXPECT_EQ(scripted_picks(false, kVariable), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(file_)) << "left alone when not under automation";
  EXPECT_EQ(scripted_picks(true, ""), std::nullopt);
  ::unsetenv(kVariable);
  EXPECT_EQ(scripted_picks(true, kVariable), std::nullopt);
}

// The whole argument has to match, so "--automation=1" is not enough. Every position counts,
// including the first, where the second case puts the flag.
TEST(AutomationRequested, OnlyTheExactFlag) {
  struct Case {
    std::vector<std::string> args;
    bool requested;
  };
  for (const Case& c : {Case{{}, false}, Case{{"--automation"}, true},
                        Case{{"--other", "--automation"}, true}, Case{{"--automation=1"}, false},
                        Case{{"automation"}, false}, Case{{"-automation"}, false}}) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `c`, which outlive the call. The cast is there only to
    // build the mutable char* form of argv.
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    EXPECT_EQ(platform::shell::automation_requested(argv), c.requested)
        << ::testing::PrintToString(c.args);
  }
}

}  // namespace
