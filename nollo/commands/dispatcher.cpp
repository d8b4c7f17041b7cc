/*
 * Finds the command a call names, runs its body on the calling thread or as a task, and passes the
 * outcome to a reply function. The shell's handler and the blocking call() both go through
 * dispatch and differ only in the reply function they supply. The table is shared and const, so
 * overlapping tasks read it without a lock.
 */
#include "nollo/commands/dispatcher.hpp"

#include <asio/post.hpp>
#include <exception>
#include <future>

#include "platform/log/log.hpp"

namespace nollo::commands {
namespace {

constexpr std::string_view kTarget = "nollo::commands";

// Runs a body; an exception (a third-party library's, say) becomes the call's failure instead
// of ending the process.
Reply run_body(const Command& command, const Call& call) {
  try {
    return command.body(call);
  } catch (const std::exception& error) {
    ZORV_ERROR(kTarget, "command {} failed unexpectedly: {}", command.name, error.what());
    return std::unexpected("command " + command.name + " failed: " + error.what());
  }
}

}  // namespace

Dispatcher::Dispatcher(CommandTable table, asio::any_io_executor tasks)
    : table_(std::make_shared<const CommandTable>(std::move(table))), tasks_(std::move(tasks)) {}

void Dispatcher::dispatch(std::string_view name, nlohmann::ordered_json args,
                          std::shared_ptr<platform::shell::Window> window, ReplyFn reply,
                          std::string args_text) const {
  const Command* command = table_->find(name);
  if (command == nullptr) {
    reply(std::unexpected("command " + std::string(name) + " not found"));
    return;
  }
  // Names only: arguments may hold secrets (API keys).
  ZORV_DEBUG(kTarget, "command {}", command->name);
  // The call owns all it carries, since a task may run after dispatch has returned and the view in
  // name may no longer be valid.
  Call call{command->name, std::move(args), std::move(args_text), std::move(window), tasks_};
  if (command->runs == Runs::kInline) {
    reply(run_body(*command, call));
    return;
  }
  // The task holds the table, so the command outlives a dispatcher that goes first.
  asio::post(tasks_, [table = table_, command, call = std::move(call),
                      reply = std::move(reply)]() mutable { reply(run_body(*command, call)); });
}

void Dispatcher::operator()(platform::shell::Invocation invocation) const {
  // The command name is passed as a view and stays in invocation while its neighbours are moved
  // out. The responder is copied into the reply function, which may run after this returns.
  dispatch(invocation.command, std::move(invocation.args), std::move(invocation.window),
           [responder = invocation.responder](Reply reply) {
             if (reply) {
               responder.resolve(std::move(*reply));
             } else {
               responder.reject(std::move(reply.error()));
             }
           });
}

Reply Dispatcher::call(std::string_view name, nlohmann::ordered_json args,
                       std::shared_ptr<platform::shell::Window> window) const {
  // Shared because ReplyFn is a std::function, whose target must be copyable, and a std::promise
  // can only be moved.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  dispatch(name, std::move(args), std::move(window),
           [promise](Reply reply) { promise->set_value(std::move(reply)); });
  // For an inline command or an unknown name the value is already set; for a task this blocks
  // until the executor has run it.
  return future.get();
}

}  // namespace nollo::commands
