#pragma once
// `vrell_io::client::GoogleCloudStorage`: the Cloud Storage back end of the object-store client,
// over the JSON and upload API calls of platform/cloud, and `GoogleCloudStorageBuilder`, which
// configures it from configuration keys and a "gs://bucket/path" URL. Credentials: a service
// account key (a file or its JSON text), the application-default credentials file, or a bearer
// token given as is. Uploads are resumable sessions sent in chunks of 8 MiB.
//
// Thread-safety: a store may be used by any number of threads at once.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/gcs/client.hpp"
#include "vrell_io/client/config_key.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

class GoogleCloudStorage final : public Store {
 public:
  explicit GoogleCloudStorage(std::shared_ptr<platform::cloud::gcs::Client> client)
      : client_(std::move(client)) {}

  /// "GoogleCloudStorage(bucket)".
  std::string display() const override;
  std::string debug() const override;

  Result<void> put_opts(const Path& location, Bytes bytes, const PutOptions& opts) override;
  Result<MultipartUpload> put_multipart(const Path& location) override;
  Result<void> abort_multipart(const Path& location, const std::string& multipart_id) override;
  Result<GetResult> get_opts(const Path& location, const GetOptions& opts) override;
  Result<Bytes> get_range(const Path& location, Range range) override;
  Result<ObjectMeta> head(const Path& location) override;
  Result<void> delete_object(const Path& location) override;
  MetaStream list(const std::optional<Path>& prefix) override;
  Result<ListResult> list_with_delimiter(const std::optional<Path>& prefix) override;
  Result<void> copy(const Path& from, const Path& to) override;
  Result<void> copy_if_not_exists(const Path& from, const Path& to) override;

 private:
  std::shared_ptr<platform::cloud::gcs::Client> client_;
};

class GoogleCloudStorageBuilder {
 public:
  GoogleCloudStorageBuilder& with_config(ConfigKey key, std::string value);
  GoogleCloudStorageBuilder& with_url(std::string url);
  /// Plain http allowed or not, whatever the endpoint (otherwise allow_http among the keys
  /// decides, else an http:// endpoint among them).
  GoogleCloudStorageBuilder& with_allow_http(bool allow);
  /// Errors: no bucket, no credentials, an unreadable or malformed key, a URL of another kind.
  [[nodiscard]] Result<std::shared_ptr<GoogleCloudStorage>> build() const;

 private:
  std::map<std::string, std::string, std::less<>> config_;
  std::optional<std::string> url_;
  std::optional<bool> allow_http_;
};

}  // namespace vrell_io::client
