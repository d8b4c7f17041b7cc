#pragma once
// `vrelldb::io::object_store`: the mirroring store a connection installs when its location asks
// for a mirror folder ("mirroredStore"). The wrapper turns every store the engine opens (the
// primary) into a MirroringObjectStore over it and the wrapper's one secondary store. Writes go
// to the secondary first and then to the primary, except for the latest-version pointer
// "_latest.manifest", which lives in the primary only; reads and listings are the primary's
// alone. A write whose secondary half fails is not applied to the primary; one whose primary half
// fails leaves the secondary changed.
//
// A multipart upload is written to the secondary only; its completion then streams the finished
// object from the secondary into a multipart upload on the primary.
//
// Thread-safety: the stores are shared, thread-safe handles and nothing here adds a lock; the two
// halves of a write run one after the other, never at once. An upload is used by one thread at
// a time, like any sink.

#include <cstdint>
#include <memory>
#include <string>

#include "vrell_io/client/store.hpp"
#include "vrell_io/object_store.hpp"

namespace vrelldb::io::object_store {

namespace client = vrell_io::client;

/// The name of the latest-version pointer, which the secondary never receives.
inline constexpr std::string_view kLatestManifest = "_latest.manifest";

/// Whether the last segment of `path` is exactly "_latest.manifest" (letter case counts; the root
/// has no last segment and is mirrored).
bool is_primary_only(const client::Path& path);

class MirroringObjectStore final : public client::Store {
 public:
  /// Requires: both stores are not null.
  MirroringObjectStore(client::StorePtr primary, client::StorePtr secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}

  const client::StorePtr& primary() const { return primary_; }
  const client::StorePtr& secondary() const { return secondary_; }

  /// "MirrowingObjectStore\nprimary:\n<primary>secondary:\n<secondary>".
  std::string display() const override;
  /// `MirroringObjectStore { primary: <debug>, secondary: <debug> }`.
  std::string debug() const override;
  /// The table's own store's name for it.
  std::string display_path(const client::Path& location) const override {
    return primary_->display_path(location);
  }

  client::Result<void> put(const client::Path& location, client::Bytes bytes) override;
  client::Result<void> put_opts(const client::Path& location, client::Bytes bytes,
                                const client::PutOptions& opts) override;
  /// The primary's own upload for "_latest.manifest"; otherwise the secondary's upload id and a
  /// MirroringUpload.
  client::Result<client::MultipartUpload> put_multipart(const client::Path& location) override;
  /// The secondary's upload (the primary's for "_latest.manifest").
  client::Result<void> abort_multipart(const client::Path& location,
                                       const std::string& multipart_id) override;
  client::Result<client::GetResult> get_opts(const client::Path& location,
                                             const client::GetOptions& opts) override;
  client::Result<client::Bytes> get_range(const client::Path& location,
                                          client::Range range) override;
  /// The primary's own (it may merge nearby ranges).
  client::Result<std::vector<client::Bytes>> get_ranges(
      const client::Path& location, std::span<const client::Range> ranges) override;
  client::Result<client::ObjectMeta> head(const client::Path& location) override;
  /// A secondary "not found" does not stop the primary's delete.
  client::Result<void> delete_object(const client::Path& location) override;
  client::MetaStream list(const std::optional<client::Path>& prefix) override;
  client::MetaStream list_with_offset(const std::optional<client::Path>& prefix,
                                      const client::Path& offset) override;
  client::Result<client::ListResult> list_with_delimiter(
      const std::optional<client::Path>& prefix) override;
  client::Result<void> copy(const client::Path& from, const client::Path& to) override;
  /// A plain (overwriting) copy on the secondary, then the conditional copy on the primary.
  client::Result<void> copy_if_not_exists(const client::Path& from,
                                          const client::Path& to) override;

 private:
  client::StorePtr primary_;
  client::StorePtr secondary_;
};

class MirroringObjectStoreWrapper final : public vrell_io::object_store::WrappingObjectStore {
 public:
  /// Requires: `secondary` is not null.
  explicit MirroringObjectStoreWrapper(client::StorePtr secondary)
      : secondary_(std::move(secondary)) {}

  /// A mirroring store over `primary` and the shared secondary. Cannot fail.
  client::StorePtr wrap(client::StorePtr primary) override;
  /// `MirroringObjectStoreWrapper { secondary: <debug> }`.
  std::string debug() const override;
  const client::StorePtr& secondary() const { return secondary_; }

 private:
  client::StorePtr secondary_;
};

/// Where a mirrored upload's completion stands.
enum class MirroringUploadShutdown : std::uint8_t {
  Writing,              ///< open for writes
  CompletingSecondary,  ///< the secondary's completion has begun
  SecondaryComplete,    ///< the secondary holds the whole object
  Copying,              ///< the object is being copied into the primary
  Done,
};

/// The sink of a mirrored upload: bytes go to the secondary's upload; `shutdown` completes it and
/// then copies the object into the primary. Dropped before shutdown, it leaves the secondary's
/// upload incomplete and the primary untouched.
class MirroringUpload final : public client::ByteSink {
 public:
  /// Requires: `sink` and both stores are not null.
  MirroringUpload(client::Path location, std::unique_ptr<client::ByteSink> sink,
                  client::StorePtr primary, client::StorePtr secondary)
      : location_(std::move(location)),
        sink_(std::move(sink)),
        primary_(std::move(primary)),
        secondary_(std::move(secondary)) {}

  /// Errors: "already shutdown" once shutdown has begun; else the secondary sink's.
  std::expected<std::size_t, client::IoError> write(std::span<const std::uint8_t> data) override;
  std::expected<void, client::IoError> flush() override;
  /// Errors: the secondary completion's (the state stays, so it can be called again); a failed
  /// copy into the primary (ends in Done); "shutdown already completed" once Done.
  std::expected<void, client::IoError> shutdown() override;

  MirroringUploadShutdown state() const { return state_; }

 private:
  std::expected<void, client::IoError> copy_to_primary() const;
  std::expected<void, client::IoError> copy_chunks(const client::ObjectMeta& meta,
                                                   client::ByteSink& sink) const;

  MirroringUploadShutdown state_ = MirroringUploadShutdown::Writing;
  client::Path location_;
  std::unique_ptr<client::ByteSink> sink_;
  client::StorePtr primary_;
  client::StorePtr secondary_;
};

/// Bytes read from the secondary per step of the copy into the primary.
inline constexpr std::uint64_t kMirrorCopyChunk = 8 * 1024 * 1024;

}  // namespace vrelldb::io::object_store
