#pragma once
// The commands the page can call: for each name, whether it runs inline (to completion inside
// the dispatcher, on the shell's main thread) or as a task (on the shell's thread pool), and its
// body, which reads the call's arguments and runs the work. Each group of commands registers
// itself through one register_*_commands function (see register.hpp).
//
// Thread-safety: a table is filled once, then only read (from any thread).

#include <asio/any_io_executor.hpp>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "platform/shell/window.hpp"

namespace nollo::commands {

/// A command's reply: its JSON result, or the failure message the page's promise rejects with.
using Reply = std::expected<nlohmann::ordered_json, std::string>;

enum class Runs { kInline, kTask };

/// One call as a command body sees it.
struct Call {
  std::string command;
  /// The argument object; keys a command does not list are ignored.
  nlohmann::ordered_json args;
  /// The arguments' JSON text, for calls that come as text whose repeated keys nobody has
  /// refused yet (tests, tools); empty otherwise, as for the page's calls, which the shell
  /// reads under its limits.
  std::string args_text;
  /// The window that sent the call; null when the call does not come from a window (tests).
  std::shared_ptr<platform::shell::Window> window;
  /// Where the command may start work that outlives its call (the shell's thread pool); empty
  /// for calls made without a dispatcher.
  asio::any_io_executor tasks;
};

using Body = std::function<Reply(const Call&)>;

struct Command {
  std::string name;
  Runs runs = Runs::kInline;
  Body body;
};

class CommandTable {
 public:
  /// Adds `command`. Requires: no command of the same name is in the table.
  void add(Command command);

  /// The command named exactly `name` (case-sensitive), or null.
  const Command* find(std::string_view name) const;

  /// Every command name, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

/// The reply for a work function's result: the value's JSON form, or the error's full text.
template <typename T>
Reply reply_from(Result<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return nlohmann::ordered_json(nullptr);
  } else {
    return nlohmann::ordered_json(std::move(*result));
  }
}

/// The reply for a work function that yields its value or a failure message.
template <typename T>
Reply reply_from(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return nlohmann::ordered_json(std::move(*result));
}

/// A result with its error as the full text a reply carries; for the process's services that a
/// body reads at its top (the catalogue, the indexing executor) before it calls its work.
template <typename T>
std::expected<T, std::string> text_error(Result<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

}  // namespace nollo::commands
