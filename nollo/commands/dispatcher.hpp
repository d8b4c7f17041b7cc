#pragma once
// The command dispatcher: receives every call of the page (command name, argument object,
// calling window) and sends back exactly one reply. Inline commands run before dispatch()
// returns; task commands run on the given executor (the shell's thread pool), each call its own
// task, so calls may overlap and their replies come in any order.
//
// Thread-safety: dispatch() may be called from any thread; inline commands run on the calling
// thread (the shell delivers calls on its main thread, one at a time).

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "nollo/commands/command_table.hpp"
#include "platform/shell/window.hpp"

namespace nollo::commands {

using ReplyFn = std::function<void(Reply)>;

class Dispatcher {
 public:
  /// `table` is fixed from now on; `tasks` must outlive every task command it starts.
  Dispatcher(CommandTable table, asio::any_io_executor tasks);

  /// Handles one call; `reply` receives its one reply. A name not in the table is answered
  /// with "command <name> not found".
  /// `args_text`, when given, is the JSON text `args` was read from.
  void dispatch(std::string_view name, nlohmann::ordered_json args,
                std::shared_ptr<platform::shell::Window> window, ReplyFn reply,
                std::string args_text = {}) const;

  /// The shell's command handler.
  void operator()(platform::shell::Invocation invocation) const;

  /// Dispatches and waits for the reply (tests and tools; never on the thread a task command
  /// would need).
  Reply call(std::string_view name, nlohmann::ordered_json args,
             std::shared_ptr<platform::shell::Window> window = nullptr) const;

  const CommandTable& table() const { return *table_; }

 private:
  std::shared_ptr<const CommandTable> table_;
  asio::any_io_executor tasks_;
};

}  // namespace nollo::commands
