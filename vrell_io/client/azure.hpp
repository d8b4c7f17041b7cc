#pragma once
// `vrell_io::client::MicrosoftAzure`: the Azure Blob back end of the object-store client, over the
// Blob calls of platform/cloud, authorised with the account's Shared Key or a SAS token, and
// `MicrosoftAzureBuilder`, which configures it from configuration keys and a URL
// ("az://container/path", "azure://container/path" or
// "https://account.blob.core.windows.net/container/path"). Uploads stage blocks of 10 MiB and
// commit them at shutdown; a smaller object is written with one Put Blob.
//
// Thread-safety: a store may be used by any number of threads at once.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/azure/client.hpp"
#include "vrell_io/client/config_key.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

class MicrosoftAzure final : public Store {
 public:
  explicit MicrosoftAzure(std::shared_ptr<platform::cloud::azure::Client> client)
      : client_(std::move(client)) {}

  /// "MicrosoftAzure { account: a, container: c }".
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
  std::shared_ptr<platform::cloud::azure::Client> client_;
};

class MicrosoftAzureBuilder {
 public:
  MicrosoftAzureBuilder& with_config(ConfigKey key, std::string value);
  MicrosoftAzureBuilder& with_url(std::string url);
  /// Plain http allowed or not, whatever the endpoint (otherwise allow_http among the keys
  /// decides, else an http:// endpoint among them).
  MicrosoftAzureBuilder& with_allow_http(bool allow);
  /// Errors: no account or container, neither a key nor a SAS token, a URL of another kind.
  [[nodiscard]] Result<std::shared_ptr<MicrosoftAzure>> build() const;

 private:
  std::map<std::string, std::string, std::less<>> config_;
  std::optional<std::string> url_;
  std::optional<bool> allow_http_;
};

}  // namespace vrell_io::client
