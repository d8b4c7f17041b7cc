/*
 * Builds the HTTP client for one remote database from its address, key and region, and carries GET
 * and POST requests through it. try_new checks the inputs and fixes the base address and the
 * default headers; get and post assemble a request on that base and hand it to HttpClient::send,
 * which appends the default headers and gathers the streamed reply. A refusal by the service comes
 * back as a Reply and not as an error, so callers have to run check_response before they use a
 * body. Copies of RestfulVrellDbClient share one HttpClient, and with it one session.
 */
#include "vrelldb/remote/client.hpp"

#include <algorithm>
#include <cstring>

#include "platform/result/try.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_io/url.hpp"
#include "vrelldb/utils.hpp"

namespace vrelldb::remote::client {

namespace {

namespace dt = vrell_core::utils::debug_text;

/// The URL parser's reason for refusing `text`, in the words URL parsers use.
std::string url_error_text(std::string_view text) {
  const auto colon = text.find(':');
  const bool has_scheme =
      colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(text.front())) &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!has_scheme) return "relative URL without a base";
  // The parser refuses an authority for its port or for a character its host may not hold.
  std::string_view authority = text.substr(colon + 1);
  if (authority.starts_with("//")) authority.remove_prefix(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops the user part first, because the colon in "user:pw@host" would otherwise be taken for
  // the start of a port. The last '@' counts, so "u:p@my db" leaves "my db", which has no colon
  // and ends as a domain error.
  authority = authority.substr(
      authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  const auto port = authority.rfind(':');
  // A ']' after the last colon means that the colon lies inside a bracketed IPv6 address and
  // starts no port. "h:99999" has none, so its port is blamed.
  if (port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
    return "invalid port number";
  }
  return "invalid domain character";
}

/// The address with the password of its user part masked.
std::string mask_password(const std::string& address) {
  auto url = vrell_io::url::parse(address);
  // Text without a password is returned exactly as given; only a masked address is written anew
  // from its parsed parts.
  if (!url || url->password.empty()) return address;
  url->password = "***";
  return url->to_string();
}

}  // namespace

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Equal lengths are checked first because std::equal gets no end for `name` and would read
    // past a shorter one.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // The casts matter: std::tolower is undefined for negative values, which a plain char
          // above 0x7F can be.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// CR (0x0D) and LF (0x0A) fall below the 0x20 bound, so an accepted value cannot end its header
// line early. An empty value passes.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Takes the request by value, since the default headers are appended to its own list behind the
// headers that the caller set.
Result<Reply> HttpClient::send(platform::http::Request request) const {
  for (const auto& header : headers_)
    request.headers.emplace_back(header.name, header.value.expose());
  platform::http::Options options;
  options.connect_timeout = timeout_;
  options.total_timeout = timeout_;
  options.max_body_bytes = kMaxReplyBytes;
  options.follow_redirects = false;  // the key goes to the chosen address only
  // Stays 0 until the first chunk is delivered, which is how the failure path below tells "no
  // answer seen" from "answer cut off".
  long status = 0;
  std::string body;
  auto sent = session_.stream(request, options, [&](long s, std::string_view chunk) {
    status = s;
    body.append(chunk);
    return true;
  });
  if (sent) return Reply{sent->status, std::move(sent->headers), std::move(body)};
  // The status arrived but the body did not: the response check reports the status alone.
  if (status != 0 && status != 200) return Reply{status, {}, std::nullopt};
  return std::unexpected(Error::http(sent.error().to_string()));
}

std::string HttpClient::debug() const {
  std::vector<std::pair<dt::Node, dt::Node>> headers;
  for (const auto& header : headers_) {
    headers.emplace_back(dt::str(header.name),
                         header.sensitive ? dt::leaf("Sensitive") : dt::str(header.value.expose()));
  }
  return dt::render(
      dt::record("Client", {{"default_headers", dt::map(std::move(headers))},
                            {"timeout", dt::some(dt::leaf(utils::interval_text(timeout_)))}}),
      false);
}

Result<RestfulVrellDbClient> RestfulVrellDbClient::try_new(std::string_view address,
                                                           std::string_view api_key,
                                                           std::string_view region,
                                                           std::optional<std::string> host_override,
                                                           std::string_view domain_suffix) {
  // The parsed URL has to outlive the whole function, as `db_name` below is a reference into it
  // and the lambda uses that reference too.
  const auto url = vrell_io::url::parse(address);
  if (!url) return std::unexpected(Error::http(url_error_text(address)));
  if (!url->has_authority || url->host.empty()) {
    return std::unexpected(
        Error::http("Invalid database URL (missing host) '" + std::string(address) + "'"));
  }
  const std::string& db_name = url->host;
  std::vector<DefaultHeader> headers;
  if (!is_valid_header_value(api_key)) {
    return std::unexpected(Error::http("non-ascii api key provided"));
  }
  headers.push_back({"x-api-key", platform::cloud::Secret(std::string(api_key)), true});
  // Checks the complete header value but names only the database in the error. It appends to
  // `headers` by reference, so its calls must come before the list is moved into the HttpClient.
  const auto name_header = [&](std::string name, std::string value) -> Result<void> {
    if (!is_valid_header_value(value)) {
      return std::unexpected(Error::http("non-ascii database name '" + db_name + "' provided"));
    }
    headers.push_back({std::move(name), platform::cloud::Secret(std::move(value)), false});
    return {};
  };
  // Independent of the override below: region "local" together with an override sends both the
  // Host header and the database header.
  if (region == "local") {
    ZORV_TRY(name_header("Host", db_name + ".local." + std::string(domain_suffix)));
  }
  if (host_override) {
    ZORV_TRY(name_header("x-vrelldb-database", db_name));
  }
  std::string host = host_override ? std::move(*host_override)
                                   : "https://" + db_name + "." + std::string(region) + "." +
                                         std::string(domain_suffix);
  // Held as shared and const, so each copy of the client, including those kept by tables, uses the
  // same headers and session.
  auto client = std::make_shared<const HttpClient>(std::move(headers), kRequestTimeout);
  return RestfulVrellDbClient(std::move(client), std::move(host));
}

// Host, path and query are joined as they are: the path brings its own leading slash and the query
// must already be encoded.
Result<Reply> RestfulVrellDbClient::get(std::string_view path, std::string_view query) const {
  platform::http::Request request;
  request.url = host_ + std::string(path);
  if (!query.empty()) request.url += "?" + std::string(query);
  return client_->send(std::move(request));
}

Result<Reply> RestfulVrellDbClient::post(std::string_view path, std::string_view body,
                                         std::string_view content_type) const {
  platform::http::Request request;
  request.method = "POST";
  request.url = host_ + std::string(path);
  request.headers = {{"Content-Type", std::string(content_type)}, {"x-request-id", "na"}};
  std::size_t sent = 0;
  // Feeds the body piece by piece, with `sent` as the read position. Ten bytes asked for in
  // buffers of four give 4, 4, 2 and then 0. The callback refers to a local counter and to the
  // caller's bytes, so it must not be used after this function returns.
  request.upload = [body, &sent](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min(capacity, body.size() - sent);
    std::memcpy(buffer, body.data() + sent, n);
    sent += n;
    return n;
  };
  request.upload_size = body.size();
  return client_->send(std::move(request));
}

std::string RestfulVrellDbClient::host_shown() const { return mask_password(host_); }

std::string RestfulVrellDbClient::debug() const {
  return "RestfulVrellDbClient { client: " + client_->debug() +
         ", host: " + dt::quote(host_shown()) + " }";
}

}  // namespace vrelldb::remote::client
