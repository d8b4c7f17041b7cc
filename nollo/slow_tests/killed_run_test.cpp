// Indexing runs killed with SIGKILL while they extract, twenty times in a row: the next start
// leaves no temporary folder behind, and the catalogue converges to the rows of a clean run.
//
// Each run is this program started again as a child process (the "child" test below, which
// does nothing unless the parent hands it a folder), with its own data folder and folder for
// temporary files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/chunker/english_text.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/epub.hpp"
#include "platform/testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFolderVariable = "ZORV_KILLED_RUN_FOLDER";

// The child: what start-up does before any command (the sweep), then one indexing command.
TEST(KilledRunChild, IndexesTheFolderItIsGiven) {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "run by KilledRuns only";
  (void)nollo::RESOURCE_PATH.set(fs::path(ZORV_RESOURCE_DIR));
  (void)nollo::text_process::epub::sweep_stale_temp_folders();
  auto executor = nollo::get_dag_executor();
  auto pool = nollo::get_pool();
  ASSERT_TRUE(executor.has_value() && pool.has_value());
  // The embedding stage is not part of this build, so the command reports it; the rows matter.
  (void)nollo::ingest::add_parent_folder(**executor, nollo::models::files::FileRepository(**pool),
                                         folder);
}

// The text's paragraphs (separated by blank lines), each between `open` and `close`.
std::string paragraphs(const std::string& text, const std::string& open, const std::string& close) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find("\n\n", start), text.size());
    out += open + text.substr(start, end - start) + close;
    start = end + 2;
  }
  return out;
}

std::string xhtml(const std::string& text) {
  return "<?xml version=\"1.0\"?><html><head><title>Book</title></head><body><h1>Part</h1>" +
         paragraphs(text, "<p>", "</p>\n") + "</body></html>";
}

std::string docx(const std::string& text) {
  return "<w:document><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Report"
         "</w:t></w:r></w:p>" +
         paragraphs(text, "<w:p><w:r><w:t>", "</w:t></w:r></w:p>") + "</w:body></w:document>";
}

// Books, reports and notes of distinct text (no chunk repeats across files), a few seconds of
// extraction in all.
void write_documents(const fs::path& folder) {
  fs::create_directories(folder / "notes");
  std::uint32_t seed = 100;
  for (int i = 0; i < 3; ++i) {
    nollo::testing::write_zip(
        folder / ("book" + std::to_string(i) + ".epub"),
        {{"mimetype", "application/epub+zip"},
         {"OEBPS/one.xhtml", xhtml(zorv::bench::english_text(700'000, ++seed))},
         {"OEBPS/two.xhtml", xhtml(zorv::bench::english_text(700'000, ++seed))}});
    nollo::testing::write_zip(
        folder / ("report" + std::to_string(i) + ".docx"),
        {{"word/document.xml", docx(zorv::bench::english_text(400'000, ++seed))}});
  }
  for (int i = 0; i < 4; ++i) {
    nollo::testing::write_file(folder / "notes" / ("n" + std::to_string(i) + ".md"),
                               "# Notes\n\n" + zorv::bench::english_text(300'000, ++seed));
  }
}

// One run as a child process, its standard output read line by line.
class ChildRun {
 public:
  ChildRun(const fs::path& folder, const fs::path& home, const fs::path& tmp) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--gtest_filter=KilledRunChild.*"};
    std::vector<std::string> env = {std::string(kFolderVariable) + "=" + folder.string(),
                                    "XDG_DATA_HOME=" + home.string(), "TMPDIR=" + tmp.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("TMPDIR="))
        env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~ChildRun() {
    if (out_ != nullptr) std::fclose(out_);
  }

  bool started() const { return pid_ > 0 && out_ != nullptr; }

  // Reads the child's output until a line starting with `prefix` (false at its end).
  bool wait_for_line(std::string_view prefix) {
    char line[4096];
    while (std::fgets(line, sizeof(line), out_) != nullptr) {
      if (std::string_view(line).starts_with(prefix)) return true;
    }
    return false;
  }

  // Keeps reading (so that the child never blocks on a full pipe) and returns its status.
  int finish() {
    while (wait_for_line("\x01")) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    return status;
  }

  void kill() { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

// The catalogue's rows without ids and times: files by path, chunks by file and number.
std::vector<std::string> rows_of(const fs::path& home) {
  auto pool = nollo::open_catalogue(home);
  EXPECT_TRUE(pool.has_value()) << pool.error().to_string();
  if (!pool) return {};
  auto connection = pool->acquire();
  EXPECT_TRUE(connection.has_value());
  std::vector<std::string> rows;
  for (const char* sql :
       {"SELECT path || ' ' || to_scan || ' ' || is_folder || ' ' || coalesce(hash, '') AS t "
        "FROM files ORDER BY path",
        "SELECT f.path || ' ' || c.chunk_number || ' ' || c.hash || ' ' || c.status || ' ' || "
        "c.title || ' ' || c.header AS t FROM content c JOIN files f ON f.id = c.source_id "
        "ORDER BY f.path, c.chunk_number, c.hash"}) {
    auto statement = (*connection)->prepare(sql);
    EXPECT_TRUE(statement.has_value());
    if (!statement) continue;
    auto fetched = statement->fetch_all(
        [](const platform::sqlite::Row& row) { return row.get<std::string>("t"); });
    EXPECT_TRUE(fetched.has_value());
    if (fetched) rows.insert(rows.end(), fetched->begin(), fetched->end());
  }
  return rows;
}

std::vector<std::string> left_over_folders(const fs::path& tmp) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("zorv-epub-"))
      out.push_back(entry.path().string());
  }
  return out;
}

TEST(KilledRuns, TwentyKillsLeaveNoTemporaryFolderAndConvergeToACleanRun) {
  platform::testing::TempDir root;
  const fs::path folder = root / "docs";
  write_documents(folder);

  const fs::path clean_home = root / "clean", clean_tmp = root / "clean-tmp";
  fs::create_directories(clean_home);
  fs::create_directories(clean_tmp);
  std::chrono::steady_clock::duration extraction{};
  {
    ChildRun clean(folder, clean_home, clean_tmp);
    ASSERT_TRUE(clean.started());
    ASSERT_TRUE(clean.wait_for_line("Executing node: extract"));
    const auto extraction_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(clean.wait_for_line("Executing node: embed"));
    extraction = std::chrono::steady_clock::now() - extraction_started;
    ASSERT_EQ(clean.finish(), 0);
  }
  const auto clean_rows = rows_of(clean_home);
  ASSERT_GT(clean_rows.size(), 30u);

  const fs::path home = root / "killed", tmp = root / "killed-tmp";
  fs::create_directories(home);
  // What an earlier version left when it was killed while unpacking a book.
  fs::create_directories(tmp / "zorv-epub-Ab12Cd/OEBPS");
  nollo::testing::write_file(tmp / "zorv-epub-Ab12Cd/OEBPS/one.xhtml", "<p>stale</p>");
  const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(tmp / "zorv-epub-Ab12Cd/OEBPS", day_ago);
  fs::last_write_time(tmp / "zorv-epub-Ab12Cd", day_ago);
  // Each kill lands inside the extraction: the kills move through it (what a killed run had
  // finished stays done), and twenty of them add up to about three quarters of a whole one.
  const auto slice = std::chrono::duration_cast<std::chrono::microseconds>(extraction) * 3 / 40;
  std::mt19937 random(20);
  for (int kill = 0; kill < 20; ++kill) {
    ChildRun run(folder, home, tmp);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_line("Executing node: extract")) << "run " << kill;
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, 2 * slice.count())(random)));
    run.kill();
    EXPECT_TRUE(WIFSIGNALED(run.finish())) << "run " << kill << " ended before it was killed";
  }
  {
    // The next start, run to its end.
    ChildRun next(folder, home, tmp);
    ASSERT_TRUE(next.started());
    ASSERT_EQ(next.finish(), 0);
  }
  EXPECT_TRUE(left_over_folders(tmp).empty());
  EXPECT_EQ(rows_of(home), clean_rows);
}

}  // namespace
