// The embedding stage: every chunk still "InitialWrite", whatever folder started the run, is
// embedded in slices of up to 250, each slice stored in the vector table as one version and
// then marked "ContentEmbedded"; a slice the model cannot embed is marked "EmbeddingFailed"
// and the run goes on with the next. Then the vector table is cleaned up.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/node_errors.hpp"
#include "nollo/logging.hpp"
#include "nollo/models/content.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::ingest";
constexpr std::size_t kSliceSize = 250;

nodrin::Error node_error(const Error& error) { return to_node_error(error); }

struct Slice {
  std::vector<std::string> texts;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> source_ids;
};

// Embeds and stores one slice. A slice the model cannot embed has its chunks marked
// "EmbeddingFailed" (logged with the reason) and the run goes on; a failure to store vectors or
// statuses is the catalogue's or the table's and ends the run. Returns the chunks marked.
Result<std::size_t> embed_slice(const platform::sqlite::Pool& pool,
                                const semantic::semantic::Semantic& semantic, Slice slice) {
  const auto start = std::chrono::steady_clock::now();
  auto vectors = semantic.llm().batch_embed(std::move(slice.texts));
  if (!vectors) {
    ZORV_WARN(kTarget, "Could not embed the {} chunks of ids {} to {}; they are marked \"{}\": {}",
              slice.ids.size(), slice.ids.front(), slice.ids.back(),
              models::content::kEmbeddingFailed, vectors.error().to_string());
    ZORV_TRY(models::content::bulk_update_content_status(pool, slice.ids,
                                                         models::content::kEmbeddingFailed));
    return slice.ids.size();
  }
  print_line("Embedding batch done in: " +
             format_elapsed(std::chrono::steady_clock::now() - start));
  ZORV_TRY(semantic.add_embeddings(slice.ids, slice.source_ids, *vectors));
  ZORV_TRY(models::content::bulk_update_content_status(pool, slice.ids,
                                                       models::content::kContentEmbedded));
  return 0;
}

}  // namespace

void clean_up_vector_table(const VectorCleanup& cleanup) {
  if (!cleanup) return;
  if (auto cleaned = cleanup(); !cleaned) {
    ZORV_WARN(kTarget, "Could not clean up the vector table: {}", cleaned.error().to_string());
  }
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = std::max<std::int64_t>(0, elapsed.count());
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\xC2\xB5s"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = std::to_string(ns / unit.size);
    if (unit.digits > 0 && ns % unit.size != 0) {
      std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
      fraction.erase(fraction.find_last_not_of('0') + 1);
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

nodrin::Result<nodrin::ValueMap> embed_content(const platform::sqlite::Pool& pool,
                                               const SemanticSource& semantic_source,
                                               const nodrin::ValueMap&, std::stop_token stop) {
  ZORV_INFO(kTarget, "Embedding content...");
  auto waiting = models::content::get_content_by_status(pool, models::content::kInitialWrite);
  if (!waiting) return std::unexpected(nodrin::Error(waiting.error().to_string()));
  // The user's text, only where the user asked for it.
  if (platform::log::enabled(platform::log::Level::kDebug, logging::kDocumentTextTarget)) {
    for (const auto& row : *waiting) {
      ZORV_DEBUG(logging::kDocumentTextTarget, "Chunk {} to embed: {}", row.id,
                 debug_quoted(row.text));
    }
  }
  const std::size_t size = std::min(waiting->size(), kSliceSize);
  if (size == 0) {
    // Nothing to embed: the model and the table are not needed (nor loaded) for that.
    print_line("Chunk size: 0");
    ZORV_INFO(kTarget, "Completed all embeddings");
    return nodrin::ValueMap{};
  }
  if (!semantic_source) return std::unexpected(nodrin::Error("No semantic service"));
  auto semantic = semantic_source();
  if (!semantic) return std::unexpected(node_error(semantic.error()));
  print_line(fmt::format("Chunk size: {}", size));
  std::size_t failed = 0;
  for (std::size_t first = 0; first < waiting->size(); first += size) {
    if (stop.stop_requested()) return std::unexpected(nodrin::Error("Embedding was stopped"));
    Slice slice;
    const std::size_t end = std::min(first + size, waiting->size());
    for (std::size_t i = first; i < end; ++i) {
      slice.texts.push_back((*waiting)[i].text);
      slice.ids.push_back((*waiting)[i].id);
      slice.source_ids.push_back((*waiting)[i].source_id);
    }
    auto done = embed_slice(pool, *semantic, std::move(slice));
    if (!done) return std::unexpected(node_error(done.error()));
    failed += *done;
  }
  if (failed > 0) ZORV_WARN(kTarget, "{} chunks could not be embedded", failed);
  ZORV_INFO(kTarget, "Completed all embeddings");
  return nodrin::ValueMap{};
}

}  // namespace nollo::ingest
