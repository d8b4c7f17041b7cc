/*
 * Builds the refusal from the limit alone, leaving the concurrently updated total unread.
 */
#include "nollo/text_process/text_budget.hpp"

#include <fmt/format.h>

namespace nollo::text_process {

Error TextBudget::error() const {
  return Error(fmt::format("the document's text is larger than the limit of {} bytes", limit_));
}

}  // namespace nollo::text_process
