#pragma once
// `vrell_io::client::parse_url_opts`: the client's constructor of a store from a URL and
// configuration keys, for the URL kinds it knows ("gs://", "az://", "azure://" and Azure's https
// addresses), with the path of the URL below the store.
//
// Thread-safety: a plain function.

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "vrell_io/client/config_key.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

/// `allow_http`, when given, decides whether plain http is allowed, whatever the endpoint;
/// otherwise allow_http among the options decides, else an http:// endpoint among them.
/// Errors: a URL of another kind; the back end's configuration errors; a path that is not a
/// valid one.
[[nodiscard]] Result<std::pair<StorePtr, Path>> parse_url_opts(
    std::string_view url, const std::map<ConfigKey, std::string>& options,
    std::optional<bool> allow_http = std::nullopt);

}  // namespace vrell_io::client
