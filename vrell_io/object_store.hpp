#pragma once
// `vrell_io::object_store::ObjectStore`: the engine's handle on one storage location, and the only
// way engine code touches files. It holds the client store that does the work (`inner`), the
// scheme that chose it, the object-store path of the location's root and the block size that
// readers use. A location is a plain file-system path or a URL with one of the schemes of
// kKnownSchemes; local and in-memory stores are wrapped in the traced store. The cloud schemes
// ("s3", "s3+ddb", "gs", "az") get the S3, GCS and Azure back ends, not traced
// (object_store/cloud_store.hpp).
//
// Thread-safety: a built facade is immutable and may be shared by any number of threads; its
// inner store is shareable across threads.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/stream.hpp"
#include "vrell_io/client/aws_credential.hpp"
#include "vrell_io/client/store.hpp"
#include "vrell_io/traits.hpp"
#include "vrell_io/url.hpp"

namespace vrell_io::object_writer {
class ObjectWriter;
}

namespace vrell_io::object_store {

using vrell_core::Result;

/// The schemes a location may carry, in this order.
inline constexpr std::array<std::string_view, 6> kKnownSchemes = {"s3", "s3+ddb", "gs",
                                                                  "az", "file",   "memory"};

/// A caller's wrapper around the store a facade builds (a mirroring store, for instance).
class WrappingObjectStore {
 public:
  virtual ~WrappingObjectStore() = default;
  virtual std::string debug() const = 0;
  /// The store to use in place of `original`.
  virtual client::StorePtr wrap(client::StorePtr original) = 0;
};

/// The AWS credential and the interface that answers one: the S3 back end's.
using AwsCredential = client::AwsCredential;
using AwsCredentialProvider = client::AwsCredentialProvider;

/// The parameters with which a store is opened. Copies share the store, the provider and the
/// wrapper, and copy everything else.
struct ObjectStoreParams {
  /// Used only by ObjectStore::from_store with `object_store`.
  std::optional<std::uint64_t> block_size;
  /// A store the caller built itself, and the URL it serves.
  std::optional<std::pair<client::StorePtr, url::Url>> object_store;
  std::chrono::nanoseconds credentials_refresh_offset = std::chrono::seconds(60);
  std::shared_ptr<AwsCredentialProvider> aws_credentials;
  std::shared_ptr<WrappingObjectStore> store_wrapper;
  std::optional<std::map<std::string, std::string>> storage_options;

  /// The defaults with `provider` and, when a region is given, the one option "region".
  static ObjectStoreParams with_aws_credentials(std::shared_ptr<AwsCredentialProvider> provider,
                                                std::optional<std::string> region);
};

/// Normalises a table location into a URL: known cloud and memory URLs stay URLs; a "file" URL,
/// a plain path or a URL of any other scheme is canonicalised (it must exist) and becomes a
/// "file" URL. Trailing "/" of the path are removed. Errors: InvalidTableLocation (a "file" URL
/// with a host; a path that cannot be put into a URL), DatasetNotFound (no such path).
[[nodiscard]] Result<url::Url> ensure_table_uri(std::string_view location);

class ObjectStore {
 public:
  client::StorePtr inner;
  std::string scheme;
  client::Path base_path;
  std::uint64_t block_size = 4096;

  /// The whole local file system: scheme "file", root path, block size 4096. No I/O.
  static ObjectStore local();
  /// The local route: "~" expanded, the directory created when missing, canonicalised. Returns
  /// the facade and the location's object-store path. Errors: IO.
  [[nodiscard]] static Result<std::pair<ObjectStore, client::Path>> from_path(
      std::string_view path);
  [[nodiscard]] static Result<std::pair<ObjectStore, client::Path>> new_from_path(
      std::string_view path) {
    return from_path(path);
  }
  /// A facade over a store the caller holds; no traced store is added and no I/O is made. The
  /// block size defaults to 4096 for the scheme "file" and 65536 otherwise. Errors: InvalidInput
  /// for a URL path with an empty, "." or ".." segment.
  [[nodiscard]] static Result<ObjectStore> from_store(client::StorePtr store, const url::Url& url,
                                                      std::optional<std::uint64_t> block_size,
                                                      std::shared_ptr<WrappingObjectStore> wrapper);
  /// A location (URL or plain path) with the given parameters; the parameters' wrapper, when
  /// present, is applied once to the store built. Errors: those of ensure_table_uri and of the
  /// local route; IO for a cloud store that cannot be built; IO "Unsupported URI scheme: ...".
  [[nodiscard]] static Result<std::pair<ObjectStore, client::Path>> from_uri_and_params(
      std::string_view location, const ObjectStoreParams& params);
  [[nodiscard]] static Result<std::pair<ObjectStore, client::Path>> from_uri(
      std::string_view location) {
    return from_uri_and_params(location, ObjectStoreParams{});
  }

  bool is_local() const { return scheme == "file"; }
  /// How error texts name `path`: its file-system path (to_local_path: "/" and the path) on a
  /// local store, the path's text elsewhere.
  std::string display_path(const client::Path& path) const;
  /// `ObjectStore { inner: ..., scheme: "file", base_path: Path { raw: ".." }, block_size: 4096 }`.
  std::string debug() const;

  // Operations (their errors: IO with the underlying text unless said otherwise).

  /// A reader of the object. Errors for the scheme "file": NotFound for a missing file. Other
  /// schemes make a reader without I/O.
  [[nodiscard]] Result<std::unique_ptr<traits::Reader>> open(const client::Path& path) const;
  /// A reader to be held across many reads (a cache's): for the scheme "file" the file mapped
  /// whole and its descriptor closed (`LocalObjectReader::open_kept`); otherwise `open`.
  [[nodiscard]] Result<std::unique_ptr<traits::Reader>> open_kept(const client::Path& path) const;
  /// A new object writer. Errors: IO "failed to create object writer for <path>: <error>".
  [[nodiscard]] Result<std::unique_ptr<object_writer::ObjectWriter>> create(
      const client::Path& path) const;
  /// The names directly below `dir`: sub-directories first, then objects.
  [[nodiscard]] Result<std::vector<std::string>> read_dir(const client::Path& dir) const;
  /// Every object below `dir`, lazily; with a cutoff only those modified strictly before it.
  vrell_core::utils::stream::BoxedStream<Result<client::ObjectMeta>> read_dir_all(
      const client::Path& dir, std::optional<client::Timestamp> cutoff) const;
  [[nodiscard]] Result<bool> exists(const client::Path& path) const;
  /// Errors: IO (a missing object too).
  [[nodiscard]] Result<std::uint64_t> size(const client::Path& path) const;
  [[nodiscard]] Result<void> copy(const client::Path& from, const client::Path& to) const;
  /// Local: the tree is removed (NotFound when missing). Other stores: every object below it is
  /// deleted; nothing below it is a success. Errors: InvalidInput for the store's root, which is
  /// never removed (on the local store it is the whole file system).
  [[nodiscard]] Result<void> remove_dir_all(const client::Path& dir) const;
  /// Lazily deletes the paths of `paths`, in input order; error items become IO items.
  vrell_core::utils::stream::BoxedStream<Result<client::Path>> remove_stream(
      vrell_core::utils::stream::BoxedStream<Result<client::Path>> paths) const;
};

/// The store of a location opened through the URL route.
[[nodiscard]] Result<ObjectStore> configure_store(std::string_view url,
                                                  const ObjectStoreParams& params);

// The extension operations, on any client store.

/// Head: true for metadata, false for not-found, IO for any other error.
[[nodiscard]] Result<bool> exists(client::Store& store, const client::Path& path);
/// Every object below `dir` at any depth, lazily; errors become IO items.
vrell_core::utils::stream::BoxedStream<Result<client::ObjectMeta>> read_dir_all(
    client::StorePtr store, const client::Path& dir, std::optional<client::Timestamp> cutoff);

}  // namespace vrell_io::object_store
