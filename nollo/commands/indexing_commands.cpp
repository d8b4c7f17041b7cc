#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/fileops/fetch_files.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/pool.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {
namespace {

std::expected<models::files::FileRepository, std::string> catalogue_files() {
  ZORV_ASSIGN_OR_RETURN(const platform::sqlite::Pool* pool, text_error(get_pool()));
  return models::files::FileRepository(*pool);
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
               ZORV_ASSIGN_OR_RETURN(auto path, args::optional_text(call, "path"));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               return reply_from(fetch_files::get_child_files_folders(files, path));
             }});
  table.add({"add_parent_folder", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               ZORV_ASSIGN_OR_RETURN(const DagExecutor* executor, text_error(get_dag_executor()));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               return reply_from(ingest::add_parent_folder(*executor, files, selected));
             }});
  table.add({"add_demo_file", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               ZORV_ASSIGN_OR_RETURN(const DagExecutor* executor, text_error(get_dag_executor()));
               ZORV_ASSIGN_OR_RETURN(auto files, catalogue_files());
               return reply_from(ingest::add_demo_file(*executor, files, selected));
             }});
}

}  // namespace nollo::commands
