#pragma once
// `vrell_io::object_store::StorageOptions`: the storage options of a cloud location by name,
// completed from the process environment for one cloud and converted into the configuration keys
// of that cloud's back end. Names are matched without regard to ASCII letter case; values are
// never changed. The debug form hides the values of keys, secrets, tokens and signatures.
//
// Thread-safety: a plain value; the with_env_* operations read the environment, which no other
// thread may change meanwhile.

#include <map>
#include <string>

#include "vrell_io/client/config_key.hpp"

namespace vrell_io::object_store {

class StorageOptions {
 public:
  StorageOptions() = default;
  explicit StorageOptions(std::map<std::string, std::string> options)
      : options_(std::move(options)) {}

  /// Adds every environment variable whose lower-cased name is one of the cloud's own names
  /// (parse_environment_key: "AWS_ENDPOINT_URL", "GOOGLE_STORAGE_TOKEN", "AWS_ALLOW_HTTP", …;
  /// not "ENDPOINT", "TOKEN" or "ALLOW_HTTP"), under the key's canonical text, unless an option is already stored
  /// under exactly that text.
  /// Variables whose name or value is not valid UTF-8 are skipped; of two spellings of one key
  /// the one the environment lists first wins.
  void with_env_s3() { with_env(client::Cloud::kS3); }
  void with_env_gcs() { with_env(client::Cloud::kGcs); }
  void with_env_azure() { with_env(client::Cloud::kAzure); }

  /// The options the cloud's parser accepts, by key; others are dropped. A later entry (in the
  /// map's order) for the same key replaces an earlier one.
  std::map<client::ConfigKey, std::string> as_s3_options() const {
    return as_options(client::Cloud::kS3);
  }
  std::map<client::ConfigKey, std::string> as_gcs_options() const {
    return as_options(client::Cloud::kGcs);
  }
  std::map<client::ConfigKey, std::string> as_azure_options() const {
    return as_options(client::Cloud::kAzure);
  }

  const std::map<std::string, std::string>& options() const { return options_; }
  /// `StorageOptions({"aws_region": "eu-west-1", "aws_secret_access_key": "***"})`.
  std::string debug() const;

 private:
  void with_env(client::Cloud cloud);
  std::map<client::ConfigKey, std::string> as_options(client::Cloud cloud) const;

  std::map<std::string, std::string> options_;
};

/// Whether an option of this name holds a secret (its value is hidden in every debug form).
bool is_secret_option(std::string_view name);

}  // namespace vrell_io::object_store
