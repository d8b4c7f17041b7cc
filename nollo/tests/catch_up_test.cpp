// The catch-up after a restart: what an interrupted run left (files still queued, chunks
// without vectors) is taken up once, through the command the page asks when its window is up,
// in the same turn as every other run.
#include "nollo/ingest/catch_up.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "nodrin/tests/test_actions.hpp"
#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/resources.hpp"
#include "nollo/semantic_service.hpp"
#include "nollo/tests/embedding_model.hpp"
#include "nollo/tests/indexing_fixture.hpp"
#include "nollo/tests/once_cells.hpp"
#include "nollo/tests/recording_window.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Builds a heading and 120 numbered sentences, a little over 3,000 characters for "harbour". The
// topic stands in each sentence, so files made for different topics share no sentence.
std::string markdown(const std::string& topic) {
  std::string text = "# " + topic + "\n\n";
  for (int i = 0; i < 120; ++i) text += "The " + topic + " line " + std::to_string(i) + " ends. ";
  return text + "\n";
}

// The process's services in a data folder of the test's own, with the build's resources and a
// generated model; the catalogue is left as a run killed after its extraction leaves it.
class CatchUpCommand : public nollo::testing::ProcessServicesTest {
 protected:
  void SetUp() override {
    // The model is written into this copy, and one test deletes the model folder again, so the
    // build's own resources must not be used in place.
    fs::copy(fs::path(ZORV_RESOURCE_DIR) / "resources", resources_ / "resources",
             fs::copy_options::recursive);
    ASSERT_EQ(nollo::testing::write_application_model(resources_.path()), "");
    // Set before the first command runs: the model is looked up below this path when a catch-up
    // needs it.
    ASSERT_TRUE(nollo::RESOURCE_PATH.set(resources_.path()));
  }

  // docs/{a.md, b.md} extracted but never embedded, and more/c.md walked but never extracted.
  void interrupted_run() {
    // The order of the steps below makes the leftovers. Each folder is walked by itself, and the
    // queue runs between the two walks, so it finds a.md and b.md but not c.md.
    fs::create_directories(dir_ / "docs");
    fs::create_directories(dir_ / "more");
    std::ofstream(dir_ / "docs/a.md") << markdown("harbour");
    std::ofstream(dir_ / "docs/b.md") << markdown("lighthouse");
    std::ofstream(dir_ / "more/c.md") << markdown("glacier");
    const nollo::models::files::FileRepository files(pool());
    ::testing::internal::CaptureStdout();
    ASSERT_OK(nollo::ingest::walk_folder(files, {}, {{"path", nodrin::DataValue(docs())}}));
    const auto extractors =
        nollo::ingest::default_extractors(pool(), nollo::testing::test_splitter_source());
    // Only extraction runs here, with no embedding after it, so the new chunks keep the status
    // InitialWrite.
    ASSERT_OK(nollo::ingest::run_extraction_queue(files, extractors));
    // Walked after the queue has run: c.md stays FileQueued and has no chunks yet.
    ASSERT_OK(nollo::ingest::walk_folder(files, {},
                                         {{"path", nodrin::DataValue((dir_ / "more").string())}}));
    (void)::testing::internal::GetCapturedStdout();
  }

  // Asks as the page does and returns the immediate reply. A catch-up that starts goes on after
  // this returns, so its result has to be awaited through ends().
  nollo::commands::Reply resume() {
    ::testing::internal::CaptureStdout();
    auto reply = dispatcher_.call("resume_indexing", json::object(), window_);
    (void)::testing::internal::GetCapturedStdout();
    return reply;
  }

  // The payloads of the window's resumed-indexing events, in the order they came; other events are
  // passed over.
  std::vector<json> ends() const {
    std::vector<json> out;
    for (const auto& [name, payload] : window_->events()) {
      if (name == nollo::commands::kIndexingResumedEvent) out.push_back(payload);
    }
    return out;
  }

  std::string docs() const { return (dir_ / "docs").string(); }

  platform::testing::TempDir resources_;
  platform::testing::TempDir dir_;
  platform::keychain::MemoryKeychain keychain_;
  asio::thread_pool tasks_{2};
  // Declared after keychain_ and tasks_ because its initializer uses both, and members are built
  // in declaration order.
  nollo::commands::Dispatcher dispatcher_{nollo::commands::application_commands(keychain_),
                                          tasks_.get_executor()};
  // Held by a shared pointer, as the closing event arrives after the call that passed the window
  // has returned.
  std::shared_ptr<nollo::testing::RecordingWindow> window_ =
      std::make_shared<nollo::testing::RecordingWindow>();
};

TEST_F(CatchUpCommand, TakesUpChunksWithoutVectorsAndQueuedFilesOnceAndTellsTheWindow) {
  interrupted_run();
  // Counted before the catch-up is asked for, since embedding changes the status. These are the
  // chunks of a.md and b.md alone.
  const std::int64_t waiting =
      scalar("SELECT count(*) AS n FROM content WHERE status = 'InitialWrite'");
  // With no chunk waiting, the comparisons below would pass without proving anything.
  ASSERT_GT(waiting, 0);
  ASSERT_EQ(scalar("SELECT count(*) AS n FROM files WHERE to_scan = 'FileQueued' AND "
                   "NOT is_folder"),
            1);

  const auto asked = resume();
  ASSERT_TRUE(asked.has_value()) << asked.error();
  // The one file is c.md; rows for folders are not counted. Its chunks do not exist yet, so they
  // are missing from the chunk count too.
  EXPECT_EQ(*asked,
            (json{{"state", "running"}, {"files", 1}, {"chunks", waiting}, {"failure", nullptr}}));
  ASSERT_TRUE(nollo::testing::eventually([&] { return !ends().empty(); }, 120s));
  // The closing event repeats the counts taken at the start, even though c.md's chunks were
  // embedded as well.
  EXPECT_EQ(ends(),
            (std::vector<json>{
                {{"state", "done"}, {"files", 1}, {"chunks", waiting}, {"failure", nullptr}}}));

  // Every chunk has its vector now, the queued file's among them.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE to_scan = 'FileQueued' AND "
                   "NOT is_folder"),
            0);
  // Now includes the chunks made from c.md, hence more than were waiting at first.
  const std::int64_t chunks = scalar("SELECT count(*) AS n FROM content");
  EXPECT_GT(chunks, waiting);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), chunks);
  // The status column only says that a chunk was embedded; reading the stored vectors shows that
  // one exists for each chunk.
  const auto vectors = nollo::testing::read_vector_rows(*nollo::get_semantic().value());
  EXPECT_EQ(static_cast<std::int64_t>(vectors.size()), chunks);

  // Once per process: asked again (a reloaded page), it tells how the catch-up went.
  const auto again = resume();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)["state"], "done");
  // The second request started no new run, so the window still has the single closing event.
  EXPECT_EQ(ends().size(), 1u);
}

TEST_F(CatchUpCommand, WithNothingLeftNothingRunsAndNothingIsTold) {
  const auto asked = resume();
  ASSERT_TRUE(asked.has_value()) << asked.error();
  // Asking on an empty catalogue settles the answer for the rest of the process.
  EXPECT_EQ(*asked, (json{{"state", "none"}, {"files", 0}, {"chunks", 0}, {"failure", nullptr}}));
  // Left over later (by this process's own runs) is not the catch-up's: it never starts now.
  interrupted_run();
  // The same leftovers give "running" in the test above; here the earlier "none" stands.
  EXPECT_EQ((*resume())["state"], "none");
  EXPECT_TRUE(window_->events().empty());
  // interrupted_run() does not embed, so it leaves this cell empty as well.
  EXPECT_EQ(nollo::SEMANTIC.get(), nullptr) << "nothing loaded the model";
}

TEST_F(CatchUpCommand, AFailedCatchUpSaysWhyAndLeavesTheChunksWaiting) {
  interrupted_run();
  // Removed before the request, so that loading the model fails inside the catch-up and not in the
  // fixture.
  fs::remove_all(resources_ / nollo::semantic::llamacpp::kModelFolder);
  const auto asked = resume();
  // The request itself still succeeds; the failure is reported later, in the closing event.
  ASSERT_TRUE(asked.has_value()) << asked.error();
  ASSERT_TRUE(nollo::testing::eventually([&] { return !ends().empty(); }, 120s));
  const json end = ends().front();
  // A failed run also ends as "done". What tells it from a good one is "failure", a text here and
  // null otherwise.
  EXPECT_EQ(end["state"], "done");
  ASSERT_TRUE(end["failure"].is_string());
  EXPECT_THAT(end["failure"].get<std::string>(), ::testing::HasSubstr("Failed to load model"));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), 0);
}

// The catch-up's graph over scripted actions: what runs, in which order, and that a run asked
// for meanwhile waits for its turn.
class CatchUpTurn : public nollo::testing::IndexingTest {
 protected:
  // Shared by the test and the scripted actions. The mutex guards ran and released, and changed is
  // signalled for both: an action has begun, or the test lets extraction go on.
  struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ran;
    bool released = false;
  };

  void SetUp() override {
    IndexingTest::SetUp();
    for (const char* name : {"walk_folder", "extract_content", "embed_content"}) {
      // Each action holds its own pointer to the journal, so the journal lives as long as any
      // action may use it.
      executor_.register_action(std::make_shared<nodrin::testing::ScriptedAction>(
          name, [journal = journal_, name](const nodrin::Node&, const nodrin::ValueMap&,
                                           std::stop_token) {
            std::unique_lock lock(journal->mutex);
            journal->ran.push_back(name);
            journal->changed.notify_all();
            // The catch-up's extraction holds the turn until the test lets it go.
            if (std::string_view(name) == "extract_content") {
              // Waiting gives up the mutex, so ran_once() and release() can take it meanwhile.
              // released is never reset, so the add's later extraction passes straight through.
              journal->changed.wait(lock, [&] { return journal->released; });
            }
            return nodrin::ValueMap{};
          }));
    }
    // The real graph file is loaded, so the order of the steps comes from it and only the actions
    // are scripted.
    ASSERT_OK(executor_.load_yaml_file(
        (fs::path(ZORV_RESOURCE_DIR) / nollo::ingest::kGraphFile).string()));
  }

  // Lets a held extraction finish even when a test ends before its own release().
  void TearDown() override { release(); }

  void release() {
    std::lock_guard lock(journal_->mutex);
    journal_->released = true;
    journal_->changed.notify_all();
  }

  // Waits until at least count actions have begun, then returns a copy of the list. After 60
  // seconds it returns what there is, so a stuck run shows as a failed comparison.
  std::vector<std::string> ran_once(std::size_t count) {
    std::unique_lock lock(journal_->mutex);
    journal_->changed.wait_for(lock, 60s, [&] { return journal_->ran.size() >= count; });
    return journal_->ran;
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  nodrin::DagExecutor executor_{{.retry_pause = 1ms, .stop_grace = 2s}};
  platform::testing::TempDir dir_;
};

TEST_F(CatchUpTurn, RunsTheGraphWithoutItsWalkAndAnAddWaitsForIt) {
  ASSERT_OK_AND_ASSIGN(const nodrin::BuiltGraph graph, nollo::ingest::catch_up_graph(executor_));
  std::vector<std::string> actions;
  for (const nodrin::Node& node : graph.nodes) actions.push_back(node.action);
  EXPECT_THAT(actions, ::testing::ElementsAre("extract_content", "embed_content"));

  ::testing::internal::CaptureStdout();
  nollo::Result<void> caught_up;
  // Needs a thread of its own, as it blocks in extract_content until release().
  std::thread catching_up([&] { caught_up = nollo::ingest::catch_up(executor_, files()); });
  // Makes sure the catch-up has its turn before the add is started; otherwise the add could go
  // first. From here to the joins only EXPECT is used, because returning early would destroy a
  // joinable thread and end the process.
  EXPECT_THAT(ran_once(1), ::testing::ElementsAre("extract_content"));
  nollo::Result<std::optional<std::string>> added;
  std::thread adding(
      [&] { added = nollo::ingest::add_parent_folder(executor_, files(), dir_.path().string()); });
  // Gives the add time to start its walk wrongly; a second entry would then show in the journal.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran_once(1).size(), 1u) << "the add's walk started while the catch-up ran";
  // Must come before the joins, which would otherwise wait for the held extraction.
  release();
  catching_up.join();
  adding.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_OK(caught_up);
  EXPECT_OK(added);
  // The first two entries are the catch-up's and the last three the add's, with nothing
  // interleaved.
  EXPECT_THAT(ran_once(5), ::testing::ElementsAre("extract_content", "embed_content", "walk_folder",
                                                  "extract_content", "embed_content"));
}

}  // namespace
