// Choosing a table's commit handler from its URI's scheme.

#include <cstdlib>

#include "vrell_io/client/config_key.hpp"
#include "vrell_io/object_store/aws_credentials.hpp"
#include "vrell_io/object_store/storage_options.hpp"
#include "vrell_io/url.hpp"
#include "vrell_table/io/commit.hpp"
#include "vrell_table/io/commit/dynamodb.hpp"

namespace vrell_table::io::commit {

namespace {

constexpr const char* kExactlyOneQuery =
    "`s3+ddb://` scheme and expects exactly one query `ddbTableName`";
constexpr const char* kEmptyTableName = "`s3+ddb://` scheme requires non empty dynamodb table name";

/// The "&"-separated pairs of a query, as written (no decoding); empty pieces are no pairs.
std::vector<std::pair<std::string_view, std::string_view>> raw_pairs(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    pairs.emplace_back(piece.substr(0, eq),
                       eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
  }
  return pairs;
}

bool escaped(std::string_view text) {
  return text.find('+') != std::string_view::npos || text.find('%') != std::string_view::npos;
}

/// The DynamoDB table name of an "s3+ddb" URI. The pair is compared as written, so a name that
/// only matches once decoded is refused.
Result<std::string> dynamodb_table_name(const vrell_io::url::Url& url) {
  const std::string query = url.query.value_or("");  // the pairs below point into it
  const auto pairs = raw_pairs(query);
  if (pairs.size() != 1) return std::unexpected(Error::invalid_input(kExactlyOneQuery));
  const auto& [key, value] = pairs.front();
  if (key != "ddbTableName" || escaped(key) || escaped(value)) {
    return std::unexpected(Error::invalid_input(kExactlyOneQuery));
  }
  if (value.empty()) return std::unexpected(Error::invalid_input(kEmptyTableName));
  return std::string(value);
}

/// Whether the location's S3 options, completed from the environment, allow plain http to an
/// endpoint the location did not choose.
bool allows_plain_http(vrell_io::object_store::StorageOptions options) {
  options.with_env_s3();
  return vrell_io::client::plain_http_allowed(options.as_s3_options(),
                                              /*own_endpoint=*/std::nullopt);
}

/// The handler of an "s3+ddb" table: its DynamoDB client takes the S3 store's credentials and
/// region, and DYNAMODB_ENDPOINT (when set) as its address; an http:// address is used only with
/// allow_http "true".
Result<CommitHandlerPtr> dynamodb_handler(
    std::string table, const std::optional<vrell_io::object_store::ObjectStoreParams>& given) {
  const vrell_io::object_store::ObjectStoreParams params =
      given.value_or(vrell_io::object_store::ObjectStoreParams{});
  const vrell_io::object_store::StorageOptions options(
      params.storage_options.value_or(std::map<std::string, std::string>{}));
  std::optional<std::string> region, key_id, secret, token;
  for (const auto& [key, value] : options.as_s3_options()) {
    if (key.canonical == vrell_io::client::keys::kAwsRegion) region = value;
    if (key.canonical == vrell_io::client::keys::kAwsAccessKeyId) key_id = value;
    if (key.canonical == vrell_io::client::keys::kAwsSecretAccessKey) secret = value;
    if (key.canonical == vrell_io::client::keys::kAwsSessionToken) token = value;
  }
  // Keys given in the options sign the S3 requests, so they sign the DynamoDB ones too.
  auto explicit_credentials = params.aws_credentials;
  if (!explicit_credentials && key_id && secret) {
    explicit_credentials = std::make_shared<vrell_io::client::StaticAwsCredentialProvider>(
        vrell_io::client::AwsCredential{*key_id, *secret, token});
  }
  auto [provider, chosen_region] = vrell_io::object_store::build_aws_credential(
      params.credentials_refresh_offset, std::move(explicit_credentials), region);
  platform::cloud::dynamodb::Config config;
  config.region = chosen_region;
  if (const char* endpoint = std::getenv("DYNAMODB_ENDPOINT")) {
    // An address from the environment may have been set for some other program: signed
    // requests go to it in plain http only when the location asks for plain http itself.
    config.endpoint = endpoint;
    config.client.allow_http = allows_plain_http(options);
  }
  config.credentials = std::make_shared<dynamodb::OSObjectStoreToAwsCredAdaptor>(provider);
  auto client = platform::cloud::dynamodb::Client::make(std::move(config));
  if (!client) return std::unexpected(Error::io("dynamodb error: " + client.error().message()));
  VRELL_ASSIGN_OR_RETURN(auto store, dynamodb::DynamoDBExternalManifestStore::new_external_store(
                                         std::move(*client), std::move(table), "vrelldb"));
  return std::make_shared<const external_manifest::ExternalManifestCommitHandler>(std::move(store));
}

/// Whether the storage options switch on the S3 store's only-if-absent put.
bool conditional_put_enabled(const std::optional<vrell_io::object_store::ObjectStoreParams>& given) {
  if (!given || !given->storage_options) return false;
  const vrell_io::object_store::StorageOptions options(*given->storage_options);
  for (const auto& [key, value] : options.as_s3_options()) {
    if (key.canonical == vrell_io::client::keys::kAwsConditionalPut) return value == "etag";
  }
  return false;
}

}  // namespace

Result<CommitHandlerPtr> commit_handler_from_url(
    std::string_view text, const std::optional<vrell_io::object_store::ObjectStoreParams>& params) {
  const auto url = vrell_io::url::parse(text);
  if (!url) return std::make_shared<const RenameCommitHandler>();  // a plain path
  const std::string& scheme = url->scheme;
  if (scheme == "file" || scheme == "memory" || scheme == "gs" || scheme == "az") {
    return std::make_shared<const RenameCommitHandler>();
  }
  if (scheme == "s3") {
    if (conditional_put_enabled(params)) return std::make_shared<const RenameCommitHandler>();
    return std::make_shared<const UnsafeCommitHandler>();
  }
  if (scheme == "s3+ddb") {
    // The query is checked before anything talks to AWS.
    VRELL_ASSIGN_OR_RETURN(std::string table, dynamodb_table_name(*url));
    return dynamodb_handler(std::move(table), params);
  }
  return std::unexpected(Error::io("Unsupported URI scheme: " + scheme));
}

}  // namespace vrell_table::io::commit
