#pragma once
// Cloud back ends for tests: each store over its protocol server on loopback (started once per
// test program and shared), or over the in-test GCS fake. Every test gets a fresh prefix (and on
// Azure a container of its own); the S3 bucket and the containers are named after the process.

#include <map>
#include <memory>
#include <string>

#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::testing {

class GcsFake;

enum class CloudBackend { kS3, kAzure, kGcs };

std::string cloud_name(CloudBackend backend);

/// The store of a back end and a prefix no other test uses, or the reason it cannot run.
struct CloudStore {
  client::StorePtr store;
  client::Path root;
  std::string url;  ///< the back end's URL of the root ("s3://zorv-<pid>/t7")
  std::map<std::string, std::string> options;  ///< storage options that reach the server
  const class GcsFake* gcs = nullptr;          ///< the fake behind a GCS store
};
std::expected<CloudStore, std::string> open_cloud_store(CloudBackend backend);

}  // namespace vrell_io::testing
