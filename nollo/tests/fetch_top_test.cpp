// Question answering over a vector table and catalogue of the test's own and a fake chat
// service: the events and their order, the stored answer, the requests, and the failures.
#include "nollo/rag/fetch_top.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <map>

#include "nollo/llm_calls/answer.hpp"
#include "nollo/llm_calls/rerank.hpp"
#include "nollo/logging.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/recording_window.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "platform/cuid2/cuid2.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"

namespace nollo::rag::fetch_top {
namespace {

using models::chat::Chat;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

// Joined in pairs to make test texts. Entry i uses topics i % 8 and (i * 3) % 8, so i = 3 gives
// "token embed the document number 3". The trailing number keeps texts distinct once the topics
// repeat after eight.
const char* const kTopics[] = {"vector search", "the document", "hello world", "token embed",
                               "cafe resume",   "naive world",  "search the",  "of and to"};

// Fixture with fifteen distinct passages, embedded and stored, plus a fake chat service, a
// recording window and a task pool. Fifteen is more than the ten rows a question cites, so the cut
// to the nearest ten is exercised too.
class FetchTopTest : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    RetrievalTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    std::vector<std::string> texts;
    for (int i = 0; i < 15; ++i) {
      texts.push_back(fmt::format("{} {} number {}", kTopics[i % 8], kTopics[(i * 3) % 8], i));
      ids_.push_back(add_content(texts.back(), 100 + i));
    }
    ::testing::internal::CaptureStdout();
    // The capture is closed before the ASSERT below: an early return with it still open would make
    // the next CaptureStdout abort, since gtest allows one stdout capturer at a time.
    auto vectors = semantic().llm().batch_embed(texts);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(vectors.has_value());
    std::vector<std::int64_t> sources(ids_.size(), 7);
    // The three lists match by index: vector i belongs to the content row ids_[i].
    ASSERT_TRUE(semantic().add_embeddings(ids_, sources, *vectors).has_value());
  }

  // The client callback ignores its argument and returns a reference to client_. Its explicit
  // return type matters, as a plain lambda would deduce a value and hand back a reference to a
  // temporary. It captures `this`, so the fixture has to outlive the tasks that call it.
  Services services() {
    return {pool(), semantic(),
            [this](std::string_view) -> const platform::chat::ChatClient& { return client_; },
            tasks_.get_executor()};
  }

  // Builds a question that opens its own thread: thread_id is its own id and no parent is set.
  // Tests of follow-ups overwrite both fields. It is not stored here, because `answer` does that
  // itself and fails on an id that is already there.
  Chat question(std::string message = "where is the vector search document?") {
    Chat chat;
    chat.id = platform::cuid2::create_id();
    chat.user_id = "user-1";
    chat.thread_id = chat.id;
    chat.message = std::move(message);
    return chat;
  }

  // Runs `answer` and waits for its tasks; returns the result and the printed lines.
  Result<void> ask(const Chat& chat, std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = answer(services(), window_, chat);
    // Joining first means that the captured output and the recorded events include what the tasks
    // did. A joined pool runs no further work, so a test can call `ask` only once.
    tasks_.join();
    (void)::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return result;
  }

  // The ids that retrieval should return, nearest first, worked out by an exhaustive scan of the
  // table instead of by the search under test.
  std::vector<std::int64_t> nearest(const Chat& chat, std::size_t k = 10) {
    return brute_force(table_rows(), question_vector(chat.message), k);
  }

  // The data of an event for `chat`, checking that the event names that question.
  static ordered_json data_of(const std::pair<std::string, ordered_json>& event, const Chat& chat) {
    // An event payload holds exactly two fields, question_id and data. These are EXPECTs because
    // ASSERT can't be used in a function that returns a value; a payload without data yields null,
    // which then fails the caller's comparison.
    EXPECT_EQ(event.second.size(), 2u) << event.second.dump();
    EXPECT_EQ(event.second.value("question_id", ""), chat.id) << event.first;
    return event.second.contains("data") ? event.second["data"] : ordered_json();
  }

  // Keeps the order of the rows, so comparing the result checks the ranking as well as the
  // membership. A row without an integer id throws.
  static std::vector<std::int64_t> ids_of(const ordered_json& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row["id"].get<std::int64_t>());
    return ids;
  }

  // Returns the whole thread that `chat` opened, the question included: one message means that no
  // answer was stored, two mean question and answer. It looks up by chat.id, so it suits only
  // questions that open their own thread.
  std::vector<Chat> answers_to(const Chat& chat) {
    auto messages = Chat::get_chat_messages(pool(), chat.id);
    EXPECT_TRUE(messages.has_value());
    return messages ? *messages : std::vector<Chat>{};
  }

  // Builds the JSON content of a rerank reply: the pair {5, 9.5} becomes
  // {"data":[{"id":5,"score":9.5}],"error":""}. Items stay in the given order, which the reranked
  // result follows.
  std::string scores(const std::vector<std::pair<std::int64_t, double>>& items) {
    ordered_json data = ordered_json::array();
    for (const auto& [id, score] : items) data.push_back({{"id", id}, {"score", score}});
    return ordered_json({{"data", data}, {"error", ""}}).dump();
  }

  std::vector<std::int64_t> ids_;
  // Declaration order matters from here on. client_ is built from service_'s address, so the
  // service comes first. tasks_ is last and is therefore destroyed first; its destructor stops and
  // joins the pool, so no task is left using the window, client or service when they go.
  testing::FakeChatService service_;
  platform::chat::ChatClient client_ = service_.client("gsk_answer-key");
  std::shared_ptr<testing::RecordingWindow> window_ = std::make_shared<testing::RecordingWindow>();
  asio::thread_pool tasks_{2};
};

TEST_F(FetchTopTest, AnswersWithCitationsThenRerankedThenAnswerAndStoresIt) {
  const Chat chat = question();
  const auto expected = nearest(chat);
  ASSERT_EQ(expected.size(), 10u);
  // Reply order, 6.5 dropped, an integer 7 kept, an id never retrieved skipped.
  service_.queue_content(
      scores({{expected[4], 9.5}, {expected[0], 6.5}, {expected[2], 7}, {99999, 10}}));
  // Replies are handed out in queue order and a question makes two requests, so the rerank reply
  // has to be queued before the answer.
  service_.queue_content("It is in the document [" + std::to_string(expected[4]) + "].");
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  std::string printed;
  ASSERT_TRUE(ask(chat, &printed).has_value());

  const auto events = window_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "citations");
  // Citations carry all ten retrieved rows, nearest first, before any reranking.
  EXPECT_EQ(ids_of(data_of(events[0], chat)), expected);
  EXPECT_EQ(data_of(events[0], chat)[0]["text"],
            text(fmt::format("SELECT text AS t FROM content WHERE id = {}", expected[0])));
  EXPECT_EQ(events[1].first, "reranked");
  // Only expected[4] (9.5) and expected[2] (7) remain: 7 is kept while 6.5 is not. The order is
  // that of the model's reply, not of distance.
  EXPECT_EQ(ids_of(data_of(events[1], chat)),
            (std::vector<std::int64_t>{expected[4], expected[2]}));
  EXPECT_EQ(events[2].first, "answer");
  EXPECT_EQ(data_of(events[2], chat),
            "It is in the document [" + std::to_string(expected[4]) + "].");

  const auto stored = answers_to(chat);
  ASSERT_EQ(stored.size(), 2u);  // the question, then its answer
  // Picks the message that isn't the question, so the check doesn't depend on the order in which
  // the two stored messages come back.
  const Chat& reply = stored[1].id == chat.id ? stored[0] : stored[1];
  EXPECT_TRUE(platform::cuid2::is_cuid(reply.id)) << reply.id;
  EXPECT_EQ(reply.user_id, "user-1");
  EXPECT_EQ(reply.parent_message_id, chat.id);
  EXPECT_EQ(reply.thread_id, chat.id);
  EXPECT_EQ(reply.message, data_of(events[2], chat).get<std::string>());
  // The stored answer keeps both lists: the ten retrieved ids in citations, and the two that
  // passed reranking in rank_citations.
  EXPECT_EQ(std::vector<std::int64_t>(reply.citations.begin(), reply.citations.end()), expected);
  EXPECT_EQ(std::vector<std::int64_t>(reply.rank_citations.begin(), reply.rank_citations.end()),
            (std::vector<std::int64_t>{expected[4], expected[2]}));
  EXPECT_EQ(reply.title, std::nullopt);

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Loads the rows in distance order to rebuild both prompts. The rerank prompt holds all ten; the
  // answer prompt holds only rows[4] and rows[2], the kept passages in their reranked order.
  std::vector<models::content::ContentRow> rows;
  for (const auto id : expected)
    rows.push_back(models::content::get_content_by_id(pool(), id).value());
  EXPECT_EQ(requests[0].body["messages"][0]["content"],
            llm_calls::rerank::rerank_prompt(chat.message, llm_calls::rerank::passages_text(rows)));
  EXPECT_EQ(requests[0].body["response_format"]["type"], "json_object");
  EXPECT_EQ(requests[1].body["messages"][0]["content"],
            llm_calls::answer::qa_prompt(chat.message,
                                         llm_calls::rerank::passages_text({rows[4], rows[2]})));
  for (const auto& request : requests) {
    EXPECT_THAT(request.head, HasSubstr("Authorization: Bearer gsk_answer-key\r\n"));
  }
  // The question and the passages only at debug level, under the target of the user's text.
  EXPECT_EQ(printed, "Checking reranking...\nChecking answers...\n");
  // Nothing else may appear under this target: one message each for the question, the rerank
  // response and the passages passed on for the answer.
  const auto texts = log.take_messages(logging::kDocumentTextTarget, platform::log::Level::kDebug);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "question: " + chat.message);
  EXPECT_THAT(texts[1], ::testing::StartsWith("Response: {"));
  EXPECT_THAT(texts[2], ::testing::StartsWith("answers: \n _______ \nid:"));
}

// One pair of model replies and what should be stored for it. An absent reply is sent as a
// completion whose content is null, not as a missing reply.
struct ReplyCase {
  const char* name;
  std::optional<std::string> rerank;  // the rerank reply's content
  std::optional<std::string> answer;  // the answer reply's content
  bool follow_up;
  std::string stored_message;
  bool keeps_rows;
};

// In each case reranking keeps nothing: an empty list, text that isn't JSON, or null content. The
// answer is still requested, and a null answer is stored as the text "None".
const ReplyCase kReplyCases[] = {
    {"NothingKept", R"({"data":[],"error":""})", "nothing to go on", false, "nothing to go on",
     false},
    {"UnreadableRerank", "```{}```", "still answered", false, "still answered", false},
    {"AnswerWithoutContent", R"({"data":[],"error":""})", std::nullopt, false, "None", false},
    {"FollowUpQuestion", std::nullopt, "a follow-up answer", true, "a follow-up answer", false},
};

class FetchTopReplyTest : public FetchTopTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FetchTopReplyTest, StoresWhatTheModelGave) {
  const ReplyCase& c = GetParam();
  Chat chat = question();
  // The opening message is stored directly, without asking it, so the thread holds just that one
  // message before the follow-up. `chat` itself stays unstored, since `answer` inserts it.
  if (c.follow_up) {
    Chat first = question("an opening message");
    ASSERT_TRUE(Chat::create_message(pool(), first).has_value());
    chat.thread_id = first.id;
    chat.parent_message_id = first.id;
  }
  service_.queue_content(c.rerank);
  service_.queue_content(c.answer);
  ASSERT_TRUE(ask(chat).has_value());
  const auto events = window_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(data_of(events[1], chat), ordered_json::array());  // "reranked" with nothing kept
  EXPECT_EQ(data_of(events[2], chat), c.stored_message);
  // The answer joins the question's thread: a follow-up's thread holds the opening message,
  // the follow-up and its answer.
  auto thread = Chat::get_chat_messages(pool(), chat.thread_id);
  ASSERT_TRUE(thread.has_value());
  ASSERT_EQ(thread->size(), c.follow_up ? 3u : 2u);
  // Finds the answer by its parent id, because its place in the returned thread isn't something
  // this test relies on.
  const auto answer =
      std::ranges::find_if(*thread, [&](const Chat& m) { return m.parent_message_id == chat.id; });
  ASSERT_NE(answer, thread->end());
  const Chat& reply = *answer;
  EXPECT_EQ(reply.thread_id, chat.thread_id);
  EXPECT_EQ(reply.parent_message_id, chat.id);
  EXPECT_EQ(reply.message, c.stored_message);
  // With nothing kept the ranked list is empty, yet the ten citations remain, as they were fixed
  // before the model was asked.
  EXPECT_TRUE(reply.rank_citations.empty());
  EXPECT_EQ(reply.citations.size(), 10u);
  // Index 1 is the answer request, after the rerank request at 0. Its passages heading is followed
  // directly by a blank line when no row was kept.
  EXPECT_THAT(service_.requests().at(1).body["messages"][0]["content"].get<std::string>(),
              HasSubstr("\n     Passages: \n\n"));
}

// The generated name becomes part of the test's name, so each case name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FetchTopReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Asking begins by inserting the question, so a duplicate id hits the UNIQUE constraint before any
// event or request is made.
TEST_F(FetchTopTest, AStoredQuestionIdFailsBeforeAnythingIsRetrieved) {
  const Chat chat = question();
  ASSERT_TRUE(Chat::create_message(pool(), chat).has_value());
  auto asked = ask(chat);
  ASSERT_FALSE(asked.has_value());
  EXPECT_THAT(asked.error().to_string(), HasSubstr("UNIQUE"));
  EXPECT_TRUE(window_->events().empty());
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(FetchTopTest, QuestionLongerThanTheContextFailsAndStaysStored) {
  // 601 one-letter words, more than the embedding model's context holds. The question is inserted
  // before it is embedded, so it is still in the thread after the failure.
  std::string long_text = "a";
  for (int i = 0; i < 600; ++i) long_text += " a";
  const Chat chat = question(long_text);
  auto asked = ask(chat);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().to_string(),
            "One of the provided prompts exceeds the size of the context window");
  EXPECT_EQ(answers_to(chat).size(), 1u);
  EXPECT_TRUE(window_->events().empty());
}

TEST_F(FetchTopTest, AFailedFollowUpLeavesItsThreadOpenToTheNextQuestion) {
  Chat opening = question("an opening message");
  ASSERT_TRUE(Chat::create_message(pool(), opening).has_value());
  auto follow_up = [&](std::string message) {
    Chat chat = question(std::move(message));
    chat.thread_id = opening.id;
    chat.parent_message_id = opening.id;
    return chat;
  };
  std::string long_text = "a";
  for (int i = 0; i < 600; ++i) long_text += " a";
  const Chat failed = follow_up(long_text);
  // Both fail before any task is started (ask joins the task pool, so it runs once).
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(answer(services(), window_, failed).has_value());
  // The failed question's id stays taken; the next one, under its own id, is answered.
  EXPECT_FALSE(answer(services(), window_, failed).has_value());
  (void)::testing::internal::GetCapturedStdout();
  const Chat next = follow_up("hello world");
  service_.queue_content(R"({"data":[],"error":""})");
  service_.queue_content("an answer");
  ASSERT_TRUE(ask(next).has_value());
  const auto events = window_->events();
  // Three events in all, so neither failed attempt sent one.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) EXPECT_EQ(event.second.value("question_id", ""), next.id);
  auto thread = Chat::get_chat_messages(pool(), opening.id);
  ASSERT_TRUE(thread.has_value());
  ASSERT_EQ(thread->size(), 4u);  // the opening, the failed one, the next and its answer
  EXPECT_TRUE(std::ranges::any_of(*thread, [&](const Chat& m) {
    return m.parent_message_id == next.id && m.message == "an answer";
  }));
}

TEST_F(FetchTopTest, AQuestionWhoseVectorIsZeroFailsBeforeTheSearch) {
  // A model whose last layer norm is all zero pools every text to the zero vector.
  auto model = gguf_model::generate_bert(testing::application_model_config());
  // Layer normalisation scales by the weight and adds the bias, so zeroing both makes each output
  // 0 whatever the text. Zeroing only the weight would leave the bias as a constant, non-zero
  // vector.
  for (const char* name : {"blk.0.layer_output_norm.weight", "blk.0.layer_output_norm.bias"}) {
    auto* tensor = model.find_tensor(name);
    ASSERT_NE(tensor, nullptr) << name;
    // A tensor has both a float and a 16-bit buffer; clearing both makes the written file zero
    // whichever one is used. The bit pattern 0 is also 0.0 in half precision.
    std::fill(tensor->values.begin(), tensor->values.end(), 0.0f);
    std::fill(tensor->half.begin(), tensor->half.end(), std::uint16_t{0});
  }
  platform::testing::TempDir zero_resources;
  const auto folder = zero_resources.path() / semantic::llamacpp::kModelFolder;
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(model.write(folder / semantic::llamacpp::kModelFile).has_value());
  // Releases the store opened by SetUp before the same location is opened again with the zeroed
  // model. The table keeps the passages' normal vectors, so only the question's own vector is
  // zero.
  semantic_.reset();
  auto opened =
      semantic::semantic::Semantic::initialize(location(), "vectordb", zero_resources.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  semantic_.emplace(std::move(*opened));

  auto asked = ask(question());
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().to_string(), "The question's embedding is the zero vector");
  EXPECT_TRUE(window_->events().empty());
}

TEST_F(FetchTopTest, FailingToSendCitationsFailsTheCommand) {
  // A window that accepts no events, so the very first one, citations, fails. It is sent before
  // the task is started, which is why the caller gets the error and the chat service sees no
  // request.
  window_ = std::make_shared<testing::RecordingWindow>(0);
  auto asked = ask(question());
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().to_string(), "Failed to emit citations: window main is closed");
  EXPECT_TRUE(service_.requests().empty());  // no task started
}

TEST_F(FetchTopTest, AVectorRowWithoutItsContentRowFailsTheCommand) {
  // Removes the texts but leaves the vectors, so the search still finds ids that no longer have a
  // row. The command fails as a whole instead of citing fewer passages.
  exec("DELETE FROM content");
  auto asked = ask(question());
  ASSERT_FALSE(asked.has_value());
  EXPECT_THAT(asked.error().to_string(), HasSubstr("no row returned"));
  EXPECT_TRUE(window_->events().empty());
}

TEST_F(FetchTopTest, TaskFailuresAreLoggedAndSentAsAnswerFailed) {
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  // Only one failing reply is queued, for the rerank request. A second request would get the
  // default 200 reply and lead on to further events, so ending at answer_failed also shows that
  // the call isn't retried.
  service_.queue(platform::http::testing::Reply::with(
      500, R"({"error":{"message":"the model is overloaded"}})"));
  const Chat chat = question();
  ASSERT_TRUE(ask(chat).has_value());  // the command itself succeeds
  const auto events = window_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "citations");
  EXPECT_EQ(events[1].first, "answer_failed");
  EXPECT_EQ(data_of(events[1], chat), "the model is overloaded");
  // Only the question is stored; a failed task adds no answer message.
  EXPECT_EQ(answers_to(chat).size(), 1u);
  EXPECT_THAT(log.take_messages("Answering task failed"),
              ::testing::ElementsAre("Answering task failed: the model is overloaded"));
}

TEST_F(FetchTopTest, EveryEventNamesItsOwnQuestion) {
  const Chat first = question("where is the vector search document?");
  const Chat second = question("hello world");
  // Two identical pairs of replies, handed out in arrival order whichever question asks. One
  // question may thus get "an answer" as its rerank reply; that isn't JSON, so nothing is kept and
  // the same events follow. This is why only event names are compared below.
  for (int i = 0; i < 2; ++i) {
    service_.queue_content(R"({"data":[],"error":""})");
    service_.queue_content("an answer");
  }
  // Both asked before either task ends: their events interleave in any order.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool asked = answer(services(), window_, first).has_value() &&
                     answer(services(), window_, second).has_value();
  // Both captures are closed before the ASSERT, and the events are read only once the tasks have
  // ended.
  tasks_.join();
  (void)::testing::internal::GetCapturedStderr();
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(asked);
  // Grouping by question_id removes the interleaving between the questions but keeps the order
  // within each, which has to be citations, reranked, answer.
  std::map<std::string, std::vector<std::string>> by_question;
  for (const auto& [name, payload] : window_->events()) {
    by_question[payload.value("question_id", "")].push_back(name);
  }
  const std::vector<std::string> each = {"citations", "reranked", "answer"};
  EXPECT_EQ(by_question.size(), 2u);
  EXPECT_EQ(by_question[first.id], each);
  EXPECT_EQ(by_question[second.id], each);
}

TEST_F(FetchTopTest, TheModelComesFromItsSettingWhenTheQuestionIsAsked) {
  // client_ was built with the fixture, before this variable is set, so both requests can carry
  // this model only if it is read when the question is asked.
  platform::testing::ScopedEnv model(std::string(kGroqModelVariable), "llama-3.3-70b-versatile");
  service_.queue_content(R"({"data":[],"error":""})");
  service_.queue_content("an answer");
  ASSERT_TRUE(ask(question()).has_value());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.body["model"], "llama-3.3-70b-versatile");
}

TEST_F(FetchTopTest, FetchTopRagReturnsTheRowsAndLogsItsAnswerOnly) {
  const Chat chat = question();
  const auto expected = nearest(chat);
  ASSERT_EQ(expected.size(), 10u);
  service_.queue_content(scores({{expected[1], 8}}));
  service_.queue_content("printed answer");
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Returns the retrieved rows while the answering runs as a task, so the pool is joined before
  // the log and the requests are checked.
  auto rows = fetch_top_rag(services(), chat.message);
  tasks_.join();
  (void)::testing::internal::GetCapturedStderr();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  std::vector<std::int64_t> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(printed.find("printed answer"), std::string::npos) << printed;
  const auto texts = log.take_messages(logging::kDocumentTextTarget, platform::log::Level::kDebug);
  EXPECT_THAT(texts, ::testing::Contains("answer: printed answer"));
  EXPECT_THAT(texts, ::testing::Not(::testing::Contains(::testing::StartsWith("question: "))));
  // This entry point takes only the text of a question: it leaves the chat table empty, though it
  // still makes both the rerank and the answer request.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM chat"), 0);
  EXPECT_EQ(service_.requests().size(), 2u);
}

// Files that hold the same text each keep a copy of it (with its own vector): of identical
// texts among the nearest only the nearest counts, and the ten are filled with the next ones.
struct CopiesCase {
  const char* name;
  int texts;   // distinct texts
  int copies;  // rows of each
  // Number of passages to expect: the smaller of `texts` and ten, however many copies there are.
  std::size_t cited;
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const CopiesCase& c, std::ostream* os) { *os << c.name; }

// Derives from the plain retrieval fixture, not from FetchTopTest, whose fifteen passages would
// mix with the rows that each case adds.
class DistinctPassages : public testing::RetrievalTest,
                         public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(DistinctPassages, AreTheNearestOfEachTextInOrder) {
  const CopiesCase& c = GetParam();
  std::vector<std::string> texts;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> sources;
  for (int copy = 0; copy < c.copies; ++copy) {
    for (int i = 0; i < c.texts; ++i) {
      // The text depends on i alone, so it is the same in each copy and distinct within one. For i
      // = 3 it is "token embed of and to number 3", from topics 3 and 15 % 8 = 7.
      texts.push_back(fmt::format("{} {} number {}", kTopics[i % 8], kTopics[(i * 5) % 8], i));
      ids.push_back(add_content(texts.back(), 100 + copy));  // one source per copy of the folder
      sources.push_back(100 + copy);
    }
  }
  ::testing::internal::CaptureStdout();
  auto vectors = semantic().llm().batch_embed(texts);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(vectors.has_value());
  ASSERT_TRUE(semantic().add_embeddings(ids, sources, *vectors).has_value());

  // No reply is queued, so both requests get the default answer; only the rows and the first
  // request matter here. service and client are declared before the pool, so they outlive its
  // tasks.
  testing::FakeChatService service;
  const platform::chat::ChatClient client = service.client();
  asio::thread_pool tasks(1);
  const Services services{
      pool(), semantic(),
      [&](std::string_view) -> const platform::chat::ChatClient& { return client; },
      tasks.get_executor()};
  const std::string question = "where is the vector search document?";
  ::testing::internal::CaptureStdout();
  auto rows = fetch_top_rag(services, question);
  tasks.join();
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();

  // The expected passages: every row by distance, each text at its first place.
  std::vector<std::string> expected;
  // Asks for all rows, ids.size() of them, so that dropping repeated texts can't leave too few:
  // with three copies of twelve texts, the nearest ten rows could hold as few as four texts.
  for (const std::int64_t id : brute_force(table_rows(), question_vector(question), ids.size())) {
    const std::string t = text(fmt::format("SELECT text AS t FROM content WHERE id = {}", id));
    if (std::ranges::find(expected, t) == expected.end()) expected.push_back(t);
  }
  // The minimum keeps resize from padding with empty strings when there are fewer distinct texts
  // than expected.
  expected.resize(std::min(expected.size(), c.cited));
  std::vector<std::string> cited;
  for (const auto& row : *rows) cited.push_back(row.text);
  // Compares texts, not ids, so the check doesn't depend on which of several identical rows was
  // returned.
  EXPECT_EQ(cited, expected);
  // The service is sent the same passages, each once.
  const auto requests = service.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].body["messages"][0]["content"],
            llm_calls::rerank::rerank_prompt(question, llm_calls::rerank::passages_text(*rows)));
}

// The cases store 15, 30, 36 and 24 rows. In the last, even the whole table holds only three
// texts, so the search for more has to end there with three.
INSTANTIATE_TEST_SUITE_P(
    Copies, DistinctPassages,
    ::testing::Values(CopiesCase{"OneCopy", 15, 1, 10},
                      // A folder and its copy: the first twenty rows hold ten texts.
                      CopiesCase{"TwoFolders", 15, 2, 10},
                      // Twenty rows hold seven texts: the table is asked for forty.
                      CopiesCase{"ThreeFolders", 12, 3, 10},
                      // Fewer distinct texts than ten: each of them once.
                      CopiesCase{"FewTextsInManyFolders", 3, 8, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollo::rag::fetch_top
