/*
 * Answers S3 credential requests from a one-entry cache placed in front of a slower provider, and
 * picks the region and provider for a location. A lookup copies the cached pointer under the
 * shared lock, judges its age after letting go, and asks the inner provider only when the entry is
 * missing or too near its expiry. What comes back is stored under the exclusive lock and converted
 * to the client's type. Failures reach the caller and are not cached, so the next call asks again.
 */
#include "vrell_io/object_store/aws_credentials.hpp"

#include <fmt/format.h>

#include <mutex>

#include "platform/cloud/aws/region.hpp"
#include "vrell_core/result.hpp"

namespace vrell_io::object_store {
namespace {

constexpr const char* kCacheKey = "aws_credentials";
constexpr const char* kFallbackRegion = "us-west-2";

// Builds a new client credential on each call, so callers never share an object with the cache. A
// missing session token stays absent instead of becoming an empty string.
std::shared_ptr<const client::AwsCredential> credential_of(
    const platform::cloud::aws::Credentials& credentials) {
  std::optional<std::string> token;
  if (credentials.session_token) token = credentials.session_token->expose();
  return std::make_shared<const client::AwsCredential>(
      client::AwsCredential{credentials.access_key_id.expose(),
                            credentials.secret_access_key.expose(), std::move(token)});
}

// Whole seconds print as seconds, anything finer as nanoseconds: 60 s gives "60s", 1.5 s gives
// "1500000000ns" and zero gives "0s".
std::string duration_text(std::chrono::nanoseconds d) {
  if (d % std::chrono::seconds(1) == std::chrono::nanoseconds(0)) {
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  return fmt::format("{}ns", d.count());
}

}  // namespace

AwsCredentialAdapter::AwsCredentialAdapter(platform::cloud::aws::CredentialsProviderPtr inner,
                                           std::chrono::nanoseconds credentials_refresh_offset,
                                           std::function<Clock::time_point()> now)
    : inner_(std::move(inner)),
      credentials_refresh_offset_(credentials_refresh_offset),
      now_(std::move(now)) {}

std::string AwsCredentialAdapter::debug() const {
  std::string cache = "<locked>";
  // Only tries the lock, so printing an adapter does not wait for a thread that is storing a
  // credential; the placeholder text stands in then. The loop needs no separator because
  // get_credential writes under a single key.
  if (std::shared_lock lock(mutex_, std::try_to_lock); lock.owns_lock()) {
    cache = "{";
    for (const auto& [key, value] : cache_) cache += "\"" + key + "\": " + value->debug();
    cache += "}";
  }
  return fmt::format(
      "AwsCredentialAdapter {{ inner: {}, cache: {}, credentials_refresh_offset: {} }}",
      inner_->debug(), cache, duration_text(credentials_refresh_offset_));
}

client::Result<std::shared_ptr<const client::AwsCredential>>
AwsCredentialAdapter::get_credential() {
  Cached cached;
  {
    std::shared_lock lock(mutex_);
    if (auto it = cache_.find(kCacheKey); it != cache_.end()) cached = it->second;
  }
  // Stale exactly when expiry - margin < now: the instant itself still counts as fresh.
  const bool fresh =
      cached && (!cached->expiry || !(*cached->expiry - credentials_refresh_offset_ < now_()));
  // With an offset of 60 s and an expiry of 12:00:00, the entry is still served at 11:59:00
  // exactly and refetched from the next clock tick on.
  if (fresh) return credential_of(*cached);

  auto fetched = inner_->provide_credentials();
  if (!fetched) {
    const auto error =
        vrell_core::Error::internal("Failed to get AWS credentials: " + fetched.error().message());
    return std::unexpected(client::ClientError::generic("N/A", error.to_string()));
  }
  // The cache holds pointers to const objects, so a reader that copied the old pointer can go on
  // using it after the entry is replaced. The new credential is returned without an age check: one
  // already inside the margin is handed out once and fetched again on the next call.
  auto stored = std::make_shared<const platform::cloud::aws::Credentials>(std::move(*fetched));
  {
    std::unique_lock lock(mutex_);
    cache_[kCacheKey] = stored;
  }
  return credential_of(*stored);
}

std::pair<client::AwsCredentialProviderPtr, std::string> build_aws_credential(
    std::chrono::nanoseconds credentials_refresh_offset,
    client::AwsCredentialProviderPtr aws_credentials, std::optional<std::string> region) {
  const auto chain = platform::cloud::aws::RegionChain::default_chain().or_else(kFallbackRegion);
  const std::optional<std::string> chain_region = chain.region();
  // An engaged `region` wins even when it is an empty string; only nullopt falls through to the
  // chain's answer.
  std::string chosen = region.value_or(chain_region.value_or(kFallbackRegion));
  if (aws_credentials) return {std::move(aws_credentials), std::move(chosen)};
  auto inner = platform::cloud::aws::default_credential_chain(chain.region());
  return {std::make_shared<AwsCredentialAdapter>(std::move(inner), credentials_refresh_offset),
          std::move(chosen)};
}

}  // namespace vrell_io::object_store
