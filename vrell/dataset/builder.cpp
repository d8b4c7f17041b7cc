// Opening a dataset at its newest version: its store, commit handler, session and manifest.

#include "vrell/dataset/builder.hpp"

#include "platform/log/log.hpp"

namespace vrell::dataset::builder {

using vrell_core::Error;
using vrell_core::error::BoxedError;

namespace {

constexpr std::string_view kTarget = "vrell::dataset::builder";

/// Looks for the newest manifest again at most this many times when it vanished under the reader.
constexpr int kVanishedRetries = 16;
/// Lists again at most this many times when a listing found no manifest at all: a listing is no
/// snapshot, and one taken while a version is added and the older ones removed may meet none.
constexpr int kEmptyListingRetries = 3;

}  // namespace

DatasetBuilder DatasetBuilder::from_uri(std::string_view uri) {
  DatasetBuilder builder;
  builder.uri = std::string(uri);
  return builder;
}

DatasetBuilder DatasetBuilder::with_read_params(ReadParams params) && {
  index_cache_size = params.index_cache_size;
  metadata_cache_size = params.metadata_cache_size;
  if (params.store_options) store_options = std::move(*params.store_options);
  if (params.session) session = std::move(params.session);
  if (params.commit_handler) commit_handler = std::move(params.commit_handler);
  return std::move(*this);
}

Result<std::pair<ObjectStore, CommitHandlerPtr>> DatasetBuilder::build_object_store() && {
  CommitHandlerPtr handler = commit_handler;
  if (!handler) {
    VRELL_ASSIGN_OR_RETURN(handler, vrell_table::io::commit::commit_handler_from_url(
                                        uri, std::optional<ObjectStoreParams>(store_options)));
  }
  if (store_options.object_store) {
    // A store the caller built: its URL names the location; the address plays no part.
    auto& [store, url] = *store_options.object_store;
    VRELL_ASSIGN_OR_RETURN(
        ObjectStore facade,
        ObjectStore::from_store(store, url, store_options.block_size, store_options.store_wrapper));
    return std::pair{std::move(facade), std::move(handler)};
  }
  VRELL_ASSIGN_OR_RETURN(auto opened, ObjectStore::from_uri_and_params(uri, store_options));
  opened.first.base_path = std::move(opened.second);
  return std::pair{std::move(opened.first), std::move(handler)};
}

Result<Dataset> DatasetBuilder::load() && {
  const platform::log::Span span(platform::log::Level::kInfo, kTarget, "load");
  SessionPtr opened_session =
      session ? session : session::new_session(index_cache_size, metadata_cache_size);
  VRELL_ASSIGN_OR_RETURN(auto built, std::move(*this).build_object_store());
  auto store = std::make_shared<const ObjectStore>(std::move(built.first));
  Path base = store->base_path;
  return checkout_latest(std::move(store), std::move(base), std::move(opened_session),
                         std::move(built.second));
}

Result<Dataset> checkout_latest(ObjectStorePtr store, Path base, SessionPtr session,
                                CommitHandlerPtr handler) {
  for (int retry = 0, empty = 0;; ++retry) {
    auto latest = handler->resolve_latest_version(base, store->inner);
    if (!latest) {
      if (latest.error().kind() == vrell_core::error::ErrorKind::NotFound &&
          empty++ < kEmptyListingRetries) {
        continue;
      }
      return std::unexpected(Error::dataset_not_found(
          store->display_path(base), vrell_core::error::box_error(std::move(latest).error())));
    }
    auto opened = Dataset::checkout_manifest(store, base, *latest, session, handler);
    if (opened || opened.error().kind() != vrell_core::error::ErrorKind::DatasetNotFound ||
        retry == kVanishedRetries) {
      return opened;
    }
    ZORV_DEBUG(kTarget, "the newest manifest {} vanished before it was read; looking again",
               latest->to_string());
  }
}

}  // namespace vrell::dataset::builder
