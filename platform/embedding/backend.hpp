#pragma once
// The process-wide embedding backend. A process holds at most one live Backend: it stands for
// the runtime being set up, and whoever owns it owns the models and contexts made under it.
// Initialising a second one while the first lives fails; destroying it allows a new one.
//
// Thread-safety: init() may race with itself and with destruction; exactly one caller wins.

#include "platform/embedding/error.hpp"

namespace platform::embedding {

class Backend {
 public:
  /// The live backend of the process.
  /// Errors: kBackend ("the embedding backend is already initialised") while another lives.
  [[nodiscard]] static Result<Backend> init();

  ~Backend();
  Backend(Backend&& other) noexcept;
  Backend& operator=(Backend&& other) noexcept;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  /// True while some Backend of the process lives.
  static bool initialised();

 private:
  Backend() = default;
  void release();

  bool owner_ = false;
};

}  // namespace platform::embedding
