/*
 * Has a chat model score passages against a question and picks the ones worth keeping.
 * passages_text lays out the rows with their ids, rerank sends that text and turns the JSON reply
 * into items, and select_kept finds the rows again by id. The ids are the sole link between the
 * steps, so select_kept needs the rows the passages were made from. A failed lookup or call is an
 * error, while an empty or unreadable reply gives an empty list.
 */
#include "nollo/llm_calls/rerank.hpp"

#include <fmt/format.h>

#include "nollo/llm_calls/prompt_internal.hpp"
#include "nollo/logging.hpp"
#include "platform/result/try.hpp"

namespace nollo::llm_calls::rerank {
namespace {

// The 0 to 10 scale is stated here and again in the tail, and select_kept compares scores on it
// with kRelevanceThreshold; a new scale has to change them together.
constexpr std::string_view kPromptHead =
    " \n"
    "     You are provided with a query and the following are passages of text with an id. \n"
    "     Your goal is to evaluate if these passages can answer the provided question directly. \n"
    "     You can respond in JSON format with the keys as the IDs and values as a score between 0 "
    "and 10. 0 indicates a total irrelevance to the question.\n"
    "     And a higher score meaning the passage is more relevant in the context of answering the "
    "question. \n"
    "     Note that the passage should directly help answer the question, not reference something "
    "else that might be relevant. \n"
    "     Your chosen passages will be given to an intern to formulate an answer for the CEO. The "
    "intern will be killed if they are unable to formulate an answer based on your evaluations.\n"
    "     Do not make any assumptions on your own and you have no prior knowledge to add. Your "
    "only goal is to review the question and rank the passages.\n"
    "     Be ruthless in your reviewing process.\n"
    "\n"
    "     Question: ";

// The sample object shows the id and score that select_kept later takes from each item.
constexpr std::string_view kPromptTail =
    "\n"
    "\n"
    "     Your response must be valid JSON that must be formatted for an API backend recipient.\n"
    "\n"
    "     Output format is JSON only, no markdown permitted (no ```)\n"
    "     \n"
    "     Expected JSON format:\n"
    "     {\"data\": [{\"id\": 12, \"score\": 4.5}],\"error\": \"\"} \n"
    "\n"
    "     id is an integer and score is a float between 0 and 10.\n"
    "     ";

}  // namespace

// Id 7 with text "abc" becomes a ruled line, then "id:7", then " text:abc". The text goes in as it
// is, with nothing after it; the next passage brings its own line break.
void append_passage(std::string& passages, std::int64_t id, std::string_view text) {
  passages += "\n _______ \nid:";
  passages += std::to_string(id);
  passages += " \n text:";
  passages += text;
}

// No rows give an empty string.
std::string passages_text(const std::vector<models::content::ContentRow>& rows) {
  std::string passages;
  for (const auto& row : rows) append_passage(passages, row.id, row.text);
  return passages;
}

std::string rerank_prompt(std::string_view query, std::string_view passages) {
  return internal::fill_prompt(kPromptHead, query, passages, kPromptTail);
}

Result<std::vector<DataItem>> rerank(const ChatClients& clients, std::string_view query,
                                     std::string_view passages, std::string_view provider,
                                     std::string_view model) {
  // Besides the prompt's wording, the request itself asks for a JSON object as the response
  // format.
  platform::chat::ChatRequest request{
      std::string(model), {{"system", rerank_prompt(query, passages)}}, 0.6f, "json_object"};
  ZORV_ASSIGN_OR_RETURN(const platform::chat::ChatClient client, clients(provider));
  auto response = client.create(request);
  if (!response) return std::unexpected(Error(response.error()));
  // The reply alone: the request, which the key went with, is not part of it. Both it and the
  // question are the user's text.
  ZORV_DEBUG(logging::kDocumentTextTarget, "Response: {}", response->raw.dump(2));
  if (response->choices.empty() || !response->choices.front().content) {
    // The printed line leaves out the question, which goes to the document text log target alone.
    print_line("Empty content in reranking response for the query");
    ZORV_DEBUG(logging::kDocumentTextTarget,
               "Empty content in reranking response for the query: {}", query);
    return std::vector<DataItem>{};
  }
  auto read = read_rerank(*response->choices.front().content);
  if (!read) {
    // The caller gets the same empty list as for a reply that scored nothing; this line is what
    // tells the two apart.
    print_line("Error: " + read.error());
    return std::vector<DataItem>{};
  }
  return std::move(read->data);
}

// Results follow the order of `items`, not the scores or the rows, and rows and passages are built
// in step. An id without a row is passed over, and an id listed twice is added twice.
Kept select_kept(const std::vector<DataItem>& items,
                 const std::vector<models::content::ContentRow>& rows) {
  Kept kept;
  for (const DataItem& item : items) {
    // A score equal to the threshold is dropped; written this way, the test also drops one that is
    // not a number.
    if (!(item.score > kRelevanceThreshold)) continue;
    for (const auto& row : rows) {
      if (row.id == item.id) {
        // Copies the row, so the result does not depend on `rows` staying alive.
        kept.rows.push_back(row);
        append_passage(kept.passages, item.id, row.text);
        // The first row with the id is taken.
        break;
      }
    }
  }
  return kept;
}

}  // namespace nollo::llm_calls::rerank
