#include "platform/cloud/gcs/credentials.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/cloud/crypto.hpp"
#include "platform/cloud/internal.hpp"
#include "platform/cloud/url.hpp"

namespace platform::cloud::gcs {
namespace {

using Json = nlohmann::json;

// Tokens are asked for again this long before they expire.
constexpr auto kMargin = std::chrono::seconds(60);
constexpr auto kLifetime = std::chrono::seconds(3600);

std::string field(const Json& json, const char* name) {
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long seconds_of(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

Result<ServiceAccountKey> ServiceAccountKey::parse(std::string_view json) {
  const Json key = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (key.is_discarded() || !key.is_object()) {
    return std::unexpected(Error::invalid_config("the service account key is not JSON"));
  }
  if (field(key, "type") != "service_account") {
    return std::unexpected(Error::invalid_config("the key is not a service account key"));
  }
  ServiceAccountKey out{field(key, "client_email"), Secret(field(key, "private_key")),
                        field(key, "private_key_id"), field(key, "token_uri")};
  if (out.token_uri.empty()) out.token_uri = "https://oauth2.googleapis.com/token";
  if (out.client_email.empty() || out.private_key.empty()) {
    return std::unexpected(
        Error::invalid_config("the service account key lacks client_email or private_key"));
  }
  return out;
}

ServiceAccountTokenProvider::ServiceAccountTokenProvider(ServiceAccountKey key,
                                                         ClientOptions options,
                                                         std::function<Clock::time_point()> now)
    : key_(std::move(key)), transport_(std::move(options)), now_(std::move(now)) {}

std::string ServiceAccountTokenProvider::debug() const {
  return fmt::format(
      "ServiceAccountTokenProvider {{ client_email: \"{}\", private_key: {}, token_uri: \"{}\" }}",
      key_.client_email, key_.private_key.debug(), redact_url(key_.token_uri));
}

Result<std::string> ServiceAccountTokenProvider::assertion(Clock::time_point at) const {
  Json header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key_.private_key_id.empty()) header["kid"] = key_.private_key_id;
  const Json claims{{"iss", key_.client_email},
                    {"scope", kStorageScope},
                    {"aud", key_.token_uri},
                    {"iat", seconds_of(at)},
                    {"exp", seconds_of(at + kLifetime)}};
  const std::string signing_input =
      crypto::base64url(header.dump()) + "." + crypto::base64url(claims.dump());
  auto signature = crypto::rsa_sha256_sign(key_.private_key.expose(), signing_input);
  if (!signature) return std::unexpected(signature.error());
  return signing_input + "." + crypto::base64url(*signature);
}

Result<Secret> ServiceAccountTokenProvider::token() {
  const Clock::time_point now = now_();
  {
    std::lock_guard lock(mutex_);
    if (cached_ && now + kMargin < cached_->second) return cached_->first;
  }
  auto signed_assertion = assertion(now);
  if (!signed_assertion) return std::unexpected(signed_assertion.error());
  http::Request request = cloud::internal::request(
      "POST", key_.token_uri, {{"Content-Type", "application/x-www-form-urlencoded"}},
      "grant_type=" + uri_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
          "&assertion=" + *signed_assertion);
  auto response = transport_.send(request, /*max_body=*/1 << 20);
  if (!response) {
    return std::unexpected(
        Error::credentials("GCS token exchange failed: " + response.error().message()));
  }
  const Json answer = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  const std::string token = answer.is_object() ? field(answer, "access_token") : "";
  if (response->status != 200 || token.empty()) {
    const std::string reason = answer.is_object() ? field(answer, "error") : "";
    return std::unexpected(Error::credentials(
        fmt::format("GCS token exchange at {} answered {}{}", redact_url(key_.token_uri),
                    response->status, reason.empty() ? "" : ": " + reason)));
  }
  long long lifetime = 3600;
  if (auto it = answer.find("expires_in"); it != answer.end() && it->is_number_integer()) {
    lifetime = it->get<long long>();
  }
  std::lock_guard lock(mutex_);
  cached_ = std::pair{Secret(token), now + std::chrono::seconds(lifetime)};
  return cached_->first;
}

}  // namespace platform::cloud::gcs
