/*
 * Delivers exactly one reply per call: copies of a Responder share one State, and whichever comes
 * first, resolve, reject or the end of the last copy, flips `sent` and sends.
 */
#include <atomic>

#include "platform/shell/window.hpp"

namespace platform::shell {

struct Responder::State {
  explicit State(Send s) : send(std::move(s)) {}
  ~State() {
    // Dropping every copy unanswered still sends a failure; holding a copy keeps the call pending.
    if (!sent.exchange(true)) send(false, "the command ended without a reply");
  }
  Send send;
  std::atomic<bool> sent{false};
};

Responder::Responder(Send send) : state_(std::make_shared<State>(std::move(send))) {}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (!state_->sent.exchange(true)) state_->send(true, std::move(value));
}

void Responder::reject(std::string message) const {
  if (!state_->sent.exchange(true)) state_->send(false, nlohmann::ordered_json(std::move(message)));
}

bool Responder::answered() const { return state_->sent.load(); }

}  // namespace platform::shell
