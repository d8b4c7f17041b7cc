#pragma once
// Question answering: the work behind the commands `answer` and `fetch_top_rag`.
//
// `answer` stores the page's question, embeds it, retrieves the ten nearest chunks (by cosine
// distance) whose texts differ: of identical texts (files that share a text each hold a copy)
// only the nearest counts, and the ten are filled with the next distinct ones; a table that
// holds fewer distinct texts gives them all. It emits "citations" and returns; a detached task
// then reranks the rows, emits "reranked", has the model write the answer, emits "answer" and
// stores it as a second chat message (parent: the question's id; thread: the question's thread;
// citations: the retrieved ids; rank_citations: the kept ids). Every event's payload names its
// question:
// {"question_id": <the question's id>, "data": <the rows, or the answer text>}. A task that
// fails after "citations" emits "answer_failed" with the failure's text as its data and logs
// it (target "nollo::rag"). `fetch_top_rag` retrieves the same way and returns the rows; its
// task logs the answer (logging::kDocumentTextTarget) and emits and stores nothing. A search
// that yields no result batch emits and starts nothing.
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
/// The passages a question gets.
inline constexpr std::size_t kRetrievedRows = 10;
/// The rows the table is asked for first, doubled while copies leave fewer distinct texts:
/// a folder beside its copy holds every text twice.
inline constexpr std::size_t kSearchedRows = 2 * kRetrievedRows;

/// What answering works with; copies are cheap and tasks keep their own.
struct Services {
  platform::sqlite::Pool pool;
  semantic::semantic::Semantic semantic;
  ChatClients clients;
  /// Where the detached tasks run (the shell's runtime).
  asio::any_io_executor tasks;
};

/// Refuses a question that cannot be answered at all: there is no client for the provider (no
/// key is stored; the text says where to add one). `answer` and `fetch_top_rag` ask it first,
/// before anything is stored, retrieved or sent.
[[nodiscard]] Result<void> check_answerable(const ChatClients& clients);

/// The command `answer`: check_answerable, store_question, then answer_stored. Errors (the
/// command's failure): check_answerable's, storing the question (a stored id, say), embedding,
/// a question whose vector is zero (it has no direction to rank by), the search, a vector row
/// without a content row, an id outside the 32-bit range of citations, emitting "citations".
/// What was done before a failure stays (the stored question).
[[nodiscard]] Result<void> answer(const Services& services,
                                  std::shared_ptr<platform::shell::Window> window,
                                  const models::chat::Chat& chat);

/// The step of `answer` that the command takes before it obtains the semantic service: stores
/// `chat` exactly as sent and logs "question: {message}" (logging::kDocumentTextTarget).
[[nodiscard]] Result<void> store_question(const platform::sqlite::Pool& pool,
                                          const models::chat::Chat& chat);

/// The rest of `answer`, for a question already stored: retrieval, "citations", the tasks.
/// Requires: `window` is not null.
[[nodiscard]] Result<void> answer_stored(const Services& services,
                                         std::shared_ptr<platform::shell::Window> window,
                                         const models::chat::Chat& chat);

/// The command `fetch_top_rag`: the retrieved rows, in retrieval order.
/// Errors: check_answerable's, embedding, the search, a vector row without a content row.
[[nodiscard]] Result<std::vector<models::content::ContentRow>> fetch_top_rag(
    const Services& services, std::string_view question);

}  // namespace nollo::rag::fetch_top
