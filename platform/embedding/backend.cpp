#include "platform/embedding/backend.hpp"

#include <atomic>
#include <utility>

namespace platform::embedding {

namespace {
std::atomic<bool> g_initialised{false};
}

Result<Backend> Backend::init() {
  bool expected = false;
  if (!g_initialised.compare_exchange_strong(expected, true)) {
    return std::unexpected(Error::backend("the embedding backend is already initialised"));
  }
  Backend backend;
  backend.owner_ = true;
  return backend;
}

Backend::~Backend() { release(); }

Backend::Backend(Backend&& other) noexcept : owner_(std::exchange(other.owner_, false)) {}

Backend& Backend::operator=(Backend&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, false);
  }
  return *this;
}

bool Backend::initialised() { return g_initialised.load(); }

void Backend::release() {
  if (owner_) g_initialised.store(false);
  owner_ = false;
}

}  // namespace platform::embedding
