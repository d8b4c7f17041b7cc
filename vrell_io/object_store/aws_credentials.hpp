#pragma once
// The AWS credentials of S3 locations: `build_aws_credential` picks the region and the credential
// provider, and `AwsCredentialAdapter` caches the default chain's credentials, fetching anew a
// fixed margin before they expire. Debug forms show no key, secret or token.
//
// Thread-safety: an adapter may be asked from any number of threads at once; lookups share a
// read lock, a refreshed credential is stored under the write lock, and no lock is held while
// the inner provider is asked (callers that find the cache stale together each ask it).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "platform/cloud/aws/credentials.hpp"
#include "vrell_io/client/aws_credential.hpp"

namespace vrell_io::object_store {

class AwsCredentialAdapter final : public client::AwsCredentialProvider {
 public:
  using Clock = std::chrono::system_clock;

  /// An adapter with an empty cache. `now` is the wall clock (tests pass their own).
  AwsCredentialAdapter(platform::cloud::aws::CredentialsProviderPtr inner,
                       std::chrono::nanoseconds credentials_refresh_offset,
                       std::function<Clock::time_point()> now = Clock::now);

  /// `AwsCredentialAdapter { inner: ..., cache: {...}, credentials_refresh_offset: 60s }`.
  std::string debug() const override;
  /// The cached credential while fresh (no expiry, or expiry - margin >= now), else a new one from
  /// `inner`. Errors: generic "N/A" error "Failed to get AWS credentials: <provider error>"; the
  /// cache is then left as it was.
  client::Result<std::shared_ptr<const client::AwsCredential>> get_credential() override;

 private:
  using Cached = std::shared_ptr<const platform::cloud::aws::Credentials>;

  platform::cloud::aws::CredentialsProviderPtr inner_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Cached> cache_;
  std::chrono::nanoseconds credentials_refresh_offset_;
  std::function<Clock::time_point()> now_;
};

/// The credential provider and region of an S3 location. The region is `region` when given, else
/// the region chain's answer, else "us-west-2". A given provider is returned unchanged (no
/// cache); otherwise the default credential chain behind a new AwsCredentialAdapter. Never
/// fails: a missing credential shows when one is first fetched.
std::pair<client::AwsCredentialProviderPtr, std::string> build_aws_credential(
    std::chrono::nanoseconds credentials_refresh_offset,
    client::AwsCredentialProviderPtr aws_credentials, std::optional<std::string> region);

}  // namespace vrell_io::object_store
