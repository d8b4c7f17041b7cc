// Reranking and answer generation against a fake chat-completion service: the prompts and the
// passage layout byte for byte, the request fields, the strict reply reader and the selection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/llm_calls/answer.hpp"
#include "nollo/llm_calls/rerank.hpp"
#include "nollo/logging.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"

namespace nollo::llm_calls {
namespace {

using models::content::ContentRow;
using rerank::DataItem;
using ::testing::HasSubstr;

// Puts a line end between entries and none after the last. An entry "" therefore yields a blank
// line, and a final entry of spaces makes the text end in those spaces.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Sets only the id and the text; the other members keep their defaults, so rows made here differ
// in these two alone.
ContentRow row(std::int64_t id, std::string text) {
  ContentRow r;
  r.id = id;
  r.text = std::move(text);
  return r;
}

// Each passage opens with its own line end and rule, so passages are simply strung together with
// nothing after the last. The text goes in as it is: the line break in "beta\ngamma" is neither
// escaped nor indented.
TEST(Passages, LayoutIsExact) {
  EXPECT_EQ(rerank::passages_text({}), "");
  EXPECT_EQ(rerank::passages_text({row(3, "alpha"), row(12, "beta\ngamma")}),
            "\n _______ \nid:3 \n text:alpha\n _______ \nid:12 \n text:beta\ngamma");
}

// Blanks at line ends and the indentation are part of the comparison, so an editor that strips
// trailing blanks breaks this test. Any change of the prompt's wording has to be made here as
// well.
TEST(Prompts, RerankPromptIsExact) {
  const std::string expected = join_lines({
      " ",
      "     You are provided with a query and the following are passages of text with an id. ",
      "     Your goal is to evaluate if these passages can answer the provided question directly. ",
      "     You can respond in JSON format with the keys as the IDs and values as a score between "
      "0 and 10. 0 indicates a total irrelevance to the question.",
      "     And a higher score meaning the passage is more relevant in the context of answering "
      "the question. ",
      "     Note that the passage should directly help answer the question, not reference "
      "something else that might be relevant. ",
      "     Your chosen passages will be given to an intern to formulate an answer for the CEO. "
      "The intern will be killed if they are unable to formulate an answer based on your "
      "evaluations.",
      "     Do not make any assumptions on your own and you have no prior knowledge to add. Your "
      "only goal is to review the question and rank the passages.",
      "     Be ruthless in your reviewing process.",
      "",
      "     Question: why?",
      "     Passages: \n _______ \nid:1 \n text:x",
      "",
      "     Your response must be valid JSON that must be formatted for an API backend recipient.",
      "",
      "     Output format is JSON only, no markdown permitted (no ```)",
      "     ",
      "     Expected JSON format:",
      R"(     {"data": [{"id": 12, "score": 4.5}],"error": ""} )",
      "",
      "     id is an integer and score is a float between 0 and 10.",
      "     ",
  });
  // The passages are given already laid out. Their leading line end is what puts the first rule on
  // a line below "Passages: ".
  EXPECT_EQ(rerank::rerank_prompt("why?", "\n _______ \nid:1 \n text:x"), expected);
}

// With no passages the label line still ends in its blank and is followed by the usual empty line;
// the prompt is not shortened.
TEST(Prompts, AnswerPromptIsExactAndKeepsAnEmptyPassagesLine) {
  const std::string expected = join_lines({
      " ",
      "     You are provided with a query and some passages of text that may potentially answer "
      "the provided question. ",
      "     First understand the context of the query. Evaluate each passage for potential "
      "relevance to the query. Pick information that may help and formualte your answer",
      "     You goal is to use the passages and answer the question only based on the provided "
      "passages. Do not make assumptions on your own and you have no prior knowledge to add.",
      "     ",
      "",
      "     Question: what is it?",
      "     Passages: ",
      "",
      "     Respond in neatly formatted markdown. Do your best work. reference the answering text "
      "with the id like so[22]. In this case denoting the answer was got my passage of id 22",
      "     ",
  });
  EXPECT_EQ(answer::qa_prompt("what is it?", ""), expected);
}

// `error` decides how a case is read: when it is null the reply must parse into `items`, otherwise
// `items` is left empty and is not looked at.
struct ReaderCase {
  const char* name;
  const char* reply;
  std::vector<DataItem> items;  // when readable
  const char* error = nullptr;  // a part of the description when unreadable
};

// Two layouts are readable: an object with `data` and `error`, and an object keyed by id. In the
// second, a key such as "note" or "4.0", or a quoted score, spoils the whole reply, which is then
// reported as lacking `data`. The id 9007199254740993 is 2^53 + 1, which a double cannot hold, so
// the case fails if ids pass through floating point. Scores may be written as integers (3 reads as
// 3.0), but an id of 12.0 is refused.
const ReaderCase kReaderCases[] = {
    {"Scores",
     R"({"data":[{"id":4,"score":7.5},{"id":2,"score":3}],"error":""})",
     {{4, 7.5}, {2, 3.0}}},
    {"EmptyData", R"({"data": [], "error": ""})", {}},
    {"OtherMembersIgnored",
     R"( {"note":{"a":[1,{"b":null}]},"data":[{"id":1,"why":[true],"score":9}],"error":"x"} )",
     {{1, 9.0}}},
    {"RepeatedUnknownMemberIgnored", R"({"n":1,"n":2,"data":[],"error":""})", {}},
    {"KeyedByIdAsThePromptInvites", R"({"4": 8.5, "2": 1})", {{4, 8.5}, {2, 1.0}}},
    {"KeyedNegativeAndLargeIds",
     R"( {"-3": 7, "9007199254740993": 9.5} )",
     {{-3, 7.0}, {9007199254740993, 9.5}}},
    {"KeyedWithAKeyThatIsNoId", R"({"4": 8.5, "note": 1})", {}, "missing field `data`"},
    {"KeyedWithAQuotedScore", R"({"4": "8.5"})", {}, "missing field `data`"},
    {"KeyedWithAFractionalId", R"({"4.0": 8})", {}, "missing field `data`"},
    {"KeyedWithTrailingText", R"({"4": 8} ok)", {}, "missing field `data`"},
    {"NullError", R"({"data":[],"error":null})", {}, "invalid type: null, expected a string"},
    {"MissingError", R"({"data":[]})", {}, "missing field `error`"},
    {"QuotedId",
     R"({"data":[{"id":"4","score":8}],"error":""})",
     {},
     "invalid type: string, expected i64"},
    {"FractionalId",
     R"({"data":[{"id":12.0,"score":8}],"error":""})",
     {},
     "invalid type: floating point `12.0`, expected i64"},
    {"MissingScore", R"({"data":[{"id":1}],"error":""})", {}, "missing field `score`"},
    {"RepeatedId",
     R"({"data":[{"id":1,"id":2,"score":8}],"error":""})",
     {},
     "duplicate field `id`"},
    {"RepeatedData", R"({"data":[],"data":[],"error":""})", {}, "duplicate field `data`"},
    {"StringScore",
     R"({"data":[{"id":1,"score":"8"}],"error":""})",
     {},
     "invalid type: string, expected f64"},
    {"DataNotAnArray", R"({"data":{},"error":""})", {}, "invalid type: map, expected a sequence"},
    {"ItemNotAnObject",
     R"({"data":[3],"error":""})",
     {},
     "invalid type: integer `3`, expected struct DataItem"},
    {"TrailingText", R"({"data":[],"error":""} ok)", {}, "line 1 column"},
    {"MarkdownFence", "```json\n{\"data\":[],\"error\":\"\"}\n```", {}, "line 1 column"},
    {"NotAnObject",
     R"([{"id":1,"score":9}])",
     {},
     "invalid type: sequence, expected struct Rerank"},
};

class RerankReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RerankReaderTest, ReadsStrictly) {
  const ReaderCase& c = GetParam();
  auto read = rerank::read_rerank(c.reply);
  // A null `error` marks the readable cases, and the parser's message is shown if one of them
  // fails.
  if (c.error == nullptr) {
    ASSERT_TRUE(read.has_value()) << read.error();
    // Order counts in this comparison: the items must come in the order of the reply, here id 4
    // before id 2.
    EXPECT_EQ(read->data, c.items);
  } else {
    ASSERT_FALSE(read.has_value());
    // Only a part is compared; for replies that are not JSON as a whole, that part is just the
    // beginning of the position.
    EXPECT_THAT(read.error(), HasSubstr(c.error));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RerankReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The threshold is 6.5 and is itself excluded: 6.5 is dropped while 6.51 is kept.
TEST(Selection, KeepsScoresAboveTheThresholdInReplyOrder) {
  // Id 2 occurs twice with different texts, to show which of the two rows is taken.
  const std::vector<ContentRow> rows = {row(1, "one"), row(2, "two"), row(3, "three"),
                                        row(2, "second two")};
  // Traced in order: 3 is kept, 1 at 6.5 is dropped, 2 is kept, 99 is dropped despite its 10
  // because no row has that id, 3 is kept again, and 1 at 2 is dropped. Three rows remain.
  const std::vector<DataItem> items = {{3, 9.1}, {1, 6.5}, {2, 7}, {99, 10}, {3, 6.51}, {1, 2}};
  const rerank::Kept kept = rerank::select_kept(items, rows);
  ASSERT_EQ(kept.rows.size(), 3u);
  // Reply order, the first row of a repeated id, an id scored twice kept twice.
  EXPECT_EQ(kept.rows[0], rows[2]);
  // This is "two", not "second two".
  EXPECT_EQ(kept.rows[1], rows[1]);
  EXPECT_EQ(kept.rows[2], rows[2]);
  // The passages repeat the kept rows in the same order and in the layout of passages_text, so a
  // row kept twice is also written twice.
  EXPECT_EQ(kept.passages,
            "\n _______ \nid:3 \n text:three\n _______ \nid:2 \n text:two"
            "\n _______ \nid:3 \n text:three");
  EXPECT_TRUE(rerank::select_kept({}, rows).rows.empty());
}

// Runs the real chat client against a local fake service. Replies are queued before the call and
// handed out in order, one for each request; afterwards the tests inspect the recorded requests
// and provider names.
class ModelCallsTest : public ::testing::Test {
 protected:
  ChatClients clients() {
    // The lambda holds `this`, so it must not outlive the fixture. The spelled-out return type
    // makes it yield `client_` itself; a deduced one would return a copy.
    return [this](std::string_view provider) -> const platform::chat::ChatClient& {
      providers_.emplace_back(provider);
      return client_;
    };
  }
  // Returns what rerank printed and puts the scores into `items`. If the call fails, the test is
  // marked as failed and `items` keeps its former content. The capture ends before the check, so a
  // failure message is not swallowed.
  std::string rerank_printing(std::vector<DataItem>& items, const char* query = "q") {
    ::testing::internal::CaptureStdout();
    auto result =
        rerank::rerank(clients(), query, "\n _______ \nid:1 \n text:x", "groq", "llama3-70b-8192");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    if (result) items = std::move(*result);
    return out;
  }

  // Must come before `client_`, whose initialiser calls it; members are initialised in the order
  // of declaration.
  testing::FakeChatService service_;
  platform::chat::ChatClient client_ = service_.client();
  std::vector<std::string> providers_;
};

TEST_F(ModelCallsTest, RerankSendsOneSystemMessageAsJsonObjectRequest) {
  // The reply has to be queued before the call that will fetch it.
  service_.queue_content(R"({"data":[{"id":1,"score":8}],"error":""})");
  std::vector<DataItem> items;
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  const std::string out = rerank_printing(items, "why?");
  EXPECT_EQ(items, (std::vector<DataItem>{{1, 8.0}}));
  // The reply may quote the passages: only at debug level, under the target of the user's text.
  EXPECT_EQ(out, "");
  const auto logged = log.take_messages(logging::kDocumentTextTarget, platform::log::Level::kDebug);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::StartsWith("Response: {\n"));
  // The provider name is passed on unchanged, and the client is asked for once.
  EXPECT_EQ(providers_, std::vector<std::string>{"groq"});
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/openai/v1/chat/completions");
  // Comparing the whole body also rules out additional fields. The extra pair of braces around the
  // message matters: a list of pairs that start with strings becomes an object, so one more level
  // is needed to make `messages` an array of one object.
  const nlohmann::ordered_json expected = {
      {"model", "llama3-70b-8192"},
      {"messages",
       {{{"role", "system"},
         {"content", rerank::rerank_prompt("why?", "\n _______ \nid:1 \n text:x")}}}},
      {"temperature", 0.6},
      {"response_format", {{"type", "json_object"}}}};
  EXPECT_EQ(requests[0].body, expected);
}

// A reply that arrives but cannot be used is a success with no scores, reported on stdout only.
TEST_F(ModelCallsTest, UnusableRerankRepliesKeepNothing) {
  struct Case {
    std::optional<std::string> content;
    // Null means that neither of the two complaints may be printed: an empty `data` list is a
    // valid answer.
    const char* printed;
  };
  const Case cases[] = {
      {std::nullopt, "Empty content in reranking response for the query\n"},
      {R"({"1": "nine"})", "Error: missing field `data`"},
      {"```json\n{\"data\":[],\"error\":\"\"}\n```", "Error: "},
      {R"({"data":[],"error":""})", nullptr},
  };
  for (const Case& c : cases) {
    service_.queue_content(c.content);
    // Starts with an item so that an empty list afterwards proves the call replaced it.
    std::vector<DataItem> items = {{5, 5}};
    const std::string out = rerank_printing(items);
    EXPECT_TRUE(items.empty());
    if (c.printed != nullptr) {
      EXPECT_THAT(out, HasSubstr(c.printed));
    } else {
      EXPECT_EQ(out.find("Error: "), std::string::npos) << out;
      EXPECT_EQ(out.find("Empty content"), std::string::npos) << out;
    }
  }
  // A successful response without any choice is treated like a choice without content.
  service_.queue(platform::http::testing::Reply::with(200, R"({"choices":[]})"));
  std::vector<DataItem> items;
  EXPECT_THAT(rerank_printing(items), HasSubstr("Empty content in reranking response"));
}

TEST_F(ModelCallsTest, RepliesKeyedByIdAsThePromptAsksAreScored) {
  // The score 2.5 stays in the result, because rerank does no filtering; low scores are dropped
  // later by select_kept.
  service_.queue_content(R"({"1": 9, "7": 2.5})");
  std::vector<DataItem> items;
  const std::string out = rerank_printing(items);
  EXPECT_EQ(items, (std::vector<DataItem>{{1, 9.0}, {7, 2.5}}));
  EXPECT_EQ(out.find("Error: "), std::string::npos) << out;
}

// Only a failed request makes either function return an error, and its text is the service's own
// message without status or prefix.
TEST_F(ModelCallsTest, FailedCallsAreTheOnlyErrors) {
  // The replies are taken in order: the 401 goes to rerank, the 500 to qa.
  service_.queue(
      platform::http::testing::Reply::with(401, R"({"error":{"message":"Invalid API Key"}})"));
  service_.queue(
      platform::http::testing::Reply::with(500, R"({"error":{"message":"upstream failed"}})"));
  auto scored = rerank::rerank(clients(), "q", "", "groq", "m");
  ASSERT_FALSE(scored.has_value());
  EXPECT_EQ(scored.error().to_string(), "Invalid API Key");
  auto answered = answer::qa(clients(), "q", "", "groq", "m");
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().to_string(), "upstream failed");
}

// The four replies cover two choices, a choice without content, an empty content and no choices.
// Missing content becomes the word "None", while an empty string stays empty, so callers can tell
// the two apart.
TEST_F(ModelCallsTest, AnswerIsTheFirstChoiceOrNone) {
  service_.queue(platform::http::testing::Reply::with(
      200, R"({"choices":[{"message":{"content":"first [3]"}},{"message":{"content":"no"}}]})"));
  service_.queue_content(std::nullopt);
  service_.queue_content("");
  service_.queue(platform::http::testing::Reply::with(200, R"({"choices":[]})"));
  ::testing::internal::CaptureStdout();
  std::vector<std::string> answers;
  // One turn for each queued reply; the count has to follow the queue.
  for (int i = 0; i < 4; ++i) {
    auto answered = answer::qa(clients(), "q", "kept", "groq", "llama3-70b-8192");
    ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
    answers.push_back(*answered);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // prints nothing
  EXPECT_EQ(answers, (std::vector<std::string>{"first [3]", "None", "", "None"}));
  const auto body = service_.requests().front().body;
  // Comparing the written text checks field order and number format too. The temperature must
  // appear as 0.2; a float widened to double would be written as 0.20000000298023224. Unlike the
  // rerank request, this one has no `response_format`, since the answer is markdown.
  EXPECT_EQ(body.dump(),
            nlohmann::ordered_json(
                {{"model", "llama3-70b-8192"},
                 {"messages", {{{"role", "system"}, {"content", answer::qa_prompt("q", "kept")}}}},
                 {"temperature", 0.2}})
                .dump());
}

}  // namespace
}  // namespace nollo::llm_calls
