#pragma once
// What commands see of the window that called them, and how a call is answered.
//
// Thread-safety: Window::emit and Responder may be used from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::shell {

struct Error {
  std::string message;
  const std::string& to_string() const { return message; }
};

template <typename T>
using Result = std::expected<T, Error>;

class Window {
 public:
  virtual ~Window() = default;

  /// The window's label, as configured ("main").
  virtual const std::string& label() const = 0;

  /// Sends `event` with `payload` to the listeners of the window's page. Events reach the page
  /// in the order they were emitted. Errors: the window is closed.
  [[nodiscard]] virtual Result<void> emit(std::string_view event,
                                          const nlohmann::ordered_json& payload) = 0;
};

/// Sends the one reply of a call. Copies share the call: the first resolve or reject wins and
/// later ones are ignored. When the last copy goes away unanswered, the call is rejected, so a
/// page never waits for ever.
class Responder {
 public:
  /// `send(ok, value)` delivers the reply: ok with the result, or not ok with a JSON string.
  using Send = std::function<void(bool ok, nlohmann::ordered_json value)>;

  explicit Responder(Send send);

  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string message) const;

  /// Whether the reply has been sent.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// One call of a command by a page.
struct Invocation {
  std::string command;
  /// The argument object as the page sent it: within the bridge's limits, no key repeated
  /// (see bridge.hpp).
  nlohmann::ordered_json args;
  /// The calling window; stays valid (though possibly closed) while the handle is held.
  std::shared_ptr<Window> window;
  Responder responder;
};

/// Receives every call, on the shell's main thread. It must answer through the responder,
/// at once or later from any thread.
using CommandHandler = std::function<void(Invocation)>;

}  // namespace platform::shell
