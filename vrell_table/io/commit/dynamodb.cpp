// The DynamoDB manifest store: the one-time check of its table, its four requests and how their
// answers become paths and versions.

#include "vrell_table/io/commit/dynamodb.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace vrell_table::io::commit::dynamodb {

namespace ddb = platform::cloud::dynamodb;

namespace {

// DynamoDB tests this against the stored item with the same full key, in one atomic step with the
// write. With an item for version 7 in place, a second put of 7 is refused, while a put of 8 for
// the same base_uri goes through.
constexpr const char* kPutIfNotExists =
    "attribute_not_exists(base_uri) AND attribute_not_exists(version)";
// Without this condition a PutItem for an absent key would create the entry instead of failing.
constexpr const char* kPutIfExists = "attribute_exists(base_uri) AND attribute_exists(version)";

/// The tables whose key schema passed the check in this process.
struct CheckedTables {
  std::shared_mutex mutex;
  std::set<std::string> names;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
CheckedTables& checked_tables() {
  static CheckedTables tables;
  return tables;
}

// The lock ends with the return, so a caller that gets false sends its request without holding it.
bool already_checked(const std::string& name) {
  auto& tables = checked_tables();
  std::shared_lock lock(tables.mutex);
  return tables.names.contains(name);
}

// Two threads may both miss the name, check the table and arrive here; the second insertion into
// the set changes nothing.
void mark_checked(const std::string& name) {
  auto& tables = checked_tables();
  std::unique_lock lock(tables.mutex);
  tables.names.insert(name);
}

/// A failed request of the client.
Error wrapped(const platform::cloud::Error& error) {
  // A refused condition also becomes IO, so the error kind doesn't tell it from a network failure.
  // This is why the commit handler reads the entry back after a failed insertion.
  return Error::io(fmt::format("dynamodb error: {}, source: {}", error.message(), error.debug()));
}

Error table_error(const std::string& table, std::string_view what) {
  return Error::io(fmt::format("dynamodb table: {} {}", table, what));
}

/// Steps through the last two key-schema elements; both names must be seen.
Result<void> check_key_schema(const std::string& table,
                              const std::vector<ddb::KeySchemaElement>& schema) {
  bool hash = false;
  bool range = false;
  // DynamoDB lists HASH before RANGE, so the walk normally meets `version` first and `base_uri`
  // second, but either order passes.
  auto element = schema.rbegin();
  for (int examined = 0; examined < 2; ++examined, ++element) {
    // Must come before any dereference: an empty schema stops here on the first pass, a table with
    // only a partition key on the second.
    if (element == schema.rend())
      return std::unexpected(table_error(table, "must have HASH and RANGE keys"));
    if (!element->key_type) return std::unexpected(table_error(table, "key types must be defined"));
    if (!element->attribute_name) {
      return std::unexpected(table_error(table, "key must have an attribute name"));
    }
    const std::string& name = *element->attribute_name;
    // Type and name must match as a pair: a HASH key named `id`, or a RANGE key named `base_uri`,
    // falls through to the last branch.
    if (*element->key_type == "HASH" && name == "base_uri") {
      hash = true;
    } else if (*element->key_type == "RANGE" && name == "version") {
      range = true;
    } else {
      return std::unexpected(table_error(table, "unknown key type encountered name:" + name));
    }
  }
  // Each element seen so far matched one of the two pairs, so this fails only when both matched
  // the same one, such as HASH `base_uri` twice.
  if (!hash || !range) {
    return std::unexpected(table_error(
        table, "must have HASH and RANGE keys, named `base_uri` and `version` respectively"));
  }
  return {};
}

// Reads and writes both build their key here, so they address the same item. The version goes out
// as a number, not a string, which makes the sort key order 10 after 9; get_latest_version depends
// on that.
ddb::Item key_of(std::string_view base_uri, std::uint64_t version) {
  return {{"base_uri", ddb::AttributeValue::s(std::string(base_uri))},
          {"version", ddb::AttributeValue::n(std::to_string(version))}};
}

/// A plain unsigned 64-bit decimal, or why not.
std::expected<std::uint64_t, std::string> parse_u64(const std::string& text) {
  // from_chars would report empty text as an invalid argument, which would end up under the
  // invalid digit message below.
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "18446744073709551616", one more than the largest value, ends here. The test must precede the
  // next one, which would catch this code too.
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected("number too large to fit in target type");
  }
  // from_chars stops at the first character it can't use: "12a" yields 12 with `end` at the "a",
  // so the end must be compared as well. "-1" and "+1" fail outright, since neither sign is
  // accepted for an unsigned value.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected("invalid digit found in string");
  }
  return value;
}

}  // namespace

Result<external_manifest::ExternalManifestStorePtr>
DynamoDBExternalManifestStore::new_external_store(DynamoDbClientPtr client, std::string table_name,
                                                  std::string commiter_name) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<const DynamoDBExternalManifestStore> store(new DynamoDBExternalManifestStore(
      std::move(client), std::move(table_name), std::move(commiter_name)));
  // The parameter was moved from above; the name must be read from the store from here on.
  const std::string& table = store->table_name_;
  if (already_checked(table)) return store;
  auto described = store->client_->describe_table(table);
  if (!described) return std::unexpected(wrapped(described.error()));
  if (!described->table) return std::unexpected(table_error(table, "does not exist"));
  if (!described->table->key_schema) {
    return std::unexpected(table_error(table, "does not have a key schema"));
  }
  VRELL_TRY(check_key_schema(table, *described->table->key_schema));
  // Reached only after the schema passed, so a failed request or a rejected table is examined
  // again on the next call.
  mark_checked(table);
  return store;
}

std::string DynamoDBExternalManifestStore::debug() const {
  return fmt::format(
      "DynamoDBExternalManifestStore {{ client: {}, table_name: \"{}\", commiter_name: \"{}\" }}",
      client_->debug(), table_name_, commiter_name_);
}

Result<std::string> DynamoDBExternalManifestStore::get(std::string_view base_uri,
                                                       std::uint64_t version) const {
  // With no value the request leaves ConsistentRead to DynamoDB's default, an eventually
  // consistent read that may miss a write that has just succeeded.
  return get_item(base_uri, version, std::nullopt);
}

Result<std::string> DynamoDBExternalManifestStore::get_consistent(std::string_view base_uri,
                                                                  std::uint64_t version) const {
  return get_item(base_uri, version, true);
}

Result<std::string> DynamoDBExternalManifestStore::get_item(std::string_view base_uri,
                                                            std::uint64_t version,
                                                            std::optional<bool> consistent) const {
  ddb::GetItemInput input{table_name_, key_of(base_uri, version), consistent};
  auto got = client_->get_item(input);
  if (!got) return std::unexpected(wrapped(got.error()));
  // The one case reported as NotFound. resolve_version relies on that kind to look for the
  // manifest in the object store; any other kind ends its lookup.
  if (!got->item) {
    return std::unexpected(Error::not_found(
        fmt::format("dynamodb not found: base_uri: {}; version: {}", base_uri, version)));
  }
  const auto path = got->item->find("path");
  if (path == got->item->end()) return std::unexpected(Error::io("key path is not present"));
  const std::string* text = path->second.as_s();
  if (!text) return std::unexpected(Error::io("key path is not a string"));
  return *text;
}

Result<std::optional<std::pair<std::uint64_t, std::string>>>
DynamoDBExternalManifestStore::get_latest_version(std::string_view base_uri) const {
  ddb::QueryInput input;
  input.table_name = table_name_;
  input.key_condition_expression = "base_uri = :base_uri";
  input.expression_attribute_values = {
      {":base_uri", ddb::AttributeValue::s(std::string(base_uri))}};
  // Descending sort-key order, so together with the limit of 1 the single item returned has the
  // largest version: of 8, 9 and 10, it is 10.
  input.scan_index_forward = false;
  input.limit = 1;
  auto answer = client_->query(input);
  if (!answer) return std::unexpected(wrapped(answer.error()));
  using Latest = std::optional<std::pair<std::uint64_t, std::string>>;
  // No entries is a normal answer, not an error: the commit handler then falls back to the
  // manifests in the object store.
  if (!answer->items || answer->items->empty()) return Latest();
  if (answer->items->size() > 1) {
    return std::unexpected(table_error(table_name_, "return unexpect number of items"));
  }
  const ddb::Item& item = answer->items->front();
  const auto found = [&](const char* column) {
    return Error::io(fmt::format(
        "dynamodb error: found entries for {} but the returned data does not contain {} column",
        base_uri, column));
  };
  const auto version = item.find("version");
  if (version == item.end()) return std::unexpected(found("version"));
  const auto path = item.find("path");
  if (path == item.end()) return std::unexpected(found("path"));
  // DynamoDB transfers numbers as text, hence the parsing step below.
  const std::string* number = version->second.as_n();
  const std::string* text = path->second.as_s();
  if (!number || !text) {
    return std::unexpected(Error::io(
        fmt::format("dynamodb error: found entries for {} but the returned data is not number type",
                    base_uri)));
  }
  auto parsed = parse_u64(*number);
  if (!parsed) {
    return std::unexpected(Error::io(
        fmt::format("dynamodb error: could not parse the version number returned {}, error: {}",
                    *number, parsed.error())));
  }
  return Latest(std::pair{*parsed, *text});
}

// PutItem replaces the whole item rather than merging attributes, so all four are sent each time.
// An update through put_if_exists therefore also overwrites `commiter` with this store's name.
Result<void> DynamoDBExternalManifestStore::put(std::string_view base_uri, std::uint64_t version,
                                                std::string_view path,
                                                const char* condition) const {
  ddb::PutItemInput input;
  input.table_name = table_name_;
  input.item = key_of(base_uri, version);
  input.item["path"] = ddb::AttributeValue::s(std::string(path));
  input.item["commiter"] = ddb::AttributeValue::s(commiter_name_);
  input.condition_expression = condition;
  auto put = client_->put_item(input);
  if (!put) return std::unexpected(wrapped(put.error()));
  return {};
}

Result<void> DynamoDBExternalManifestStore::put_if_not_exists(std::string_view base_uri,
                                                              std::uint64_t version,
                                                              std::string_view path) const {
  return put(base_uri, version, path, kPutIfNotExists);
}

Result<void> DynamoDBExternalManifestStore::put_if_exists(std::string_view base_uri,
                                                          std::uint64_t version,
                                                          std::string_view path) const {
  return put(base_uri, version, path, kPutIfExists);
}

std::string OSObjectStoreToAwsCredAdaptor::debug() const {
  return "OSObjectStoreToAwsCredAdaptor { " + provider_->debug() + " }";
}

platform::cloud::Result<platform::cloud::aws::Credentials>
OSObjectStoreToAwsCredAdaptor::provide_credentials() {
  auto credential = provider_->get_credential();
  if (!credential) {
    return std::unexpected(platform::cloud::Error::credentials(
        "the object store's credential provider failed: " + credential.error().to_string()));
  }
  platform::cloud::aws::Credentials out;
  out.access_key_id = platform::cloud::Secret((*credential)->key_id);
  out.secret_access_key = platform::cloud::Secret((*credential)->secret_key);
  // Temporary credentials are rejected without their session token; long-term ones have none, and
  // the field then stays unset.
  if ((*credential)->token) out.session_token = platform::cloud::Secret(*(*credential)->token);
  out.expiry = platform::cloud::Clock::now() + std::chrono::seconds(600);
  return out;
}

}  // namespace vrell_table::io::commit::dynamodb
