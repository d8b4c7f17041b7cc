#pragma once
// `vrell_io::client::AmazonS3`: the S3 back end of the object-store client, over the S3 calls of
// platform/cloud, and `AmazonS3Builder`, which configures it from configuration keys, a URL, a
// credential provider and a region. Multipart uploads send parts of 10 MiB; an object smaller
// than one part is written with a single PUT. Listings page lazily; delete_stream sends bulk
// deletes of up to 1000 keys. Writing only-if-absent (create mode, copy_if_not_exists) needs the
// key "aws_conditional_put" = "etag", else it is not implemented.
//
// Thread-safety: a store may be used by any number of threads at once.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/s3/client.hpp"
#include "vrell_io/client/aws_credential.hpp"
#include "vrell_io/client/config_key.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

class AmazonS3 final : public Store {
 public:
  explicit AmazonS3(std::shared_ptr<platform::cloud::s3::Client> client)
      : client_(std::move(client)) {}

  /// "AmazonS3(bucket)".
  std::string display() const override;
  /// `AmazonS3 { client: S3Client { ... } }`, without secrets.
  std::string debug() const override;

  Result<void> put_opts(const Path& location, Bytes bytes, const PutOptions& opts) override;
  Result<MultipartUpload> put_multipart(const Path& location) override;
  Result<void> abort_multipart(const Path& location, const std::string& multipart_id) override;
  Result<GetResult> get_opts(const Path& location, const GetOptions& opts) override;
  /// Errors: a range with start after end; a range the object does not hold whole.
  Result<Bytes> get_range(const Path& location, Range range) override;
  Result<ObjectMeta> head(const Path& location) override;
  Result<void> delete_object(const Path& location) override;
  PathStream delete_stream(PathStream locations) override;
  MetaStream list(const std::optional<Path>& prefix) override;
  MetaStream list_with_offset(const std::optional<Path>& prefix, const Path& offset) override;
  Result<ListResult> list_with_delimiter(const std::optional<Path>& prefix) override;
  Result<void> copy(const Path& from, const Path& to) override;
  Result<void> copy_if_not_exists(const Path& from, const Path& to) override;

  const platform::cloud::s3::Client& client() const { return *client_; }

 private:
  std::shared_ptr<platform::cloud::s3::Client> client_;
};

class AmazonS3Builder {
 public:
  /// A fresh configuration: no keys, no URL.
  AmazonS3Builder() = default;

  /// Sets a configuration key of the S3 cloud (a later value replaces an earlier one).
  AmazonS3Builder& with_config(ConfigKey key, std::string value);
  /// "s3://bucket/path" (also "s3a://"): takes the bucket.
  AmazonS3Builder& with_url(std::string url);
  AmazonS3Builder& with_credentials(AwsCredentialProviderPtr provider);
  AmazonS3Builder& with_region(std::string region);
  /// Plain http allowed or not, whatever the endpoint (otherwise allow_http among the keys
  /// decides, else an http:// endpoint among them).
  AmazonS3Builder& with_allow_http(bool allow);

  /// Errors: no bucket, a URL that is not an S3 one, bad keys' values, no credentials (neither a
  /// provider nor "aws_access_key_id" with "aws_secret_access_key", unless signing is skipped).
  [[nodiscard]] Result<std::shared_ptr<AmazonS3>> build() const;

 private:
  std::optional<std::string> value(std::string_view key) const;

  std::map<std::string, std::string, std::less<>> config_;
  std::optional<std::string> url_;
  AwsCredentialProviderPtr credentials_;
  std::optional<std::string> region_;
  std::optional<bool> allow_http_;
};

}  // namespace vrell_io::client
