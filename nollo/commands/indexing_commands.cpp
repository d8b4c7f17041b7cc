/*
 * Registers the commands that list the catalogue's files and folders, add to the index and resume
 * indexing. The bodies read their arguments first, then the executor where they need it, then the
 * file repository, and stop at the first failure. Resuming has two parts: the call replies with
 * the current status, while a posted task runs the catch-up and later emits the final status as an
 * event. One CatchUpOnce, shared by the calls, links the two parts.
 */
#include <asio/post.hpp>
#include <memory>

#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/fileops/fetch_files.hpp"
#include "nollo/ingest/catch_up.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/pool.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {
namespace {

constexpr std::string_view kTarget = "nollo::commands";

std::expected<models::files::FileRepository, std::string> catalogue_files() {
  ZORV_ASSIGN_OR_RETURN(const platform::sqlite::Pool* pool, text_error(get_pool()));
  return models::files::FileRepository(*pool);
}

// null, or the note the run gave (a chosen path removed because it is gone from disk).
Reply answer_of(Result<std::optional<std::string>> answer) {
  // The result has two layers: an error fails the call, while an empty optional inside a success
  // is still a success.
  if (!answer) return std::unexpected(answer.error().to_string());
  if (!*answer) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(std::move(**answer));
}

nlohmann::ordered_json status_json(const ingest::CatchUpOnce::Status& status) {
  nlohmann::ordered_json json = {{"state", ingest::state_name(status.state)},
                                 {"files", status.left.files},
                                 {"chunks", status.left.chunks}};
  // The key is present even without a failure: with 2 files and 30 chunks left and nothing failed,
  // the object holds files 2, chunks 30 and failure null beside its state.
  json["failure"] = status.failure ? nlohmann::ordered_json(*status.failure) : nullptr;
  return json;
}

// The catch-up's end, told to the window whose page asked first.
void run_catch_up(std::shared_ptr<ingest::CatchUpOnce> once, const nodrin::DagExecutor& executor,
                  const models::files::FileRepository& files,
                  const std::shared_ptr<platform::shell::Window>& window) {
  // The argument is evaluated first, so finish is entered only after the whole catch-up has
  // returned.
  const auto done = once->finish(ingest::catch_up(executor, files));
  // The event has the same shape as the reply to resume_indexing. A failed emit is only logged,
  // because that reply does not wait for this task.
  if (auto sent = window->emit(kIndexingResumedEvent, status_json(done)); !sent) {
    ZORV_WARN(kTarget, "Could not tell the page that the catch-up ended: {}", sent.error().message);
  }
}

}  // namespace

void register_indexing_commands(CommandTable& table) {
  namespace fetch_files = fileops::fetch_files;
  using nodrin::DagExecutor;
  table.add({"get_root_folders", Runs::kTask, [](const Call&) -> Reply {
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               return reply_from(fetch_files::get_root_folders(files));
             }});
  table.add({"get_child_files_folders", Runs::kTask, [](const Call& call) -> Reply {
               // A missing or null path is passed on as an empty optional and not refused.
               ZORV_ASSIGN_OR_RETURN(auto path, args::optional_text(call, "path"));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               return reply_from(fetch_files::get_child_files_folders(files, path));
             }});
  table.add({"add_parent_folder", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               ZORV_ASSIGN_OR_RETURN(const DagExecutor* executor, text_error(get_dag_executor()));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               // The value here is an optional note, so answer_of turns it into null or a string.
               return answer_of(ingest::add_parent_folder(*executor, files, selected));
             }});
  table.add({"add_demo_file", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               ZORV_ASSIGN_OR_RETURN(const DagExecutor* executor, text_error(get_dag_executor()));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               return reply_from(ingest::add_demo_file(*executor, files, selected));
             }});
  // Asked by the page once its window is up, so the catch-up never delays the window and the
  // page that tells of it is there to hear its end.
  auto once = std::make_shared<ingest::CatchUpOnce>();
  // The lambda holds the shared state, so repeated calls work on the same CatchUpOnce.
  table.add({"resume_indexing", Runs::kTask, [once](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(auto window, args::calling_window(call));
               ZORV_ASSIGN_OR_RETURN(const DagExecutor* executor, text_error(get_dag_executor()));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               bool start = false;
               const auto status = once->begin(files, start);
               // The flag stays false unless begin sets it, and then the call only reports the
               // status.
               if (start) {
                 // The task keeps its own once, files and window, but only a pointer to the
                 // executor, which must therefore outlive it. It is posted to the executor that
                 // the dispatcher put in the call.
                 asio::post(call.tasks, [once, executor, files, window] {
                   run_catch_up(once, *executor, files, window);
                 });
               }
               return status_json(status);
             }});
}

}  // namespace nollo::commands
