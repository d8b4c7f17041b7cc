#pragma once
// A small Cloud Storage fake for tests on loopback: the JSON API's object resources, media
// downloads with ranges, simple and resumable uploads, listings in pages, rewrites, deletes, and
// a token address that exchanges a service account's signed assertion for a bearer token. It
// checks every request against the API's documented shapes (a bearer token from its own exchange,
// the assertion's claims and RS256 signature, upload types, chunk ranges and sizes) and records
// what it found wrong in `violations`.
//
// Thread-safety: requests are served on the loopback server's threads under one mutex.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/http/tests/loopback_server.hpp"

namespace vrell_io::testing {

class GcsFake {
 public:
  /// A fake with its own RSA key pair and one bucket.
  explicit GcsFake(std::string bucket = "bucket");
  ~GcsFake();
  GcsFake(const GcsFake&) = delete;
  GcsFake& operator=(const GcsFake&) = delete;

  std::string endpoint() const { return server_.url(""); }
  /// A service account key file's JSON whose token address is this fake's.
  std::string service_account_json() const;
  std::vector<std::string> violations() const;
  /// Token exchanges served so far.
  int exchanges() const;

 private:
  struct Object {
    std::string bytes;
    long long generation = 0;
    std::string updated;
  };
  struct Session {
    std::string name;
    std::string bytes;
  };
  using Reply = platform::http::testing::Reply;
  using Request = platform::http::testing::ReceivedRequest;

  Reply handle(const Request& request);
  Reply token(const Request& request);
  Reply storage(const Request& request, const std::string& path,
                const std::map<std::string, std::string>& query);
  Reply upload(const Request& request, const std::map<std::string, std::string>& query);
  Reply chunk(const Request& request, Session& session, const std::string& id);
  Reply list(const std::map<std::string, std::string>& query);
  Reply rewrite_object(const std::string& from, const std::string& to,
                       const std::map<std::string, std::string>& query);
  Reply resource(const std::string& name) const;
  void store(const std::string& name, std::string bytes);
  void violation(std::string what);

  std::string bucket_;
  std::string private_pem_;
  void* key_ = nullptr;  // EVP_PKEY*
  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;
  std::map<std::string, Session> sessions_;
  int sessions_opened_ = 0;  ///< names sessions: finished ones leave the map, their names stay used
  std::set<std::string> tokens_;
  std::vector<std::string> violations_;
  long long next_generation_ = 1;
  int exchanges_ = 0;
  platform::http::testing::LoopbackServer server_;
};

}  // namespace vrell_io::testing
