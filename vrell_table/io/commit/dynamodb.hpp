#pragma once
// `vrell_table::io::commit::dynamodb`: the external manifest store over one DynamoDB table, one
// item per (base URI, version): partition key `base_uri` (S, "HASH"), sort key `version` (N,
// "RANGE"), and the attributes `path` (S) and `commiter` (S, the store's committer name). Every
// write sends all four attributes; items are never deleted.
//
// The table's key schema is checked once per process and table name (the names that passed are
// kept in a process-wide set); later stores of that name send no DescribeTable.
//
// Errors: every failed request is IO "dynamodb error: <failure>, source: <cause>"; a false
// condition of a put arrives the same way. The construction and read errors are listed below.
//
// Thread-safety: stores are immutable and may be used by any number of threads at once; the set
// of checked tables is read under a shared lock and changed under an exclusive one, never held
// across a request.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cloud/dynamodb/client.hpp"
#include "vrell_io/client/aws_credential.hpp"
#include "vrell_table/io/commit/external_manifest.hpp"

namespace vrell_table::io::commit::dynamodb {

using DynamoDbClientPtr = std::shared_ptr<const platform::cloud::dynamodb::Client>;

class DynamoDBExternalManifestStore final : public external_manifest::ExternalManifestStore {
 public:
  /// The store, after checking the table's key schema unless this process already did. Errors:
  /// the request's; IO "dynamodb table: <name> does not exist" (no description), "... does not
  /// have a key schema", "... must have HASH and RANGE keys", "... key types must be defined",
  /// "... key must have an attribute name", "... unknown key type encountered name:<name>",
  /// "... must have HASH and RANGE keys, named `base_uri` and `version` respectively".
  [[nodiscard]] static Result<external_manifest::ExternalManifestStorePtr> new_external_store(
      DynamoDbClientPtr client, std::string table_name, std::string commiter_name);

  /// `DynamoDBExternalManifestStore { client: ..., table_name: "...", commiter_name: "..." }`.
  std::string debug() const override;
  /// One GetItem. Errors: NotFound "dynamodb not found: base_uri: <b>; version: <v>"; IO "key path
  /// is not present", "key path is not a string".
  Result<std::string> get(std::string_view base_uri, std::uint64_t version) const override;
  /// The same GetItem with ConsistentRead set.
  Result<std::string> get_consistent(std::string_view base_uri,
                                     std::uint64_t version) const override;
  /// One Query, newest first, one item. Errors: IO "dynamodb error: found entries for <b> but the
  /// returned data does not contain version column" (or "... path column", "... is not number
  /// type"), "dynamodb error: could not parse the version number returned <text>, error: <why>",
  /// "dynamodb table: <name> return unexpect number of items".
  Result<std::optional<std::pair<std::uint64_t, std::string>>> get_latest_version(
      std::string_view base_uri) const override;
  /// One conditional PutItem each.
  Result<void> put_if_not_exists(std::string_view base_uri, std::uint64_t version,
                                 std::string_view path) const override;
  Result<void> put_if_exists(std::string_view base_uri, std::uint64_t version,
                             std::string_view path) const override;

  const std::string& table_name() const { return table_name_; }

 private:
  DynamoDBExternalManifestStore(DynamoDbClientPtr client, std::string table_name,
                                std::string commiter_name)
      : client_(std::move(client)),
        table_name_(std::move(table_name)),
        commiter_name_(std::move(commiter_name)) {}
  Result<std::string> get_item(std::string_view base_uri, std::uint64_t version,
                               std::optional<bool> consistent) const;
  Result<void> put(std::string_view base_uri, std::uint64_t version, std::string_view path,
                   const char* condition) const;

  DynamoDbClientPtr client_;
  std::string table_name_;
  std::string commiter_name_;
};

/// Hands the DynamoDB client the credential of the S3 store's provider: asked anew for every
/// request (no copy kept), with an expiry 600 seconds after the call. A failure of the provider
/// is a credentials error whose text carries it.
class OSObjectStoreToAwsCredAdaptor final : public platform::cloud::aws::CredentialsProvider {
 public:
  explicit OSObjectStoreToAwsCredAdaptor(vrell_io::client::AwsCredentialProviderPtr provider)
      : provider_(std::move(provider)) {}
  std::string debug() const override;
  platform::cloud::Result<platform::cloud::aws::Credentials> provide_credentials() override;

 private:
  vrell_io::client::AwsCredentialProviderPtr provider_;
};

}  // namespace vrell_table::io::commit::dynamodb
