#pragma once
// `vrell::dataset::builder::DatasetBuilder`: opening a dataset from an address (a plain
// file-system path or a "file", "memory", ... URL) at its newest version. Calling order:
// from_uri, then with_read_params (optional), then load. Another version is reached with
// Dataset::checkout_version on the opened dataset.
//
// build_object_store decides, before any file is read, the commit handler (the caller's, or the
// one commit_handler_from_url chooses by the scheme) and the store with the dataset's base path
// (a caller's own store with its URL, whose block size the parameters may override; else the
// storage layer's facade for the address, with the parameters' wrapper applied). An "s3+ddb"
// address without a handler of the caller's gets the DynamoDB-backed handler of its query's table.
//
// Thread-safety: a builder is a plain value used by one thread; every load makes new handlers
// and stores (two opens of one "memory" URL see two separate empty stores).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vrell/dataset.hpp"

namespace vrell::dataset::builder {

class DatasetBuilder {
 public:
  std::string uri;
  ObjectStoreParams store_options;
  std::uint64_t index_cache_size = 256;
  std::uint64_t metadata_cache_size = session::kDefaultMetadataCacheSize;
  SessionPtr session;
  CommitHandlerPtr commit_handler;

  static DatasetBuilder from_uri(std::string_view uri);

  /// Both cache sizes always come from `params`; the store options, session and commit handler
  /// replace the builder's only when `params` carries them.
  DatasetBuilder with_read_params(ReadParams params) &&;

  /// The dataset at its newest version (checkout_latest), inside the info span "load" (target
  /// "vrell::dataset::builder"). Errors: build_object_store's; checkout_latest's.
  [[nodiscard]] Result<Dataset> load() &&;

  /// The store (carrying the dataset's base path) and the commit handler, the handler first.
  /// Errors: commit_handler_from_url's (IO "Unsupported URI scheme: <scheme>", the "s3+ddb"
  /// query errors and those of its table check); the store's (IO for a cloud store
  /// that cannot be built, IO and DatasetNotFound for local paths, InvalidInput for bad path
  /// segments).
  [[nodiscard]] Result<std::pair<ObjectStore, CommitHandlerPtr>> build_object_store() &&;
};

/// The newest version at `base`: the handler's newest manifest, read. A cleanup of old versions
/// removes a manifest only once a newer one exists, so when the newest manifest vanishes between
/// finding and reading it, the newest is looked for again (a few times), and so it is when a
/// listing met no manifest at all (a listing is no snapshot: one taken while a version is added
/// and the older ones removed may see none of them): an existing dataset is never reported
/// missing for it. Errors: DatasetNotFound (path: the base path, source: the handler's error)
/// when no newest manifest resolves; checkout_manifest's.
[[nodiscard]] Result<Dataset> checkout_latest(ObjectStorePtr store, Path base, SessionPtr session,
                                              CommitHandlerPtr handler);

}  // namespace vrell::dataset::builder
