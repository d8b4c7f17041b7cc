/*
 * Turns a location, either a URL or a plain path, into a store facade with a base path and a block
 * size. URL text passes through ensure_table_uri, which normalizes it, and configure_store, which
 * picks the backend by scheme; other text goes to from_path, which creates a missing directory.
 * from_uri_and_params chooses between the two routes and applies the caller's wrapper last, so it
 * sits outside the tracing layer of the local and in-memory stores.
 */
#include "vrell_io/object_store.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "vrell_io/client/local_fs.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/object_store/cloud_store.hpp"
#include "vrell_io/object_store/tracing.hpp"

namespace vrell_io::object_store {

namespace fs = std::filesystem;
using vrell_core::Error;
using vrell_core::error::BoxedError;

namespace {

constexpr std::uint64_t kLocalBlockSize = 4096;
constexpr std::uint64_t kCloudBlockSize = 64 * 1024;

std::string os_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// Expands only a lone "~" or a leading "~/": with HOME=/home/u, "~/data" becomes "/home/u/data",
// while "~other/data" stays as it is. With HOME unset or empty the text is returned unchanged.
std::string expand_home(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  return std::string(home) + std::string(path.substr(1));
}

bool is_cloud(std::string_view scheme) {
  return scheme == "s3" || scheme == "s3+ddb" || scheme == "gs" || scheme == "az";
}

/// Every trailing "/" removed; a "file" URL keeps the one "/" its syntax needs.
void trim_trailing_slashes(url::Url& u) {
  while (u.path.ends_with('/')) u.path.pop_back();
  if (u.path.empty() && u.scheme == "file") u.path = "/";
}

}  // namespace

ObjectStoreParams ObjectStoreParams::with_aws_credentials(
    std::shared_ptr<AwsCredentialProvider> provider, std::optional<std::string> region) {
  ObjectStoreParams params;
  params.aws_credentials = std::move(provider);
  if (region) params.storage_options = std::map<std::string, std::string>{{"region", *region}};
  return params;
}

// Known schemes other than "file" return with only their trailing slashes trimmed and no look at
// the disk. Everything else becomes a local path, which must exist.
Result<url::Url> ensure_table_uri(std::string_view location) {
  std::string local_path;
  if (auto parsed = url::parse(location)) {
    if (parsed->scheme == "file") {
      auto path = parsed->to_file_path();
      if (!path) {
        return std::unexpected(Error::invalid_table_location(
            "Invalid table location: " + std::string(location) + "\nError: ()"));
      }
      local_path = *path;
    } else if (std::find(kKnownSchemes.begin(), kKnownSchemes.end(), parsed->scheme) !=
               kKnownSchemes.end()) {
      trim_trailing_slashes(*parsed);
      return *parsed;
    } else {
      // A URL with an unknown scheme is taken as a local file name, so a path that merely looks
      // like a URL can still be opened.
      local_path = std::string(location);
    }
  } else {
    local_path = std::string(location);
  }
  std::error_code ec;
  // Resolves symlinks and ".." segments, so two spellings of one directory give the same URL. It
  // needs an existing path, and any failure here is reported as dataset_not_found.
  const fs::path canonical = fs::canonical(local_path, ec);
  if (ec) {
    return std::unexpected(
        Error::dataset_not_found(std::string(location), BoxedError::message(os_text(ec))));
  }
  auto u = url::Url::from_directory_path(canonical.string());
  if (!u) {
    return std::unexpected(Error::invalid_table_location(
        "Could not construct a URL from canonicalized path: " + std::string(location) +
        ".\nSomething must be very wrong with the table path."));
  }
  trim_trailing_slashes(*u);
  return *u;
}

ObjectStore ObjectStore::local() {
  return ObjectStore{tracing::traced(std::make_shared<client::LocalFileSystem>()), "file",
                     client::Path(), kLocalBlockSize};
}

Result<std::pair<ObjectStore, client::Path>> ObjectStore::from_path(std::string_view path) {
  const fs::path expanded = expand_home(path);
  std::error_code ec;
  const bool present = fs::exists(expanded, ec);
  // A missing path makes exists answer false without an error, so an error here means the check
  // itself failed, for example on a parent directory that may not be searched.
  if (ec) return std::unexpected(Error::io(os_text(ec)));
  if (!present) {
    fs::create_directories(expanded, ec);
    if (ec) return std::unexpected(Error::io(os_text(ec)));
  }
  // Has to follow the creation above, because canonical fails on a missing path.
  const fs::path canonical = fs::canonical(expanded, ec);
  if (ec) return std::unexpected(Error::io(os_text(ec)));
  auto base = client::Path::parse(canonical.string());
  if (!base) return std::unexpected(Error::io_from(base.error()));
  auto returned = client::Path::from_filesystem_path(canonical);
  if (!returned) return std::unexpected(Error::io_from(returned.error()));
  ObjectStore store{tracing::traced(std::make_shared<client::LocalFileSystem>()), "file",
                    std::move(*base), kLocalBlockSize};
  return std::pair{std::move(store), std::move(*returned)};
}

Result<ObjectStore> ObjectStore::from_store(client::StorePtr store, const url::Url& u,
                                            std::optional<std::uint64_t> block_size,
                                            std::shared_ptr<WrappingObjectStore> wrapper) {
  VRELL_ASSIGN_OR_RETURN(client::Path base, client::Path::from_text(u.path));
  const std::uint64_t size =
      block_size.value_or(u.scheme == "file" ? kLocalBlockSize : kCloudBlockSize);
  // A null wrapper leaves the store as given. This route adds no tracing layer of its own.
  client::StorePtr inner = wrapper ? wrapper->wrap(std::move(store)) : std::move(store);
  return ObjectStore{std::move(inner), u.scheme, std::move(base), size};
}

Result<ObjectStore> configure_store(std::string_view location, const ObjectStoreParams& params) {
  // A missing "file" directory already fails here with dataset_not_found, so from_path below does
  // not get to create it. The params' store_wrapper is not applied in this function;
  // from_uri_and_params does that.
  VRELL_ASSIGN_OR_RETURN(url::Url u, ensure_table_uri(location));
  if (is_cloud(u.scheme)) {
    return configure_cloud_store(
        std::move(u),
        StorageOptions(params.storage_options.value_or(std::map<std::string, std::string>{})),
        params.credentials_refresh_offset, params.aws_credentials);
  }
  if (u.scheme == "file") {
    auto path = u.to_file_path();
    if (!path) return std::unexpected(Error::io("Unsupported URI scheme: file"));
    VRELL_ASSIGN_OR_RETURN(auto opened, ObjectStore::from_path(*path));
    return std::move(opened.first);
  }
  if (u.scheme == "memory") {
    VRELL_ASSIGN_OR_RETURN(client::Path base, client::Path::from_text(url::percent_decode(u.path)));
    // Each call builds its own InMemory and gives it the cloud block size, 65536 bytes.
    return ObjectStore{tracing::traced(std::make_shared<client::InMemory>()), "memory",
                       std::move(base), kCloudBlockSize};
  }
  return std::unexpected(Error::io("Unsupported URI scheme: " + u.scheme));
}

Result<std::pair<ObjectStore, client::Path>> ObjectStore::from_uri_and_params(
    std::string_view location, const ObjectStoreParams& params) {
  std::pair<ObjectStore, client::Path> opened;
  if (auto parsed = url::parse(location)) {
    VRELL_ASSIGN_OR_RETURN(ObjectStore store, configure_store(location, params));
    // A location that ended on the local route names the canonical directory, whatever escapes
    // or relative segments its text held, so the returned path is the facade's own root.
    client::Path path = store.base_path;
    if (!store.is_local()) {
      // Decodes the path of the location as it was given, not of the trimmed URL; "%20" becomes a
      // space.
      VRELL_ASSIGN_OR_RETURN(path, client::Path::from_text(url::percent_decode(parsed->path)));
    }
    opened = {std::move(store), std::move(path)};
  } else {
    VRELL_ASSIGN_OR_RETURN(opened, from_path(location));
  }
  // Both routes meet here with the wrapper not yet applied, so it goes on exactly once.
  if (params.store_wrapper) {
    opened.first.inner = params.store_wrapper->wrap(std::move(opened.first.inner));
  }
  return opened;
}

std::string ObjectStore::debug() const {
  return fmt::format("ObjectStore {{ inner: {}, scheme: \"{}\", base_path: {}, block_size: {} }}",
                     inner ? inner->debug() : "None", scheme, base_path.debug(), block_size);
}

}  // namespace vrell_io::object_store
