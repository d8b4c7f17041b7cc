#pragma once
// `platform::cloud::dynamodb::Client`: the DynamoDB JSON 1.0 calls a manifest store needs,
// signed with Signature V4 (service "dynamodb"). Error answers keep the service's error type
// (the part after "#" of "__type") as the error's service code, so a failed condition
// ("ConditionalCheckFailedException", code kPrecondition) is told apart from every other failure;
// a missing table is kNotFound ("ResourceNotFoundException").
//
// Thread-safety: a client may be used by any number of threads at once.

#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/aws/credentials.hpp"
#include "platform/cloud/dynamodb/types.hpp"
#include "platform/cloud/transport.hpp"
#include "platform/cloud/url.hpp"

namespace platform::cloud::dynamodb {

inline constexpr const char* kConditionalCheckFailed = "ConditionalCheckFailedException";

struct Config {
  std::string region = "us-east-1";
  /// A service address in place of AWS's; an http:// one is reached only with
  /// `client.allow_http`.
  std::optional<std::string> endpoint;
  aws::CredentialsProviderPtr credentials;
  ClientOptions client;
};

class Client {
 public:
  /// Errors: kInvalidConfig (no credentials, a bad endpoint).
  [[nodiscard]] static Result<std::shared_ptr<Client>> make(Config config);

  [[nodiscard]] Result<DescribeTableOutput> describe_table(const std::string& table_name) const;
  [[nodiscard]] Result<void> create_table(const CreateTableInput& input) const;
  [[nodiscard]] Result<void> delete_table(const std::string& table_name) const;
  [[nodiscard]] Result<GetItemOutput> get_item(const GetItemInput& input) const;
  /// One page; `last_evaluated_key` says whether more follow.
  [[nodiscard]] Result<QueryOutput> query(const QueryInput& input) const;
  /// Errors: kPrecondition with service code kConditionalCheckFailed when the condition is false.
  [[nodiscard]] Result<void> put_item(const PutItemInput& input) const;

  /// `DynamoDbClient { region: "...", endpoint: "...", credentials: ... }`, without secrets.
  std::string debug() const;

 private:
  Client(Config config, Endpoint endpoint)
      : config_(std::move(config)), endpoint_(std::move(endpoint)), transport_(config_.client) {}
  /// POSTs `body` as the operation; answers the JSON text of a success.
  [[nodiscard]] Result<std::string> call(const char* operation, const std::string& body) const;

  Config config_;
  Endpoint endpoint_;
  Transport transport_;
};

}  // namespace platform::cloud::dynamodb
