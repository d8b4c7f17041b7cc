/*
 * Registers a greeting that runs inline and a slow job that runs as a task, because its sleeps
 * would otherwise hold up the dispatching thread.
 */
#include <thread>

#include "nollo/commands/args.hpp"
#include "nollo/commands/general.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/logging.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {

std::string greet(std::string_view name) {
  print_line("list_files function called with path: " + std::string(name));
  return "Hello, " + std::string(name) + "! You've been greeted from the application!";
}

Result<void> long_running_job(platform::shell::Window& window, std::chrono::milliseconds interval) {
  // Both ends count, so a full run sends 101 events and, at the default 40 ms, waits at least 4040
  // ms, including once after the last event.
  for (int i = 0; i <= 100; ++i) {
    if (auto sent = window.emit("progress", i); !sent) {
      return std::unexpected(Error(sent.error().message));
    }
    std::this_thread::sleep_for(interval);
  }
  return {};
}

void register_general_commands(CommandTable& table) {
  table.add({"greet", Runs::kInline, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(std::string name, args::text(call, "name"));
               // The plain string becomes a JSON string and so a success; a failure would need
               // std::unexpected.
               return greet(name);
             }});
  table.add({"long_running_job", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_ASSIGN_OR_RETURN(auto window, args::calling_window(call));
               return reply_from(long_running_job(*window));
             }});
}

}  // namespace nollo::commands
