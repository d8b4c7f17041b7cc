// The user's text stays off the console and out of the log: a folder is added and a question
// asked and answered, in a run of its own with the console filter a user has (BRASK_LOG unset,
// or set to a level that is not debug); then neither the run's standard output nor its log file
// holds a chunk's text, the question or the answer. With the debug level of the text's target
// turned on, both do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fstream>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/llm_clients.hpp"
#include "nollo/logging.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/tests/embedding_model.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/recording_window.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "nollo/tests/traced_run.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "platform/cuid2/cuid2.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Words that appear nowhere but in the user's own text.
constexpr std::string_view kChunkWords = "pelican ledger of quasar marmalade";
constexpr std::string_view kQuestion = "Which umbrella does the almanac name?";
constexpr std::string_view kAnswer = "The almanac names the zanzibar umbrella.";
constexpr std::string_view kOutlineTitle = "Wombat gazetteer";

// A one-page PDF whose outline titles its page: the title reaches the extraction's own lines.
std::string outlined_pdf() {
  using pdfweave::testing::ref;
  pdfweave::testing::PdfWriter w;
  const auto font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string content;
  for (int i = 0; i < 40; ++i) {
    content += fmt::format("BT /F1 10 Tf 50 {} Td (Plain line {} of the guide) Tj ET\n",
                           750 - 15 * i, i);
  }
  const auto stream = w.add_stream("", content);
  const auto pages = w.reserve();
  const auto page = w.reserve();
  const auto outlines = w.reserve();
  const auto item = w.reserve();
  w.put(page, fmt::format("<< /Type /Page /Parent {} /Contents {} /Resources << /Font << /F1 {} "
                          ">> >> >>",
                          ref(pages), ref(stream), ref(font)));
  w.put(pages,
        fmt::format("<< /Type /Pages /Kids [{}] /Count 1 /MediaBox [0 0 612 792] >>", ref(page)));
  w.put(outlines, fmt::format("<< /Type /Outlines /First {0} /Last {0} /Count 1 >>", ref(item)));
  w.put(item, fmt::format("<< /Title ({}) /Parent {} /Dest [{} /XYZ 0 792 0] >>", kOutlineTitle,
                          ref(outlines), ref(page)));
  const auto catalog = w.add(
      fmt::format("<< /Type /Catalog /Pages {} /Outlines {} >>", ref(pages), ref(outlines)));
  return w.build(catalog);
}

// The run, started by the tests below in a process of their own.
TEST(TextPrivacyRun, DISABLED_AddAFolderAndAskAQuestion) {
  ASSERT_TRUE(nollo::tracing_subscribe());
  platform::testing::TempDir work;
  nollo::testing::FakeChatService fake;
  const platform::testing::ScopedEnv base(std::string(nollo::kGroqApiBaseVariable), fake.base());
  fs::copy(fs::path(ZORV_RESOURCE_DIR) / "resources", work / "resources",
           fs::copy_options::recursive);
  ASSERT_EQ(nollo::testing::write_application_model(work.path()), "");
  ASSERT_TRUE(nollo::RESOURCE_PATH.set(work.path()));
  asio::thread_pool tasks(2);
  const nollo::commands::Dispatcher dispatcher(nollo::commands::application_commands(),
                                               tasks.get_executor());
  ASSERT_TRUE(dispatcher.call("set_api_key", {{"apikey", "gsk_privacy"}, {"system", "groq"}}));

  fs::create_directories(work / "docs");
  std::string text = "# Notes\n\n";
  for (int i = 0; i < 80; ++i) text += fmt::format("The {} number {}. ", kChunkWords, i);
  std::ofstream(work / "docs/notes.md") << text << "\n";
  std::ofstream(work / "docs/guide.pdf", std::ios::binary) << outlined_pdf();
  const auto added = dispatcher.call("add_parent_folder", {{"selected", (work / "docs").string()}});
  ASSERT_TRUE(added.has_value()) << added.error();

  fake.queue_content(R"({"data":[],"error":""})");
  fake.queue_content(std::string(kAnswer));
  auto window = std::make_shared<nollo::testing::RecordingWindow>();
  const std::string id = platform::cuid2::create_id();
  const json chat = {{"id", id},
                     {"user_id", ""},
                     {"thread_id", id},
                     {"message", kQuestion},
                     {"citations", json::array()},
                     {"rank_citations", json::array()}};
  const auto answered = dispatcher.call("answer", {{"chat", chat}}, window);
  ASSERT_TRUE(answered.has_value()) << answered.error();
  const auto& pool = *nollo::get_pool().value();
  ASSERT_TRUE(nollo::testing::eventually(
      [&] { return nollo::testing::scalar_sql(pool, "SELECT count(*) AS n FROM chat") == 2; }));
  // What the chat screen asks for next, and the command that answers without a page.
  ASSERT_TRUE(dispatcher.call("fetch_chat_threads", json::object()));
  ASSERT_TRUE(dispatcher.call("fetch_chat_messages", {{"threadId", id}}));
  fake.queue_content(R"({"data":[],"error":""})");
  fake.queue_content(std::string(kAnswer));
  ASSERT_TRUE(dispatcher.call("fetch_top_rag", {{"question", kQuestion}}));
  tasks.join();
  nollo::LOGGER_GUARD.get()->writer()->flush();
}

struct FilterCase {
  const char* name;
  std::optional<std::string> brask_log;
  bool text_shown;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class TextPrivacy : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TextPrivacy, ConsoleAndLogHoldTheUsersTextOnlyAtTheDebugLevelAskedFor) {
  const FilterCase& c = GetParam();
  platform::testing::TempDir dir;
  const auto run = nollo::testing::run_traced(
      "TextPrivacyRun.*", dir.path(), {{"XDG_DATA_HOME", (dir / "data").string()}}, c.brask_log);
  ASSERT_EQ(run.status, 0) << run.printed.substr(
      run.printed.size() > 20000 ? run.printed.size() - 20000 : 0);
  // Both outputs are live.
  EXPECT_THAT(run.printed, ::testing::HasSubstr("Chunk size: "));
  EXPECT_THAT(run.log, ::testing::HasSubstr("Completed all embeddings"));
  for (const std::string_view text : {kChunkWords, kQuestion, kAnswer, kOutlineTitle}) {
    EXPECT_EQ(run.printed.find(text) != std::string::npos, c.text_shown) << text;
    EXPECT_EQ(run.log.find(text) != std::string::npos, c.text_shown) << text;
    EXPECT_EQ(run.errors.find(text), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BraskLog, TextPrivacy,
    ::testing::Values(FilterCase{"Unset", std::nullopt, false}, FilterCase{"Info", "info", false},
                      FilterCase{"TextAtDebug", "nollo::document_text=debug", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
