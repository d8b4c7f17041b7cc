#pragma once
// The shape both prompts share: a fixed head ending in "Question: ", the query, a line
// "     Passages: " with the passages text, then a fixed tail.

#include <string>
#include <string_view>

namespace nollo::llm_calls::internal {

inline std::string fill_prompt(std::string_view head, std::string_view query,
                               std::string_view passages, std::string_view tail) {
  std::string prompt(head);
  prompt += query;
  prompt += "\n     Passages: ";
  prompt += passages;
  prompt += tail;
  return prompt;
}

}  // namespace nollo::llm_calls::internal
