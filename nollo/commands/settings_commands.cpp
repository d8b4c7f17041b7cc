#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/dbops/init.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {

void register_settings_commands(CommandTable& table, platform::keychain::Keychain& keychain) {
  namespace init = dbops::init;
  table.add({"get_database_path", Runs::kInline,
             [](const Call&) -> Reply { return reply_from(init::get_database_path()); }});
  table.add({"set_database_path", Runs::kInline, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string selected, args::text(call, "selected"));
               return reply_from(init::set_database_path(selected));
             }});
  table.add({"set_api_key", Runs::kInline, [&keychain](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string apikey, args::text(call, "apikey"));
               ZORV_ASSIGN_OR_RETURN(std::string system, args::text(call, "system"));
               return reply_from(init::set_api_key(apikey, system, keychain));
             }});
  table.add({"get_api_key", Runs::kInline, [&keychain](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string system, args::text(call, "system"));
               return init::get_api_key(system, keychain);
             }});
  table.add({"restart_application", Runs::kInline, [](const Call&) -> Reply {
               // Returns only when the new process could not be started.
               return std::unexpected(init::restart_application().to_string());
             }});
}

}  // namespace nollo::commands
