#pragma once
// The cloud branches of the facade's store construction: a normalised URL with the scheme "s3",
// "s3+ddb", "gs" or "az" becomes a facade over the S3, GCS or Azure back end (not traced), with
// the scheme "s3" (for "s3+ddb" too), "gs" or "az", the URL's path as base path and block size
// 65536. The storage options are completed from the cloud's own environment variables first
// (StorageOptions::with_env_*). S3 credentials come from the given provider, else from the keys
// in the options, else from the default chain behind the credential cache. On every cloud plain
// http is used only where it was asked for: allow_http "true", or an http:// endpoint given in
// the options without an allow_http of another value ("false" wins over the endpoint); an
// endpoint taken from the environment does not ask for it.
//
// Thread-safety: a plain function; it reads the environment.

#include <chrono>

#include "vrell_core/result.hpp"
#include "vrell_io/client/aws_credential.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_store/storage_options.hpp"
#include "vrell_io/url.hpp"

namespace vrell_io::object_store {

/// Requires: `normalised` comes from ensure_table_uri and has one of the four schemes. Errors:
/// IO with the client error's text when the back end cannot be built; InvalidInput for a path
/// that is no valid object-store path. Credentials are not fetched here.
[[nodiscard]] vrell_core::Result<ObjectStore> configure_cloud_store(
    url::Url normalised, StorageOptions options,
    std::chrono::nanoseconds credentials_refresh_offset,
    client::AwsCredentialProviderPtr aws_credentials);

}  // namespace vrell_io::object_store
