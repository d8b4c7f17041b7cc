/*
 * Routes each store operation to the primary, the secondary or both. Mutations first ask
 * is_primary_only() about the path being written; a match goes straight to the primary, and other
 * paths go through both(), which runs the secondary's half before the primary's. Multipart uploads
 * differ: they open on the secondary, and a MirroringUpload sink brings the primary up to date at
 * shutdown. Reads and listings forward to the primary, so callers see an object once its primary
 * half is done.
 */
#include "vrelldb/io/object_store.hpp"

#include <utility>

namespace vrelldb::io::object_store {

namespace {

/// The secondary's half of a two-store write first; the primary's only when it succeeded.
template <typename Secondary, typename Primary>
client::Result<void> both(Secondary&& secondary, Primary&& primary) {
  // The order means that a failure here returns before the primary is touched. There is no
  // rollback in the other direction: when primary() fails, its error is returned and the secondary
  // keeps its change.
  auto mirrored = secondary();
  if (!mirrored) return mirrored;
  return primary();
}

}  // namespace

bool is_primary_only(const client::Path& path) {
  // The root test comes first because filename() needs a last segment. Only that segment is
  // compared, so "t/_latest.manifest" matches and "_latest.manifest/part" does not.
  return !path.is_root() && path.filename() == kLatestManifest;
}

std::string MirroringObjectStore::display() const {
  return "MirrowingObjectStore\nprimary:\n" + primary_->display() + "secondary:\n" +
         secondary_->display();
}

std::string MirroringObjectStore::debug() const {
  return "MirroringObjectStore { primary: " + primary_->debug() +
         ", secondary: " + secondary_->debug() + " }";
}

client::Result<void> MirroringObjectStore::put(const client::Path& location, client::Bytes bytes) {
  if (is_primary_only(location)) return primary_->put(location, std::move(bytes));
  // Both halves need the bytes, so each lambda passes bytes without moving it; the single-store
  // path above can move.
  return both([&] { return secondary_->put(location, bytes); },
              [&] { return primary_->put(location, bytes); });
}

client::Result<void> MirroringObjectStore::put_opts(const client::Path& location,
                                                    client::Bytes bytes,
                                                    const client::PutOptions& opts) {
  if (is_primary_only(location)) return primary_->put_opts(location, std::move(bytes), opts);
  return both([&] { return secondary_->put_opts(location, bytes, opts); },
              [&] { return primary_->put_opts(location, bytes, opts); });
}

client::Result<client::MultipartUpload> MirroringObjectStore::put_multipart(
    const client::Path& location) {
  if (is_primary_only(location)) return primary_->put_multipart(location);
  auto upload = secondary_->put_multipart(location);
  if (!upload) return upload;
  // Only the sink is replaced. The id stays the one the secondary issued, which is why
  // abort_multipart() must pick its store by the same path test. The old sink is moved into the
  // new MirroringUpload before the assignment overwrites the pointer.
  upload->sink =
      std::make_unique<MirroringUpload>(location, std::move(upload->sink), primary_, secondary_);
  return upload;
}

client::Result<void> MirroringObjectStore::abort_multipart(const client::Path& location,
                                                           const std::string& multipart_id) {
  if (is_primary_only(location)) return primary_->abort_multipart(location, multipart_id);
  return secondary_->abort_multipart(location, multipart_id);
}

client::Result<client::GetResult> MirroringObjectStore::get_opts(const client::Path& location,
                                                                 const client::GetOptions& opts) {
  return primary_->get_opts(location, opts);
}

client::Result<client::Bytes> MirroringObjectStore::get_range(const client::Path& location,
                                                              client::Range range) {
  return primary_->get_range(location, range);
}

client::Result<std::vector<client::Bytes>> MirroringObjectStore::get_ranges(
    const client::Path& location, std::span<const client::Range> ranges) {
  return primary_->get_ranges(location, ranges);
}

client::Result<client::ObjectMeta> MirroringObjectStore::head(const client::Path& location) {
  return primary_->head(location);
}

client::Result<void> MirroringObjectStore::delete_object(const client::Path& location) {
  if (is_primary_only(location)) return primary_->delete_object(location);
  return both(
      [&]() -> client::Result<void> {
        auto deleted = secondary_->delete_object(location);
        // A missing secondary object counts as deleted, otherwise both() would stop before the
        // primary. This also makes a retry work: if the first attempt removed the secondary's
        // object and then failed on the primary, the second finds nothing on the secondary and
        // still reaches the primary.
        if (!deleted && deleted.error().is_not_found()) return {};
        return deleted;
      },
      [&] { return primary_->delete_object(location); });
}

client::MetaStream MirroringObjectStore::list(const std::optional<client::Path>& prefix) {
  return primary_->list(prefix);
}

client::MetaStream MirroringObjectStore::list_with_offset(const std::optional<client::Path>& prefix,
                                                          const client::Path& offset) {
  return primary_->list_with_offset(prefix, offset);
}

client::Result<client::ListResult> MirroringObjectStore::list_with_delimiter(
    const std::optional<client::Path>& prefix) {
  return primary_->list_with_delimiter(prefix);
}

client::Result<void> MirroringObjectStore::copy(const client::Path& from, const client::Path& to) {
  // The destination decides the routing, since it is the path being written; the name of the
  // source plays no part.
  if (is_primary_only(to)) return primary_->copy(from, to);
  return both([&] { return secondary_->copy(from, to); }, [&] { return primary_->copy(from, to); });
}

client::Result<void> MirroringObjectStore::copy_if_not_exists(const client::Path& from,
                                                              const client::Path& to) {
  if (is_primary_only(to)) return primary_->copy_if_not_exists(from, to);
  // The existence condition is tested on the primary alone, and its answer is the result. An
  // object left on the secondary by an attempt whose primary half failed therefore does not block
  // a retry.
  return both([&] { return secondary_->copy(from, to); },
              [&] { return primary_->copy_if_not_exists(from, to); });
}

client::StorePtr MirroringObjectStoreWrapper::wrap(client::StorePtr primary) {
  // Each call makes a new mirroring store, and all of them share the one secondary_.
  return std::make_shared<MirroringObjectStore>(std::move(primary), secondary_);
}

std::string MirroringObjectStoreWrapper::debug() const {
  return "MirroringObjectStoreWrapper { secondary: " + secondary_->debug() + " }";
}

}  // namespace vrelldb::io::object_store
