#pragma once
// Answer generation: the hosted model writes a Markdown answer from the kept passages alone,
// citing them by id in square brackets.
//
// Thread-safety: qa() calls a shared client; nothing here keeps state.

#include <string>
#include <string_view>

#include "nollo/error.hpp"
#include "nollo/llm_clients.hpp"

namespace nollo::llm_calls::answer {

/// The answering prompt for `query` and `passages` (the kept passages text, maybe empty).
std::string qa_prompt(std::string_view query, std::string_view passages);

/// Asks the client of `provider` (temperature 0.2, no response format) and returns the first
/// choice's content unchanged, or "None" when the reply has no choice or no content. Prints
/// and logs nothing. Errors: the failed call's, as the client's message.
[[nodiscard]] Result<std::string> qa(const ChatClients& clients, std::string_view query,
                                     std::string_view passages, std::string_view provider,
                                     std::string_view model);

}  // namespace nollo::llm_calls::answer
