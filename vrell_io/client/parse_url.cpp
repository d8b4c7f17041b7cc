/*
 * Turns a URL and configuration keys into a store plus the path the URL names. The scheme or host
 * picks a builder, build_with feeds it, and path_of then cuts the path out of the same URL. Either
 * step's error ends the call.
 */
#include "vrell_io/client/parse_url.hpp"

#include "vrell_io/client/azure.hpp"
#include "vrell_io/client/gcs.hpp"

namespace vrell_io::client {
namespace {

// The path after the URL's authority, without query or fragment.
Result<Path> path_of(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return Path();
  auto path = Path::parse(rest.substr(slash));
  if (!path)
    return std::unexpected(
        ClientError{ClientError::Kind::kInvalidPath, "N/A", path.error().to_string()});
  return std::move(*path);
}

// Works for a builder type with these four methods; no common base is needed. Without allow_http
// the builder is told nothing, so its own rule decides.
template <typename Builder>
Result<StorePtr> build_with(Builder builder, std::string_view url,
                            const std::map<ConfigKey, std::string>& options,
                            std::optional<bool> allow_http) {
  for (const auto& [key, value] : options) builder.with_config(key, value);
  builder.with_url(std::string(url));
  if (allow_http) builder.with_allow_http(*allow_http);
  auto store = builder.build();
  if (!store) return std::unexpected(std::move(store).error());
  return StorePtr(std::move(*store));
}

}  // namespace

Result<std::pair<StorePtr, Path>> parse_url_opts(std::string_view url,
                                                 const std::map<ConfigKey, std::string>& options,
                                                 std::optional<bool> allow_http) {
  // Starts as the error, so a URL that matches neither branch falls through to it.
  Result<StorePtr> store = std::unexpected(
      ClientError::generic("N/A", "Unable to recognise URL \"" + std::string(url) + "\""));
  if (url.starts_with("gs://")) {
    store = build_with(GoogleCloudStorageBuilder(), url, options, allow_http);
  } else if (url.starts_with("az://") || url.starts_with("azure://") ||
             (url.starts_with("https://") &&
              url.find(".blob.core.windows.net") != std::string_view::npos)) {
    store = build_with(MicrosoftAzureBuilder(), url, options, allow_http);
  }
  if (!store) return std::unexpected(std::move(store).error());
  // Read after the build, so a configuration error is reported ahead of a bad path.
  auto path = path_of(url);
  if (!path) return std::unexpected(std::move(path).error());
  return std::pair{std::move(*store), std::move(*path)};
}

}  // namespace vrell_io::client
