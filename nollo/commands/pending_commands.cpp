// Commands whose work lives in parts of the application that are not built yet. Each reads its
// arguments as the finished command will, then answers that its capability is missing; the
// part that builds the work registers the real command in its own file and drops its entry
// here.
#include "nollo/commands/args.hpp"
#include "nollo/commands/register.hpp"
#include "platform/result/try.hpp"

namespace nollo::commands {
namespace {

constexpr std::string_view kAnswering = "retrieval and answering";

}  // namespace

void register_pending_commands(CommandTable& table) {
  table.add({"answer", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_TRY(args::calling_window(call));
               ZORV_TRY(args::message(call, "chat"));
               return unavailable(call.command, kAnswering);
             }});
  table.add({"fetch_top_rag", Runs::kTask, [](const Call& call) -> Reply {
               ZORV_TRY(args::text(call, "question"));
               return unavailable(call.command, kAnswering);
             }});
}

}  // namespace nollo::commands
