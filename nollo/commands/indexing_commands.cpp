#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/fileops/fetch_files.hpp"
#include "nollo/fileops/list_files.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {

void register_indexing_commands(CommandTable& table) {
  namespace fetch_files = fileops::fetch_files;
  namespace list_files = fileops::list_files;
  table.add({"get_root_folders", Runs::kTask,
             [](const Call&) -> Reply { return reply_from(fetch_files::get_root_folders()); }});
  table.add({"get_child_files_folders", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(auto path, args::optional_text(call, "path"));
               return reply_from(fetch_files::get_child_files_folders(path));
             }});
  table.add({"add_parent_folder", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               return reply_from(list_files::add_parent_folder(selected));
             }});
  table.add({"add_demo_file", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               return reply_from(list_files::add_demo_file(selected));
             }});
}

}  // namespace nollo::commands
