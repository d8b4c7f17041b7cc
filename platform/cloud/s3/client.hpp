#pragma once
// `platform::cloud::s3::Client`: the S3 REST calls an object store needs, signed with Signature
// V4: ranged GET, HEAD, PUT (optionally only-if-absent), multipart upload, ListObjectsV2, copy,
// single and bulk delete. Addresses are virtual-hosted on AWS ("https://bucket.s3.region...")
// and path-style on a configured endpoint unless asked otherwise.
//
// Thread-safety: a client may be used by any number of threads at once; it holds no mutable
// state but its transport's connection pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud/aws/credentials.hpp"
#include "platform/cloud/transport.hpp"
#include "platform/cloud/url.hpp"

namespace platform::cloud::s3 {

struct Config {
  std::string bucket;
  std::string region = "us-east-1";
  /// A service address in place of AWS's; an http:// one is reached only with
  /// `client.allow_http`.
  std::optional<std::string> endpoint;
  /// Bucket in the host name even on a configured endpoint (the endpoint then names the bucket's
  /// own address).
  bool virtual_hosted_style = false;
  /// Null with `skip_signature` sends unsigned requests (public buckets).
  aws::CredentialsProviderPtr credentials;
  bool skip_signature = false;
  /// Conditional writes ("If-None-Match: *") are sent; without this, only-if-absent puts are
  /// refused as not supported.
  bool conditional_put = false;
  ClientOptions client;
};

struct ObjectInfo {
  std::string key;
  std::uint64_t size = 0;
  Clock::time_point last_modified{};
  std::optional<std::string> e_tag;
};

struct ListPage {
  std::vector<std::string> common_prefixes;  ///< with their trailing delimiter, as S3 sends them
  std::vector<ObjectInfo> objects;
  std::optional<std::string> next_token;
};

struct CompletedPart {
  int number = 0;
  std::string e_tag;
};

struct DeleteFailure {
  std::string key;
  std::string code;
  std::string message;
};

class Client {
 public:
  /// Errors: kInvalidConfig for an empty bucket, a bad endpoint or no credentials. Requests to an
  /// http:// endpoint fail with kInvalidConfig unless `client.allow_http` is set.
  [[nodiscard]] static Result<std::shared_ptr<Client>> make(Config config);

  /// The object's bytes (the half-open `range` of them when given), streamed to `sink`; answers
  /// the object's information (for a range, size is the whole object's when S3 says it).
  [[nodiscard]] Result<ObjectInfo> get(std::string_view key,
                                       std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                                       const http::BodySink& sink) const;
  [[nodiscard]] Result<ObjectInfo> head(std::string_view key) const;
  /// Errors: kPrecondition when `if_absent` and the object exists; kService "not supported"
  /// for `if_absent` without conditional_put.
  [[nodiscard]] Result<void> put(std::string_view key, std::string_view body,
                                 bool if_absent = false) const;
  [[nodiscard]] Result<void> delete_object(std::string_view key) const;
  [[nodiscard]] Result<void> copy(std::string_view from, std::string_view to) const;

  [[nodiscard]] Result<std::string> create_multipart(std::string_view key) const;
  /// The part's ETag. Part numbers count from 1.
  [[nodiscard]] Result<std::string> upload_part(std::string_view key, std::string_view upload_id,
                                                int part_number, std::string_view body) const;
  [[nodiscard]] Result<void> complete_multipart(std::string_view key, std::string_view upload_id,
                                                const std::vector<CompletedPart>& parts) const;
  [[nodiscard]] Result<void> abort_multipart(std::string_view key,
                                             std::string_view upload_id) const;

  /// One page of ListObjectsV2 below `prefix`; with a delimiter, one level.
  [[nodiscard]] Result<ListPage> list(std::string_view prefix,
                                      std::optional<std::string_view> delimiter,
                                      std::optional<std::string_view> continuation,
                                      std::optional<std::string_view> start_after = {},
                                      std::optional<int> max_keys = {}) const;
  /// Deletes up to 1000 keys in one request; answers the keys S3 could not delete.
  [[nodiscard]] Result<std::vector<DeleteFailure>> delete_objects(
      const std::vector<std::string>& keys) const;

  const Config& config() const { return config_; }
  /// `S3Client { bucket: "b", region: "r", endpoint: ..., credentials: ... }`, without secrets.
  std::string debug() const;

 private:
  struct Call;
  Client(Config config, Endpoint endpoint)
      : config_(std::move(config)), endpoint_(std::move(endpoint)), transport_(config_.client) {}

  /// The raw (unencoded) path of `key` below the bucket's address.
  std::string object_path(std::string_view key) const;
  [[nodiscard]] Result<http::Response> send(Call call) const;
  [[nodiscard]] Result<http::Response> send_stream(Call call, const http::BodySink& sink) const;
  [[nodiscard]] Result<http::Request> prepare(Call& call) const;
  Error error_of(const Call& call, const http::Response& response) const;

  Config config_;
  Endpoint endpoint_;
  Transport transport_;
};

/// The error code and message of an S3 error document, when it is one.
std::optional<std::pair<std::string, std::string>> parse_error_document(std::string_view body);

}  // namespace platform::cloud::s3
