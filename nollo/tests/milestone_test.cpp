// The first end-to-end answer: a folder of Markdown and DOCX files added through the command
// table is walked, extracted and embedded into "vectordb"; a question then gets its citations,
// its ranked citations and its answer from a fake chat service, and the answer is stored.
// The run happens in a process of its own with every log line on, so that the test can check
// that neither its standard output nor its log file ever holds the stored API key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fstream>
#include <iterator>
#include <set>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/llm_clients.hpp"
#include "nollo/logging.hpp"
#include "nollo/models/chat.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/semantic_service.hpp"
#include "nollo/tests/embedding_model.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/recording_window.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/tests/traced_run.hpp"
#include "platform/cuid2/cuid2.hpp"
#include "platform/log/format.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using nollo::testing::VectorRow;

// The run stores this key and the test that started it searches the output and log for the same
// constant.
const std::string kKey = "gsk_Milestone-Secret-41c9";
// Embedded directly for the expected ids and also sent to both commands, so all three must use the
// same text.
const std::string kQuestion = "how do I search the vector document?";

// Steps are numbered from n * 100, so sections with different n never share a sentence: n = 23
// gives 2300 to 2311.
std::string section(const std::string& heading, int n) {
  std::string text = "## " + heading + "\n\n";
  for (int i = 0; i < 12; ++i) {
    text += "The " + heading + " part explains how to search and embed the document, step " +
            std::to_string(n * 100 + i) + ". ";
  }
  return text + "\n\n";
}

// The topic goes into the XML unescaped, so it must hold no markup characters.
std::string docx_paragraphs(const std::string& topic) {
  std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>" + topic + "</w:t></w:r></w:p>";
  for (int i = 0; i < 8; ++i) {
    body += "<w:p><w:r><w:t>The " + topic + " report, paragraph " + std::to_string(i) +
            ", is about the vector of the world and the token of the document.</w:t></w:r></w:p>";
  }
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>" + body +
         "</w:body></w:document>";
}

void write_fixtures(const fs::path& docs) {
  fs::create_directories(docs / "notes");
  const char* const topics[] = {"install", "search", "hello", "naive", "resume", "cafe"};
  for (int f = 0; f < 3; ++f) {
    std::string text = "# Guide " + std::to_string(f) + "\n\n";
    // Neighbouring guides share topics: guide 0 takes the topics 0 to 3 and guide 2 those from 2
    // to 5. The number f * 10 + s still keeps their sentences apart.
    for (int s = 0; s < 4; ++s) text += section(topics[(f + s) % 6], f * 10 + s);
    // The third guide lies in the subfolder, so it is found only if the walk goes down into
    // folders.
    std::ofstream(docs / (f == 2 ? "notes/guide2.md" : "guide" + std::to_string(f) + ".md"))
        << text;
  }
  for (int d = 0; d < 2; ++d) {
    std::string pad(3000, ' ');
    // Steps through the alphabet seven letters at a time (a, h, o, v, c for d = 0); d shifts each
    // letter by one, so the two reports get different padding.
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<char>('a' + (i * 7 + d) % 26);
    nollo::testing::write_zip(
        docs / ("report" + std::to_string(d) + ".docx"),
        {{"word/document.xml", docx_paragraphs(topics[d + 3])}, {"pad.txt", pad}});
  }
}

// Keeps the order of the rows, so comparing two results also compares their ranking.
std::vector<std::int64_t> ids_of(const json& rows) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row["id"].get<std::int64_t>());
  return ids;
}

// The run, started by the test below in a process of its own.
TEST(MilestoneRun, DISABLED_AddAFolderAndAnswerAQuestion) {
  // Comes first so that the steps after it are logged, the storing of the key among them.
  ASSERT_TRUE(nollo::tracing_subscribe());
  platform::testing::TempDir work;
  nollo::testing::FakeChatService fake;
  // Points the chat client at the fake service. It is declared after the service, so the variable
  // is restored before the service goes away.
  platform::testing::ScopedEnv base(std::string(nollo::kGroqApiBaseVariable), fake.base());
  fs::copy(fs::path(ZORV_RESOURCE_DIR) / "resources", work / "resources",
           fs::copy_options::recursive);
  ASSERT_EQ(nollo::testing::write_application_model(work.path()), "");
  ASSERT_TRUE(nollo::RESOURCE_PATH.set(work.path()));
  // Declared before the dispatcher that uses its executor, so it also outlives it.
  asio::thread_pool tasks(4);
  const nollo::commands::Dispatcher dispatcher(nollo::commands::application_commands(),
                                               tasks.get_executor());
  ASSERT_TRUE(dispatcher.call("set_api_key", {{"apikey", kKey}, {"system", "groq"}}).has_value());

  write_fixtures(work / "docs");
  // The counts below are read without waiting, so the command has to return only when every row is
  // embedded.
  const auto added = dispatcher.call("add_parent_folder", {{"selected", (work / "docs").string()}});
  ASSERT_TRUE(added.has_value()) << added.error();

  // One vector row per content row, every one embedded.
  const auto& pool = *nollo::get_pool().value();
  const auto& semantic = *nollo::get_semantic().value();
  const std::int64_t contents =
      nollo::testing::scalar_sql(pool, "SELECT count(*) AS n FROM content");
  // The search asks for ten rows; with more than ten it has to leave some out.
  ASSERT_GT(contents, 10);
  EXPECT_EQ(nollo::testing::scalar_sql(
                pool, "SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"),
            contents);
  const std::vector<VectorRow> rows = nollo::testing::read_vector_rows(semantic);
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), contents);
  for (const VectorRow& row : rows) {
    // Ties each vector row to the content row with the same id by checking that both name the same
    // source.
    EXPECT_EQ(nollo::testing::scalar_sql(
                  pool, "SELECT source_id AS n FROM content WHERE id = " + std::to_string(row.id)),
              row.source_id);
  }

  ::testing::internal::CaptureStderr();
  const auto query = semantic.llm().embed(kQuestion).value().front();
  (void)::testing::internal::GetCapturedStderr();
  // The expected ids come from comparing the question with every stored vector. The commands must
  // return the same ten in the same order.
  const auto expected = nollo::testing::brute_force(rows, query, 10);
  // Replies are used in the order they are queued: first the ranking, then the answer. The ranking
  // names the hits 3, 0 and 5 with scores 9, 7.5 and 2, so its order differs from that of the
  // search.
  fake.queue_content(json({{"data",
                            {{{"id", expected[3]}, {"score", 9}},
                             {{"id", expected[0]}, {"score", 7.5}},
                             {{"id", expected[5]}, {"score", 2}}}},
                           {"error", ""}})
                         .dump());
  fake.queue_content("Search it like so [" + std::to_string(expected[3]) + "].");

  auto window = std::make_shared<nollo::testing::RecordingWindow>();
  // The question opens its own thread, so one id serves as both message id and thread id, and
  // later finds the question and its reply.
  const std::string id = platform::cuid2::create_id();
  const json chat = {{"id", id},
                     {"user_id", "user-1"},
                     {"thread_id", id},
                     {"message", kQuestion},
                     {"citations", json::array()},
                     {"rank_citations", json::array()}};
  const auto answered = dispatcher.call("answer", {{"chat", chat}}, window);
  ASSERT_TRUE(answered.has_value()) << answered.error();
  const auto at_reply = window->events();
  // The later events may or may not have arrived by now, so only a lower bound can be checked.
  ASSERT_GE(at_reply.size(), 1u);  // "citations" came before the reply
  EXPECT_EQ(at_reply[0].first, "citations");
  EXPECT_EQ(at_reply[0].second["question_id"], id);
  EXPECT_EQ(ids_of(at_reply[0].second["data"]), expected);

  // Ranking, answer and storing go on after the command has returned. Two rows are the question
  // and its reply; the exact event count that follows relies on the events being sent before the
  // reply is stored.
  ASSERT_TRUE(nollo::testing::eventually(
      [&] { return nollo::testing::scalar_sql(pool, "SELECT count(*) AS n FROM chat") == 2; }));
  const auto events = window->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].first, "reranked");
  // The hit with score 2 is dropped, and the others stand with the higher score first.
  EXPECT_EQ(ids_of(events[1].second["data"]),
            (std::vector<std::int64_t>{expected[3], expected[0]}));
  EXPECT_EQ(events[2].first, "answer");
  EXPECT_EQ(events[2].second["question_id"], id);
  EXPECT_EQ(events[2].second["data"], "Search it like so [" + std::to_string(expected[3]) + "].");

  const auto thread = nollo::models::chat::Chat::get_chat_messages(pool, id).value();
  ASSERT_EQ(thread.size(), 2u);
  // Picks the reply by its id, without relying on the order of the two messages.
  const auto& reply = thread[0].id == id ? thread[1] : thread[0];
  EXPECT_EQ(std::vector<std::int64_t>(reply.citations.begin(), reply.citations.end()), expected);
  EXPECT_EQ(std::vector<std::int64_t>(reply.rank_citations.begin(), reply.rank_citations.end()),
            (std::vector<std::int64_t>{expected[3], expected[0]}));
  EXPECT_EQ(reply.parent_message_id, id);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A failure message that showed the request head would itself put the key into the output that
  // is searched afterwards.
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/openai/v1/chat/completions");
    // Compared, never printed.
    EXPECT_TRUE(request.head.find("Authorization: Bearer " + kKey + "\r\n") != std::string::npos);
  }

  // fetch_top_rag: the same rows, no events, its answer on standard output only.
  fake.queue_content(R"({"data":[],"error":""})");
  // The ranking queued before this one is empty, and an answer is still expected.
  fake.queue_content("the fetched answer");
  const auto fetched = dispatcher.call("fetch_top_rag", {{"question", kQuestion}}, window);
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(ids_of(*fetched), expected);
  // Waits for the tasks still running, so the counts below are final and the answer has been
  // printed before the process ends.
  tasks.join();
  EXPECT_EQ(window->events().size(), 3u);
  EXPECT_EQ(nollo::testing::scalar_sql(pool, "SELECT count(*) AS n FROM chat"), 2);
  // Flushed after the join, so the log read by the other process also holds the last lines of the
  // tasks.
  nollo::LOGGER_GUARD.get()->writer()->flush();
}

TEST(Milestone, AFolderIsAnsweredFromWithoutTheKeyEverPrintedOrLogged) {
  platform::testing::TempDir dir;
  // The run is disabled by name, so an ordinary pass over the tests skips it and it takes place
  // only here. Its data folder lies in the temporary directory.
  const auto run = nollo::testing::run_traced("MilestoneRun.*", dir.path(),
                                              {{"XDG_DATA_HOME", (dir / "data").string()}});
  const std::string& printed = run.printed;
  const std::string& errors = run.errors;
  const std::string& log = run.log;
  const int status = run.status;
  // Worked out as a plain bool and asserted before the status, because the next assertion prints
  // the end of the output and would show the key.
  const bool leaked = printed.find(kKey) != std::string::npos ||
                      errors.find(kKey) != std::string::npos || log.find(kKey) != std::string::npos;
  ASSERT_FALSE(leaked) << "the key reached the output or the log";
  // Prints at most the last 20000 characters: an output of 25000 is shown from position 5000, a
  // shorter one in full.
  ASSERT_EQ(status, 0) << printed.substr(printed.size() > 20000 ? printed.size() - 20000 : 0);
  EXPECT_THAT(printed, ::testing::HasSubstr("answer: the fetched answer\n"));
  EXPECT_THAT(printed, ::testing::HasSubstr("Response: {"));
  // Also shows that the log was really written, since a search for the key in an empty log would
  // prove nothing.
  EXPECT_THAT(log, ::testing::HasSubstr("Completed all embeddings"));
}

}  // namespace
