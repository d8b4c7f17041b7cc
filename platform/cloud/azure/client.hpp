#pragma once
// `platform::cloud::azure::Client`: the Blob service calls an object store needs, authorised with
// the account's Shared Key or a SAS token: Get Blob (ranged), Get Blob Properties, Put Blob
// (optionally only-if-absent), Put Block and Put Block List, List Blobs, Copy Blob, Delete Blob
// and Create Container. Addresses are "https://account.blob.core.windows.net/container/blob", or
// "<endpoint>/container/blob" on a configured endpoint (an emulator's "http://host:port/account").
//
// Thread-safety: a client may be used by any number of threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/secret.hpp"
#include "platform/cloud/time.hpp"
#include "platform/cloud/transport.hpp"
#include "platform/cloud/url.hpp"

namespace platform::cloud::azure {

struct Config {
  std::string account;
  std::string container;
  /// A service address in place of Azure's; an http:// one is reached only with
  /// `client.allow_http`.
  std::optional<std::string> endpoint;
  /// The account key (base-64), for Shared Key; or a SAS token ("sv=...&sig=...").
  std::optional<Secret> account_key;
  std::optional<Secret> sas;
  ClientOptions client;
};

struct BlobInfo {
  std::string name;
  std::uint64_t size = 0;
  Clock::time_point last_modified{};
  std::optional<std::string> e_tag;
};

struct ListPage {
  std::vector<std::string> prefixes;  ///< with their trailing delimiter
  std::vector<BlobInfo> blobs;
  std::optional<std::string> next_marker;
};

class Client {
 public:
  /// Errors: kInvalidConfig (no account or container, neither a key nor a SAS, a bad key or
  /// endpoint).
  [[nodiscard]] static Result<std::shared_ptr<Client>> make(Config config);

  [[nodiscard]] Result<BlobInfo> get(std::string_view blob,
                                     std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                                     const http::BodySink& sink) const;
  [[nodiscard]] Result<BlobInfo> head(std::string_view blob) const;
  /// Errors: kPrecondition when `if_absent` and the blob exists.
  [[nodiscard]] Result<void> put(std::string_view blob, std::string_view body,
                                 bool if_absent = false) const;
  [[nodiscard]] Result<void> delete_blob(std::string_view blob) const;
  /// Copies within the container and waits for the copy to finish. Errors: kPrecondition when
  /// `if_absent` and the destination exists.
  [[nodiscard]] Result<void> copy(std::string_view from, std::string_view to,
                                  bool if_absent = false) const;
  /// Stages block number `index` (ids are fixed-width, so any count up to 50000 works).
  [[nodiscard]] Result<void> put_block(std::string_view blob, int index,
                                       std::string_view body) const;
  /// Commits blocks 0 .. count-1 as the blob's content.
  [[nodiscard]] Result<void> put_block_list(std::string_view blob, int count) const;
  [[nodiscard]] Result<ListPage> list(std::string_view prefix,
                                      std::optional<std::string_view> delimiter,
                                      std::optional<std::string_view> marker,
                                      std::optional<int> max_results = {}) const;
  [[nodiscard]] Result<void> create_container() const;

  const Config& config() const { return config_; }
  /// `AzureClient { account: "...", container: "...", endpoint: "...", auth: SharedKey }`.
  std::string debug() const;

  /// The Shared Key string to sign of a request (for tests).
  static std::string string_to_sign(const http::Request& request, std::string_view account,
                                    std::string_view encoded_path, const QueryParams& query);

 private:
  struct Call {
    std::string method;
    std::string blob;  ///< empty for the container itself
    QueryParams query;
    std::vector<http::Header> headers;
    std::string_view body;
    std::string what;
  };
  Client(Config config, Endpoint endpoint, std::string key)
      : config_(std::move(config)),
        endpoint_(std::move(endpoint)),
        key_(std::move(key)),
        transport_(config_.client) {}

  std::string encoded_path(std::string_view blob) const;
  [[nodiscard]] http::Request prepare(const Call& call) const;
  [[nodiscard]] Result<http::Response> send(const Call& call) const;
  [[nodiscard]] Result<http::Response> send_stream(const Call& call,
                                                   const http::BodySink& sink) const;
  Error error_of(const Call& call, const http::Response& response) const;

  Config config_;
  Endpoint endpoint_;
  std::string key_;  ///< the decoded account key, empty with a SAS
  Transport transport_;
};

}  // namespace platform::cloud::azure
