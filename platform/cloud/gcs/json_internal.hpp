#pragma once
// JSON helpers shared by the Cloud Storage client's files.

#include <nlohmann/json.hpp>

#include "platform/cloud/gcs/client.hpp"

namespace platform::cloud::gcs::internal {

/// The text at `name`, or empty.
std::string field(const nlohmann::json& json, const char* name);
/// An object resource. Errors: kInvalidResponse for a bad size or time.
[[nodiscard]] Result<ObjectInfo> info_of(const nlohmann::json& json);

}  // namespace platform::cloud::gcs::internal
