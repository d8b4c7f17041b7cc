/*
 * Shows one folder of an inner store as a store of its own. On the way in, full() puts the prefix
 * before each location and the call goes to the inner store; on the way out, strip() takes it off
 * the locations in metadata and listings. Errors from the inner store are passed on as they come.
 * A new method that takes or reports a location has to make the same two translations, or callers
 * will mix paths of the two stores.
 */
#include "vrell_io/client/prefix.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "vrell_io/client/local_fs.hpp"

namespace vrell_io::client {

// The canonical folder path, without its leading "/", becomes the prefix over a whole-file-system
// store. A folder reached through a link is therefore bound to the link's target at this moment.
Result<StorePtr> PrefixStore::local_folder(const std::string& folder) {
  auto root = Path::from_filesystem_path(folder);
  if (!root) return std::unexpected(ClientError::generic("LocalFileSystem", root.error().message));
  std::error_code ec;
  // Canonicalisation also succeeds for a regular file, so the kind is tested separately. With the
  // error_code overload, a failed test gives false and is reported as not a directory.
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(ClientError::generic("LocalFileSystem", "Not a directory: " + folder));
  }
  return std::make_shared<PrefixStore>(std::move(*root), std::make_shared<LocalFileSystem>());
}

std::string PrefixStore::display() const {
  return "PrefixStore(" + prefix_.to_string() + ", " + inner_->display() + ")";
}

std::string PrefixStore::debug() const {
  return "PrefixStore { prefix: " + prefix_.debug() + ", inner: " + inner_->debug() + " }";
}

// Goes by length alone and does not compare the text, so the location must really lie below the
// prefix. With prefix "data", "data/a/b" is cut at 4 + 1 and gives "a/b".
Path PrefixStore::strip(const Path& location) const {
  if (prefix_.is_root()) return location;
  const std::string& raw = location.as_str();
  // A location equal to the prefix is the root of this store; returning here also keeps the cut
  // below within the string.
  if (raw.size() <= prefix_.as_str().size()) return Path();
  // Every segment of a stored path is already valid, so the rest parses as it stands.
  return Path::parse(std::string_view(raw).substr(prefix_.as_str().size() + 1)).value_or(Path());
}

ObjectMeta PrefixStore::strip(ObjectMeta meta) const {
  meta.location = strip(meta.location);
  return meta;
}

Result<void> PrefixStore::put_opts(const Path& location, Bytes bytes, const PutOptions& opts) {
  return inner_->put_opts(full(location), std::move(bytes), opts);
}

Result<MultipartUpload> PrefixStore::put_multipart(const Path& location) {
  return inner_->put_multipart(full(location));
}

// The id is the inner store's own, handed out by put_multipart, so it is passed back untouched;
// the location needs the same prefix as it had there.
Result<void> PrefixStore::abort_multipart(const Path& location, const std::string& multipart_id) {
  return inner_->abort_multipart(full(location), multipart_id);
}

Result<GetResult> PrefixStore::get_opts(const Path& location, const GetOptions& opts) {
  auto got = inner_->get_opts(full(location), opts);
  if (got) got->meta = strip(std::move(got->meta));
  return got;
}

Result<Bytes> PrefixStore::get_range(const Path& location, Range range) {
  return inner_->get_range(full(location), range);
}

Result<ObjectMeta> PrefixStore::head(const Path& location) {
  auto meta = inner_->head(full(location));
  if (!meta) return meta;
  return strip(std::move(*meta));
}

Result<void> PrefixStore::delete_object(const Path& location) {
  return inner_->delete_object(full(location));
}

// The stream holds a shared pointer to this store, so it may outlive the caller's own. The store
// must therefore be owned by a shared_ptr, as local_folder makes it; otherwise shared_from_this
// throws.
MetaStream PrefixStore::list(const std::optional<Path>& prefix) {
  using Item = Result<ObjectMeta>;
  return vrell_core::utils::stream::map_stream<Item, Item>(
      inner_->list(full(prefix)),
      [self = std::static_pointer_cast<PrefixStore>(shared_from_this())](Item item) -> Item {
        // A failed item has no location to strip and goes through unchanged.
        if (!item) return item;
        return self->strip(std::move(*item));
      },
      [](const Item&) { return true; });
}

Result<ListResult> PrefixStore::list_with_delimiter(const std::optional<Path>& prefix) {
  auto listed = inner_->list_with_delimiter(full(prefix));
  if (!listed) return listed;
  // Both halves of the listing carry full inner paths, so both are stripped.
  for (auto& common : listed->common_prefixes) common = strip(common);
  for (auto& object : listed->objects) object = strip(std::move(object));
  return listed;
}

// The names come back as the inner store gives them, with nothing taken off; only the folder asked
// for is translated.
Result<std::vector<std::string>> PrefixStore::list_object_names(const std::optional<Path>& prefix) {
  return inner_->list_object_names(full(prefix));
}

Result<void> PrefixStore::copy(const Path& from, const Path& to) {
  return inner_->copy(full(from), full(to));
}

// Forwarded as a rename, not made of copy and delete here, so the inner store's own way of
// renaming is used.
Result<void> PrefixStore::rename(const Path& from, const Path& to) {
  return inner_->rename(full(from), full(to));
}

Result<void> PrefixStore::copy_if_not_exists(const Path& from, const Path& to) {
  return inner_->copy_if_not_exists(full(from), full(to));
}

Result<void> PrefixStore::rename_if_not_exists(const Path& from, const Path& to) {
  return inner_->rename_if_not_exists(full(from), full(to));
}

}  // namespace vrell_io::client
