// The operations of a built facade and the extension operations on client stores.
#include <algorithm>

#include "vrell_io/local.hpp"
#include "vrell_io/object_reader.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"

namespace vrell_io::object_store {

using vrell_core::Error;
namespace stream = vrell_core::utils::stream;

namespace {

using stream::map_stream;

// Converts a client result into an engine result. An error becomes an engine error through
// Error::io_from, so code that treats not-found as a normal answer has to look at the client error
// before it converts, as exists does.
template <typename T>
Result<T> to_engine(client::Result<T> r) {
  if (!r) return std::unexpected(Error::io_from(r.error()));
  // A void result holds no value to move out, so the branch is chosen at compile time and the
  // other one is not built for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

// Asks for the object's metadata and reads the answer from the outcome. Not-found is the one error
// that means false; the rest, such as a refused or failed request, go back as errors and are not
// reported as an absent object.
Result<bool> exists(client::Store& store, const client::Path& path) {
  auto meta = store.head(path);
  if (meta) return true;
  if (meta.error().is_not_found()) return false;
  return std::unexpected(Error::io_from(meta.error()));
}

// Lists everything under `dir` lazily: the two lambdas run on items as the returned stream is
// pulled, so a listing error arrives as an item and not from this call.
stream::BoxedStream<Result<client::ObjectMeta>> read_dir_all(
    client::StorePtr store, const client::Path& dir, std::optional<client::Timestamp> cutoff) {
  auto listing = store->list(dir);
  return map_stream<client::Result<client::ObjectMeta>, Result<client::ObjectMeta>>(
      std::move(listing),
      [](client::Result<client::ObjectMeta> item) { return to_engine(std::move(item)); },
      [cutoff](const client::Result<client::ObjectMeta>& item) {
        // The filter sees the client item, before its conversion. An error item passes whatever
        // the cutoff is, since dropping it would make a failed listing look complete. The
        // comparison is strict: an object modified exactly at the cutoff is left out.
        return !cutoff || !item.has_value() || item->last_modified < *cutoff;
      });
}

Result<std::unique_ptr<traits::Reader>> ObjectStore::open(const client::Path& path) const {
  if (scheme == "file") {
    VRELL_ASSIGN_OR_RETURN(auto reader, local::LocalObjectReader::open(path, block_size));
    return std::unique_ptr<traits::Reader>(std::move(reader));
  }
  // This branch has no error result of its own, so a caller cannot take a successful open as proof
  // that the object exists.
  return std::make_unique<object_reader::CloudObjectReader>(inner, path, block_size);
}

// Differs from open for the "file" scheme alone; other schemes fall through to it.
Result<std::unique_ptr<traits::Reader>> ObjectStore::open_kept(const client::Path& path) const {
  if (scheme == "file") {
    VRELL_ASSIGN_OR_RETURN(auto reader, local::LocalObjectReader::open_kept(path, block_size));
    return std::unique_ptr<traits::Reader>(std::move(reader));
  }
  return open(path);
}

Result<std::unique_ptr<object_writer::ObjectWriter>> ObjectStore::create(
    const client::Path& path) const {
  return object_writer::ObjectWriter::make(*this, path);
}

Result<std::vector<std::string>> ObjectStore::read_dir(const client::Path& dir) const {
  // The path's text is parsed again, so a path that Path::parse refuses, for example one with a
  // newline, gives an IO error before the store is asked.
  auto parsed = client::Path::parse(dir.to_string());
  if (!parsed) return std::unexpected(Error::io_from(parsed.error()));
  VRELL_ASSIGN_OR_RETURN(auto listing, to_engine(inner->list_with_delimiter(*parsed)));
  std::vector<std::string> names;
  names.reserve(listing.common_prefixes.size() + listing.objects.size());
  // Folder names come first, then object names. Neither group is sorted here, and nothing in the
  // result tells a folder from an object.
  for (const auto& p : listing.common_prefixes) names.push_back(p.filename());
  for (const auto& o : listing.objects) names.push_back(o.location.filename());
  return names;
}

stream::BoxedStream<Result<client::ObjectMeta>> ObjectStore::read_dir_all(
    const client::Path& dir, std::optional<client::Timestamp> cutoff) const {
  return object_store::read_dir_all(inner, dir, cutoff);
}

Result<bool> ObjectStore::exists(const client::Path& path) const {
  return object_store::exists(*inner, path);
}

Result<std::uint64_t> ObjectStore::size(const client::Path& path) const {
  VRELL_ASSIGN_OR_RETURN(const auto meta, to_engine(inner->head(path)));
  return meta.size;
}

Result<void> ObjectStore::copy(const client::Path& from, const client::Path& to) const {
  return to_engine(inner->copy(from, to));
}

Result<void> ObjectStore::remove_dir_all(const client::Path& dir) const {
  auto parsed = client::Path::parse(dir.to_string());
  if (!parsed) return std::unexpected(Error::io_from(parsed.error()));
  // The check follows the parse, because "/" parses to the empty root path. Without it the listing
  // below would cover the whole store.
  if (parsed->is_root()) {
    return std::unexpected(
        Error::invalid_input("remove_dir_all refuses to remove the root of the store"));
  }
  if (scheme == "file") return local::remove_dir_all(*parsed);
  auto locations = map_stream<client::Result<client::ObjectMeta>, client::Result<client::Path>>(
      inner->list(*parsed),
      [](client::Result<client::ObjectMeta> item) -> client::Result<client::Path> {
        if (!item) return std::unexpected(std::move(item).error());
        return std::move(item->location);
      },
      [](const auto&) { return true; });
  auto deleted = inner->delete_stream(std::move(locations));
  // Stops at the first error. Objects deleted before it stay deleted, so a failed call can leave
  // the folder partly removed.
  while (auto item = deleted->next()) {
    if (!item->has_value()) return std::unexpected(Error::io_from(item->error()));
  }
  return {};
}

stream::BoxedStream<Result<client::Path>> ObjectStore::remove_stream(
    stream::BoxedStream<Result<client::Path>> paths) const {
  // delete_stream takes client results, so an engine error coming in is wrapped in a generic
  // client error. Its text survives but its kind does not: it leaves the outer map_stream as the
  // engine error that io_from makes.
  auto input = map_stream<Result<client::Path>, client::Result<client::Path>>(
      std::move(paths),
      [](Result<client::Path> item) -> client::Result<client::Path> {
        if (item) return std::move(*item);
        return std::unexpected(client::ClientError::generic("N/A", item.error().to_string()));
      },
      [](const auto&) { return true; });
  return map_stream<client::Result<client::Path>, Result<client::Path>>(
      inner->delete_stream(std::move(input)),
      [](client::Result<client::Path> item) { return to_engine(std::move(item)); },
      [](const auto&) { return true; });
}

std::string ObjectStore::display_path(const client::Path& path) const {
  return is_local() ? local::to_local_path(path) : inner->display_path(path);
}

}  // namespace vrell_io::object_store

namespace vrell_io::object_writer {

vrell_core::Result<std::unique_ptr<ObjectWriter>> ObjectWriter::make(
    const object_store::ObjectStore& store, const client::Path& path) {
  auto upload = store.inner->put_multipart(path);
  // The message is built by hand instead of through to_engine, so that it names the path as the
  // store displays it.
  if (!upload) {
    return std::unexpected(vrell_core::Error::io("failed to create object writer for " +
                                                 store.display_path(path) + ": " +
                                                 upload.error().to_string()));
  }
  return std::make_unique<ObjectWriter>(std::move(upload->id), std::move(upload->sink));
}

std::expected<std::size_t, client::IoError> ObjectWriter::write(
    std::span<const std::uint8_t> data) {
  auto n = writer_->write(data);
  // Adds the count the sink returned, not data.size(). At cursor 10, a write of 8 bytes of which 5
  // are accepted moves it to 15, and the caller still has 3 to send. A failed write leaves it
  // where it was.
  if (n) cursor_ += *n;
  return n;
}

}  // namespace vrell_io::object_writer
