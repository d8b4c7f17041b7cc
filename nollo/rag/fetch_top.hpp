#pragma once
// Question answering: the work behind the commands `answer` and `fetch_top_rag`.
//
// `answer` stores the page's question, embeds it, retrieves the ten nearest chunks (by cosine
// distance), emits "citations" and returns; a detached task per result batch then reranks the
// rows, emits "reranked", has the model write the answer, emits "answer" and stores it as a
// second chat message (parent: the question's id; thread: the question's thread; citations:
// the batch's ids; rank_citations: the kept ids). Every event's payload names its question:
// {"question_id": <the question's id>, "data": <the rows, or the answer text>}. A task that
// fails after "citations" emits "answer_failed" with the failure's text as its data and logs
// it (target "nollo::rag"). `fetch_top_rag` retrieves the same way and returns the rows; its
// task prints the answer and emits and stores nothing.
//
// The model asked is the provider's setting (nollo/llm_clients.hpp), read when the question
// comes. Nothing waits for a task.
// Thread-safety: any number of questions may be answered at once.

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/llm_clients.hpp"
#include "nollo/models/chat.hpp"
#include "nollo/models/content.hpp"
#include "nollo/semantic/semantic.hpp"
#include "platform/shell/window.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::rag::fetch_top {

inline constexpr std::string_view kProvider = "groq";
inline constexpr std::size_t kRetrievedRows = 10;

/// What answering works with; copies are cheap and tasks keep their own.
struct Services {
  platform::sqlite::Pool pool;
  semantic::semantic::Semantic semantic;
  ChatClients clients;
  /// Where the detached tasks run (the shell's runtime).
  asio::any_io_executor tasks;
};

/// The command `answer`: store_question, then answer_stored. Errors (the command's failure):
/// storing the question (a stored id, say), embedding, a question whose vector is zero (it has
/// no direction to rank by), the search, a vector row without a content row, an id outside the
/// 32-bit range of citations, emitting "citations". What was done before a failure stays (the
/// stored question, tasks of earlier batches).
[[nodiscard]] Result<void> answer(const Services& services,
                                  std::shared_ptr<platform::shell::Window> window,
                                  const models::chat::Chat& chat);

/// The first step of `answer`, which the command takes before it obtains the semantic service:
/// stores `chat` exactly as sent and prints "question: {message}".
[[nodiscard]] Result<void> store_question(const platform::sqlite::Pool& pool,
                                          const models::chat::Chat& chat);

/// The rest of `answer`, for a question already stored: retrieval, "citations", the tasks.
/// Requires: `window` is not null.
[[nodiscard]] Result<void> answer_stored(const Services& services,
                                         std::shared_ptr<platform::shell::Window> window,
                                         const models::chat::Chat& chat);

/// The command `fetch_top_rag`: the retrieved rows, in retrieval order.
/// Errors: embedding, the search, a vector row without a content row.
[[nodiscard]] Result<std::vector<models::content::ContentRow>> fetch_top_rag(
    const Services& services, std::string_view question);

}  // namespace nollo::rag::fetch_top
