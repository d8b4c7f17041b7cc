#include "nollo/rag/fetch_top.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/post.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "nollo/llm_calls/answer.hpp"
#include "nollo/llm_calls/rerank.hpp"
#include "nollo/logging.hpp"
#include "platform/cuid2/cuid2.hpp"
#include "platform/result/try.hpp"

namespace nollo::rag::fetch_top {
namespace {

using models::content::ContentRow;
using nlohmann::ordered_json;

constexpr std::string_view kTarget = "nollo::rag";

// Inputs of one detached task: copies, so the task owns everything it reads.
struct Task {
  Services services;
  std::shared_ptr<platform::shell::Window> window;  // null: fetch_top_rag's task
  std::string question;
  std::string passages;
  std::vector<ContentRow> rows;
  std::string user_id;
  std::string question_id;
  std::string thread_id;
  std::string model;
  std::vector<std::int32_t> batch_ids;
};

// An event's payload: the question it belongs to and what it carries.
ordered_json for_question(const std::string& question_id, ordered_json data) {
  return ordered_json{{"question_id", question_id}, {"data", std::move(data)}};
}

Result<std::int32_t> citation_id(std::int64_t id) {
  if (id < std::numeric_limits<std::int32_t>::min() ||
      id > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        Error(fmt::format("content id {} is outside the 32-bit range of citations", id)));
  }
  return static_cast<std::int32_t>(id);
}

Result<void> emit(platform::shell::Window& window, std::string_view event,
                  const ordered_json& payload) {
  if (auto sent = window.emit(event, payload); !sent) {
    return std::unexpected(Error(sent.error()).context(fmt::format("Failed to emit {}", event)));
  }
  return {};
}

// The ids of a result batch: its first column, 64-bit integers.
Result<std::vector<std::int64_t>> row_ids(const arrow::RecordBatch& batch) {
  std::vector<std::int64_t> ids;
  if (batch.num_rows() == 0) return ids;
  const auto column = batch.num_columns() == 0
                          ? nullptr
                          : std::dynamic_pointer_cast<arrow::Int64Array>(batch.column(0));
  if (column == nullptr) {
    return std::unexpected(Error("the search result's first column is not a 64-bit id"));
  }
  for (std::int64_t i = 0; i < column->length(); ++i) ids.push_back(column->Value(i));
  return ids;
}

// What one question retrieved.
struct Retrieved {
  bool any_batch = false;        // the search yielded a batch (perhaps without rows)
  std::vector<ContentRow> rows;  // distinct texts, nearest first
};

// The content rows of `ids` (nearest first), keeping the first row of each text, until
// `wanted` are kept; each row is loaded once, into `loaded`.
Result<std::vector<ContentRow>> distinct_rows(
    const Services& services, const std::vector<std::int64_t>& ids, std::size_t wanted,
    std::unordered_map<std::int64_t, ContentRow>& loaded) {
  std::vector<ContentRow> rows;
  std::unordered_set<std::string_view> texts;
  for (const std::int64_t id : ids) {
    if (rows.size() == wanted) break;
    auto found = loaded.find(id);
    if (found == loaded.end()) {
      ZORV_ASSIGN_OR_RETURN(ContentRow row, models::content::get_content_by_id(services.pool, id));
      found = loaded.emplace(id, std::move(row)).first;
    }
    if (texts.insert(found->second.text).second) rows.push_back(found->second);
  }
  return rows;
}

// The kRetrievedRows nearest chunks of distinct texts. A text that several files hold is stored
// once per file, so the table is asked for more rows than are kept, and for twice as many again
// while copies leave fewer distinct texts than wanted and the table had more to give; when the
// table holds fewer distinct texts, all of them are returned.
Result<Retrieved> retrieve(const Services& services, std::string_view question) {
  ZORV_ASSIGN_OR_RETURN(auto vectors, services.semantic.llm().embed(question));
  const std::vector<float>& vector = vectors.front();
  if (std::ranges::all_of(vector, [](float v) { return v == 0.0f; })) {
    // Cosine distance has no direction to rank by: every row would tie.
    return std::unexpected(Error("The question's embedding is the zero vector"));
  }
  Retrieved retrieved;
  std::unordered_map<std::int64_t, ContentRow> loaded;
  for (std::size_t limit = kSearchedRows;; limit *= 2) {
    ZORV_ASSIGN_OR_RETURN(auto batches, services.semantic.search(vector, limit));
    retrieved.any_batch = !batches.empty();
    std::vector<std::int64_t> ids;
    for (const auto& batch : batches) {
      ZORV_ASSIGN_OR_RETURN(auto batch_ids, row_ids(*batch));
      ids.insert(ids.end(), batch_ids.begin(), batch_ids.end());
    }
    ZORV_ASSIGN_OR_RETURN(retrieved.rows, distinct_rows(services, ids, kRetrievedRows, loaded));
    if (retrieved.rows.size() == kRetrievedRows || ids.size() < limit) return retrieved;
  }
}

// Reranks, answers and, for `answer`'s tasks, emits and stores; the steps both flows share.
Result<void> run_task(const Task& task) {
  const Services& s = task.services;
  print_line("Checking reranking...");
  ZORV_ASSIGN_OR_RETURN(
      auto items,
      llm_calls::rerank::rerank(s.clients, task.question, task.passages, kProvider, task.model));
  auto kept = llm_calls::rerank::select_kept(items, task.rows);
  if (task.window) {
    ZORV_TRY(emit(*task.window, "reranked", for_question(task.question_id, kept.rows)));
  }
  print_line("Checking answers...");
  ZORV_DEBUG(logging::kDocumentTextTarget, "answers: {}", kept.passages);
  ZORV_ASSIGN_OR_RETURN(
      std::string text,
      llm_calls::answer::qa(s.clients, task.question, kept.passages, kProvider, task.model));
  if (!task.window) {
    ZORV_DEBUG(logging::kDocumentTextTarget, "answer: {}", text);
    return {};
  }
  ZORV_TRY(emit(*task.window, "answer", for_question(task.question_id, text)));
  models::chat::Chat reply;
  for (const ContentRow& row : kept.rows) {
    ZORV_ASSIGN_OR_RETURN(std::int32_t id, citation_id(row.id));
    reply.rank_citations.push_back(id);
  }
  reply.id = platform::cuid2::create_id();
  reply.user_id = task.user_id;
  reply.parent_message_id = task.question_id;
  reply.thread_id = task.thread_id;
  reply.message = std::move(text);
  reply.citations = task.batch_ids;
  ZORV_TRY(models::chat::Chat::create_message(s.pool, reply));
  return {};
}

void start_task(Task task) {
  const auto executor = task.services.tasks;
  asio::post(executor, [task = std::move(task)] {
    auto done = run_task(task);
    if (done) return;
    const std::string reason = done.error().to_string();
    ZORV_ERROR(kTarget, "Answering task failed: {}", reason);
    // The page showed the citations and waits for the answer: it learns why none comes.
    if (!task.window) return;
    if (auto sent = emit(*task.window, "answer_failed", for_question(task.question_id, reason));
        !sent) {
      ZORV_ERROR(kTarget, "{}", sent.error().to_string());
    }
  });
}

}  // namespace

Result<void> check_answerable(const ChatClients& clients) {
  ZORV_TRY(clients(kProvider));
  return {};
}

Result<void> store_question(const platform::sqlite::Pool& pool, const models::chat::Chat& chat) {
  ZORV_TRY(models::chat::Chat::create_message(pool, chat));
  ZORV_DEBUG(logging::kDocumentTextTarget, "question: {}", chat.message);
  return {};
}

Result<void> answer(const Services& services, std::shared_ptr<platform::shell::Window> window,
                    const models::chat::Chat& chat) {
  ZORV_TRY(check_answerable(services.clients));
  ZORV_TRY(store_question(services.pool, chat));
  return answer_stored(services, std::move(window), chat);
}

Result<void> answer_stored(const Services& services,
                           std::shared_ptr<platform::shell::Window> window,
                           const models::chat::Chat& chat) {
  ZORV_ASSIGN_OR_RETURN(Retrieved retrieved, retrieve(services, chat.message));
  if (!retrieved.any_batch) return {};
  std::vector<std::int32_t> cited;
  for (const ContentRow& row : retrieved.rows) {
    ZORV_ASSIGN_OR_RETURN(std::int32_t id, citation_id(row.id));
    cited.push_back(id);
  }
  ZORV_TRY(emit(*window, "citations", for_question(chat.id, retrieved.rows)));
  std::string passages = llm_calls::rerank::passages_text(retrieved.rows);
  start_task({services, window, chat.message, std::move(passages), std::move(retrieved.rows),
              chat.user_id, chat.id, chat.thread_id, model_name(kProvider), std::move(cited)});
  return {};
}

Result<std::vector<ContentRow>> fetch_top_rag(const Services& services, std::string_view question) {
  ZORV_TRY(check_answerable(services.clients));
  ZORV_ASSIGN_OR_RETURN(Retrieved retrieved, retrieve(services, question));
  if (retrieved.any_batch) {
    start_task({services,
                nullptr,
                std::string(question),
                llm_calls::rerank::passages_text(retrieved.rows),
                retrieved.rows,
                {},
                {},
                {},
                model_name(kProvider),
                {}});
  }
  return std::move(retrieved.rows);
}

}  // namespace nollo::rag::fetch_top
