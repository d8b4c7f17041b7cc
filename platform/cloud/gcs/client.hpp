#pragma once
// `platform::cloud::gcs::Client`: the Cloud Storage JSON and upload API calls an object store
// needs, with a bearer token: media download (ranged), object metadata, simple and resumable
// uploads (only-if-absent through ifGenerationMatch=0), listing with prefixes, rewrite (copy) and
// delete. Object names are sent percent-encoded as one path segment.
//
// Thread-safety: a client may be used by any number of threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/gcs/credentials.hpp"
#include "platform/cloud/transport.hpp"
#include "platform/cloud/url.hpp"

namespace platform::cloud::gcs {

struct Config {
  std::string bucket;
  /// "https://storage.googleapis.com" unless given; an http:// one is reached only with
  /// `client.allow_http`.
  std::optional<std::string> endpoint;
  TokenProviderPtr tokens;
  ClientOptions client;
};

struct ObjectInfo {
  std::string name;
  std::uint64_t size = 0;
  Clock::time_point updated{};
  std::optional<std::string> e_tag;
};

struct ListPage {
  std::vector<std::string> prefixes;  ///< with their trailing delimiter
  std::vector<ObjectInfo> objects;
  std::optional<std::string> next_token;
};

class Client {
 public:
  /// Errors: kInvalidConfig (no bucket, no token provider, a bad endpoint).
  [[nodiscard]] static Result<std::shared_ptr<Client>> make(Config config);

  [[nodiscard]] Result<void> get(std::string_view name,
                                 std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                                 const http::BodySink& sink) const;
  [[nodiscard]] Result<ObjectInfo> head(std::string_view name) const;
  /// Errors: kPrecondition when `if_absent` and the object exists.
  [[nodiscard]] Result<void> put(std::string_view name, std::string_view body,
                                 bool if_absent = false) const;
  [[nodiscard]] Result<void> delete_object(std::string_view name) const;
  [[nodiscard]] Result<void> copy(std::string_view from, std::string_view to,
                                  bool if_absent = false) const;
  [[nodiscard]] Result<ListPage> list(std::string_view prefix,
                                      std::optional<std::string_view> delimiter,
                                      std::optional<std::string_view> page_token,
                                      std::optional<int> max_results = {}) const;

  /// Starts a resumable upload; answers its session address.
  [[nodiscard]] Result<std::string> start_upload(std::string_view name) const;
  /// Sends bytes [offset, offset + chunk.size()) of the object; `total` is the object's size on
  /// the last chunk, absent before. Every chunk but the last is a multiple of 256 KiB.
  [[nodiscard]] Result<void> upload_chunk(const std::string& session, std::uint64_t offset,
                                          std::string_view chunk,
                                          std::optional<std::uint64_t> total) const;

  const Config& config() const { return config_; }
  std::string debug() const;

 private:
  Client(Config config, Endpoint endpoint)
      : config_(std::move(config)), endpoint_(std::move(endpoint)), transport_(config_.client) {}

  std::string object_url(std::string_view name) const;
  [[nodiscard]] Result<http::Request> authorised(http::Request request) const;
  [[nodiscard]] Result<http::Response> send(http::Request request, const std::string& what) const;
  Error error_of(const std::string& what, const http::Response& response) const;

  Config config_;
  Endpoint endpoint_;
  Transport transport_;
};

}  // namespace platform::cloud::gcs
