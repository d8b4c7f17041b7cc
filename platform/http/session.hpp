#pragma once
// `platform::http::Session`: the client of client.hpp with connection reuse. A session keeps the
// handles of finished transfers, with their open connections, and hands them to later requests,
// so requests to the same host skip the connection and TLS set-up.
//
// Thread-safety: any number of threads may send through one session at once; each transfer takes
// a handle of its own. A session must outlive the calls made through it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/client.hpp"

namespace platform::http {

class Session {
 public:
  /// Keeps at most `max_idle` idle handles; extra ones are closed when their transfer ends.
  explicit Session(std::size_t max_idle = 16);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// As the free `fetch`.
  [[nodiscard]] Result<Response> fetch(const Request& request, const Options& options);
  /// As the free `stream`, and the final response's status and headers (its body is empty).
  [[nodiscard]] Result<Response> stream(const Request& request, const Options& options,
                                        const BodySink& sink);

 private:
  struct Handle;
  std::unique_ptr<Handle> take();
  void give_back(std::unique_ptr<Handle> handle);

  std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace platform::http
