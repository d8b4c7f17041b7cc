#pragma once
// Relevance reranking: the hosted model scores the retrieved passages from 0 to 10, and the
// passages scored above 6.5 survive, in the order of the model's reply.
//
// Also the passage layout in which retrieved chunks are shown to the model, used for the full
// passages text (every retrieved row) and the kept passages text.
//
// Thread-safety: pure functions, apart from rerank(), which calls a shared client and prints.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/llm_clients.hpp"
#include "nollo/models/content.hpp"

namespace nollo::llm_calls::rerank {

/// Passages scoring strictly above this survive.
inline constexpr double kRelevanceThreshold = 6.5;

/// One score of the model's reply.
struct DataItem {
  std::int64_t id = 0;
  double score = 0;
  bool operator==(const DataItem&) const = default;
};

/// The model's reply: {"data": [DataItem...], "error": "..."}.
struct Rerank {
  std::vector<DataItem> data;
  std::string error;
};

/// Reads the reply in either of the forms the prompt invites:
/// - an object with "data" (an array of objects with an integer "id" and a numeric "score") and
///   "error" (a string), each exactly once, other members ignored; read strictly: a repeated or
///   missing member, a member of another type (a quoted or fractional id, 12.0 included; a null
///   "error") and any text after the object make it unreadable in this form;
/// - an object keyed by the ids, {"12": 8.5, "3": 2}: every member's name a whole decimal
///   64-bit id and its value a number; the items come in reply order (of a repeated id the last
///   score counts, at the place of its first).
/// Errors: the first form's description, such as "missing field `data`" or "trailing characters
/// at line 1 column 52", when neither form fits.
[[nodiscard]] std::expected<Rerank, std::string> read_rerank(std::string_view text);

/// Appends one passage in the layout: "\n _______ \nid:{id} \n text:{text}".
void append_passage(std::string& passages, std::int64_t id, std::string_view text);

/// The layout over `rows` in order (empty for none).
std::string passages_text(const std::vector<models::content::ContentRow>& rows);

/// The reranking prompt for `query` and `passages`.
std::string rerank_prompt(std::string_view query, std::string_view passages);

/// Asks the client of `provider` to score `passages` for `query` (temperature 0.6, JSON-object
/// replies) and returns the reply's items in reply order, untouched. Prints "Response: " and the
/// reply; a reply without content prints "Empty content in reranking response for the query:
/// {query}", an unreadable one "Error: {description}"; both give no items.
/// Errors: the failed call's, as the client's message.
[[nodiscard]] Result<std::vector<DataItem>> rerank(const ChatClients& clients,
                                                   std::string_view query,
                                                   std::string_view passages,
                                                   std::string_view provider,
                                                   std::string_view model);

struct Kept {
  std::vector<models::content::ContentRow> rows;  // in reply order
  std::string passages;                           // the kept passages text
};

/// For each item in order scoring above the threshold, the first of `rows` with its id (and
/// its passage); other items add nothing. An id scored twice is kept twice.
Kept select_kept(const std::vector<DataItem>& items,
                 const std::vector<models::content::ContentRow>& rows);

}  // namespace nollo::llm_calls::rerank
