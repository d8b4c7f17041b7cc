/*
 * Gets an answer to a question from a chat model. qa_prompt places the query and passages between
 * two fixed texts, and qa sends the result as the single system message of one request.
 */
#include "nollo/llm_calls/answer.hpp"

#include "nollo/llm_calls/prompt_internal.hpp"
#include "platform/result/try.hpp"

namespace nollo::llm_calls::answer {
namespace {

// Has to end right after "Question: ", because fill_prompt appends the query with nothing between.
constexpr std::string_view kPromptHead =
    " \n"
    "     You are provided with a query and some passages of text that may potentially answer "
    "the provided question. \n"
    "     First understand the context of the query. Evaluate each passage for potential "
    "relevance to the query. Pick information that may help and formualte your answer\n"
    "     You goal is to use the passages and answer the question only based on the provided "
    "passages. Do not make assumptions on your own and you have no prior knowledge to add.\n"
    "     \n"
    "\n"
    "     Question: ";

// Starts with its own line breaks, since fill_prompt adds none after the passages. The citation
// form it asks for relies on passages that carry their ids.
constexpr std::string_view kPromptTail =
    "\n"
    "\n"
    "     Respond in neatly formatted markdown. Do your best work. reference the answering text "
    "with the id like so[22]. In this case denoting the answer was got my passage of id 22\n"
    "     ";

}  // namespace

std::string qa_prompt(std::string_view query, std::string_view passages) {
  return internal::fill_prompt(kPromptHead, query, passages, kPromptTail);
}

Result<std::string> qa(const ChatClients& clients, std::string_view query,
                       std::string_view passages, std::string_view provider,
                       std::string_view model) {
  platform::chat::ChatRequest request{
      std::string(model), {{"system", qa_prompt(query, passages)}}, 0.2f, std::nullopt};
  // An error from the lookup returns here, before a request is sent.
  ZORV_ASSIGN_OR_RETURN(const platform::chat::ChatClient client, clients(provider));
  auto response = client.create(request);
  if (!response) return std::unexpected(Error(response.error()));
  // The emptiness test must come first, as front() needs an element. "None" is returned as a
  // success, so callers see it as answer text.
  if (response->choices.empty() || !response->choices.front().content) return std::string("None");
  return std::move(*response->choices.front().content);
}

}  // namespace nollo::llm_calls::answer
