/*
 * Turns blob operations into HTTP requests to the Blob service and the answers into results or
 * errors. An operation fills a Call; send or send_stream gives the transport a callback that runs
 * prepare, and a status outside 2xx goes through error_of. With an account key, prepare signs the
 * text built by string_to_sign, so path, query and headers must be settled before that step. A SAS
 * token goes into the URL's query instead. Account, endpoint and key are fixed in make, and the
 * operations are const.
 */
#include "platform/cloud/azure/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <pugixml.hpp>

#include "platform/cloud/crypto.hpp"
#include "platform/cloud/internal.hpp"

namespace platform::cloud::azure {
namespace {

constexpr const char* kVersion = "2021-08-06";

// The whole 2xx range counts, since the calls here succeed with different codes: 200 for a full
// read, 201 for a created blob, 202 for a delete, 206 for a range.
bool success(long status) { return status >= 200 && status < 300; }

// Compares names without regard to case and answers the first match. An absent header gives an
// empty string, which is just what string_to_sign needs for its blank lines.
std::string header_of(const http::Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (internal::lower(key) == internal::lower(name)) return value;
  }
  return "";
}

BlobInfo info_from_headers(std::string_view blob, const http::Response& response) {
  return BlobInfo{std::string(blob), internal::object_size(response),
                  internal::last_modified(response), response.header("ETag")};
}

}  // namespace

// Checks the config before a client exists, so the other methods can rely on a non-empty account
// and container and a decoded key or a SAS token.
Result<std::shared_ptr<Client>> Client::make(Config config) {
  if (config.account.empty())
    return std::unexpected(Error::invalid_config("Azure: no account name given"));
  if (config.container.empty())
    return std::unexpected(Error::invalid_config("Azure: no container given"));
  std::string key;
  // The configured key is base-64 text, but the HMAC needs the raw bytes, so it is decoded once
  // here and kept beside the config.
  if (config.account_key) {
    auto decoded = crypto::base64_decode(config.account_key->expose());
    if (!decoded)
      return std::unexpected(Error::invalid_config("Azure: the account key is not base-64"));
    key = std::move(*decoded);
  } else if (!config.sas) {
    return std::unexpected(
        Error::invalid_config("Azure: neither an account key nor a SAS token given"));
  }
  // Leading question marks are dropped because prepare writes its own "?" or "&" before the token:
  // "?sv=1" is stored as "sv=1".
  if (config.sas) {
    std::string sas = config.sas->expose();
    while (sas.starts_with('?')) sas.erase(0, 1);
    config.sas = Secret(std::move(sas));
  }
  auto endpoint = Endpoint::parse(
      config.endpoint.value_or(fmt::format("https://{}.blob.core.windows.net", config.account)));
  if (!endpoint) return std::unexpected(endpoint.error());
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<Client>(
      new Client(std::move(config), std::move(*endpoint), std::move(key)));
}

// Tells the two kinds of authorisation apart by whether a decoded key is held, and prints a fixed
// mask in place of either secret.
std::string Client::debug() const {
  return fmt::format(
      "AzureClient {{ account: \"{}\", container: \"{}\", endpoint: \"{}\", auth: {} }}",
      config_.account, config_.container, endpoint_.base(),
      key_.empty() ? "Sas(\"***\")" : "SharedKey(\"***\")");
}

// Used both for the URL and for the signature, which must agree byte for byte. Slashes in a blob
// name stay as they are: container "data" and blob "a/b" give "/data/a/b" after the endpoint's own
// path. An empty blob addresses the container.
std::string Client::encoded_path(std::string_view blob) const {
  std::string path = endpoint_.path + "/" + uri_encode(config_.container);
  if (!blob.empty()) path += "/" + uri_encode(blob, /*encode_slash=*/false);
  return path;
}

// Builds the text in the fixed order Shared Key demands: method, standard headers one per line,
// x-ms- headers, then the resource with its query. An absent header still takes its empty line;
// leaving one out would shift the rest and the service would refuse the signature.
std::string Client::string_to_sign(const http::Request& request, std::string_view account,
                                   std::string_view encoded_path, const QueryParams& query) {
  const std::uint64_t length =
      request.upload ? request.upload_size.value_or(0) : request.body.size();
  std::string out = request.method + "\n";
  for (const char* name : {"Content-Encoding", "Content-Language"})
    out += header_of(request, name) + "\n";
  // Shared Key wants an empty line for a zero length, not "0".
  out += (length == 0 ? std::string() : std::to_string(length)) + "\n";
  for (const char* name : {"Content-MD5", "Content-Type", "Date", "If-Modified-Since", "If-Match",
                           "If-None-Match", "If-Unmodified-Since", "Range"}) {
    out += header_of(request, name) + "\n";
  }
  // The map puts the lower-cased x-ms- names in sorted order, as the signature requires. A range
  // is sent as x-ms-range, so it is signed here and the "Range" line above stays empty.
  std::map<std::string, std::string> ms;
  for (const auto& [name, value] : request.headers) {
    if (internal::lower(name).starts_with("x-ms-"))
      ms[internal::lower(name)] = std::string(internal::trim(value));
  }
  for (const auto& [name, value] : ms) out += name + ":" + value + "\n";
  out += "/" + std::string(account) + std::string(encoded_path);
  // Query names are lower-cased and sorted, and the values of a repeated name are sorted and
  // joined by commas. Create Container's "restype=container" becomes a last line
  // "restype:container".
  std::map<std::string, std::vector<std::string>> params;
  for (const auto& [name, value] : query) params[internal::lower(name)].push_back(value);
  for (auto& [name, values] : params) {
    std::ranges::sort(values);
    std::string joined;
    for (const auto& v : values) joined += (joined.empty() ? "" : ",") + v;
    out += "\n" + name + ":" + joined;
  }
  return out;
}

// Order matters: the two x-ms- headers are added before signing because the signature covers them,
// and Authorization comes last because it carries the signature.
http::Request Client::prepare(const Call& call) const {
  http::Request request;
  request.method = call.method;
  const std::string path = encoded_path(call.blob);
  request.url = endpoint_.scheme + "://" + endpoint_.authority + path;
  std::string query = query_string(call.query);
  if (config_.sas) query += (query.empty() ? "" : "&") + config_.sas->expose();
  if (!query.empty()) request.url += "?" + query;
  request.headers = call.headers;
  request.headers.emplace_back("x-ms-date", format_http_date(Clock::now()));
  request.headers.emplace_back("x-ms-version", kVersion);
  request.body = std::string(call.body);
  if (!key_.empty()) {
    // Signs the query pairs from the call, not the encoded text in the URL, and the same encoded
    // path that went into the URL.
    const std::string signature = crypto::base64(
        crypto::hmac_sha256(key_, string_to_sign(request, config_.account, path, call.query)));
    request.headers.emplace_back("Authorization", "SharedKey " + config_.account + ":" + signature);
  }
  return request;
}

Error Client::error_of(const Call& call, const http::Response& response) const {
  // The header is tried first because an answer to HEAD has no body, which leaves it as the one
  // source of the code.
  std::string code = response.header("x-ms-error-code").value_or("");
  std::string message;
  pugi::xml_document doc;
  // A body that is empty or not XML fails to load; the error then goes out with the status and
  // whatever code the header gave.
  if (doc.load_buffer(response.body.data(), response.body.size())) {
    if (const auto error = doc.child("Error")) {
      if (code.empty()) code = error.child_value("Code");
      message = error.child_value("Message");
      // The service appends request ids and times on further lines.
      message = message.substr(0, message.find('\n'));
    }
  }
  // A missing blob reads like "Azure GET data/a answered 404 BlobNotFound: The specified blob does
  // not exist."
  Error error = Error::service(
      response.status, code,
      fmt::format("Azure {} answered {}{}{}", call.what, response.status,
                  code.empty() ? "" : " " + code, message.empty() ? "" : ": " + message));
  // Put with if_absent on an existing blob is refused with a conflict, so the code is replaced by
  // kPrecondition here. Message, status and service code are kept.
  if (code == "BlobAlreadyExists" || code == "ConditionNotMet") {
    return Error(Error::Code::kPrecondition, error.message(), error.status(), code);
  }
  return error;
}

Result<http::Response> Client::send(const Call& call) const {
  // A callback is passed rather than a finished request, so a request built for a later attempt
  // gets a new x-ms-date and a signature to match.
  auto response = transport_.send_retrying([&] { return Result<http::Request>(prepare(call)); });
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) return std::unexpected(error_of(call, *response));
  return std::move(*response);
}

Result<http::Response> Client::send_stream(const Call& call, const http::BodySink& sink) const {
  auto response =
      transport_.stream_retrying([&] { return Result<http::Request>(prepare(call)); }, sink);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) return std::unexpected(error_of(call, *response));
  return std::move(*response);
}

// The content goes to the sink; the returned BlobInfo is read from the response headers alone.
Result<BlobInfo> Client::get(std::string_view blob,
                             std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                             const http::BodySink& sink) const {
  Call call{
      "GET", std::string(blob), {}, {}, {}, fmt::format("GET {}/{}", config_.container, blob)};
  if (range)
    call.headers.emplace_back("x-ms-range", http::range_header(range->first, range->second));
  auto response = send_stream(call, sink);
  if (!response) return std::unexpected(response.error());
  return info_from_headers(blob, *response);
}

Result<BlobInfo> Client::head(std::string_view blob) const {
  auto response = send(Call{
      "HEAD", std::string(blob), {}, {}, {}, fmt::format("HEAD {}/{}", config_.container, blob)});
  if (!response) return std::unexpected(response.error());
  return info_from_headers(blob, *response);
}

Result<void> Client::put(std::string_view blob, std::string_view body, bool if_absent) const {
  Call call{"PUT", std::string(blob),
            {},    {{"x-ms-blob-type", "BlockBlob"}},
            body,  fmt::format("PUT {}/{}", config_.container, blob)};
  // "If-None-Match: *" makes the service check and write in one step, so of two writers racing for
  // a new name one is refused.
  if (if_absent) call.headers.emplace_back("If-None-Match", "*");
  auto response = send(call);
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> Client::delete_blob(std::string_view blob) const {
  auto response = send(Call{"DELETE",
                            std::string(blob),
                            {},
                            {},
                            {},
                            fmt::format("DELETE {}/{}", config_.container, blob)});
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> Client::create_container() const {
  auto response = send(Call{"PUT",
                            "",
                            {{"restype", "container"}},
                            {},
                            {},
                            fmt::format("Create Container {}", config_.container)});
  // A conflict counts as success, which lets callers create the container again without checking
  // for it first.
  if (!response && response.error().code() != Error::Code::kConflict) {
    return std::unexpected(response.error());
  }
  return {};
}

}  // namespace platform::cloud::azure
