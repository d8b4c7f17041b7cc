// The embedding stage. The on-device embedding model and the vector table are not part of this
// build yet: the stage reports the content rows waiting for them instead of embedding them.

#include <fmt/format.h>

#include <algorithm>

#include "nollo/ingest/actions.hpp"
#include "nollo/logging.hpp"
#include "nollo/models/content.hpp"

namespace nollo::ingest {

nodrin::Result<nodrin::ValueMap> embed_content(const platform::sqlite::Pool& pool,
                                               const nodrin::ValueMap&, std::stop_token) {
  auto waiting = models::content::get_content_by_status(pool, models::content::kInitialWrite);
  if (!waiting) return std::unexpected(nodrin::Error(waiting.error().to_string()));
  const std::size_t batch = std::min<std::size_t>(waiting->size(), 250);
  print_line(fmt::format("Chunk size: {}", batch));
  if (waiting->empty()) return nodrin::ValueMap{};
  return std::unexpected(nodrin::Error(fmt::format(
      "Embedding is not available: this build has no on-device embedding model or vector "
      "table, so {} content rows stay \"InitialWrite\"",
      waiting->size())));
}

}  // namespace nollo::ingest
