/*
 * Implements the Store operations for Cloud Storage by forwarding them to a shared client and
 * translating its results. Object names become paths and client errors become ClientErrors on the
 * way back, mostly through the helpers in the cloud namespace. Reads and listings hand those
 * helpers a callback that makes the request. A multipart upload opens a session first, then a
 * MultipartSink feeds chunks to a ChunkTarget, which tracks the position within that session.
 */
#include "vrell_io/client/gcs.hpp"

#include <fmt/format.h>

#include "vrell_io/client/cloud_internal.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "GCS";
// Chunks of a resumable upload must be multiples of 256 KiB.
constexpr std::size_t kChunkSize = 8 * 1024 * 1024;

using platform::cloud::Error;
using Client = platform::cloud::gcs::Client;

ClientError error_at(const Path& path, const Error& error) {
  return cloud::to_client_error(kStore, path, error);
}

ObjectMeta meta_of(Path location, const platform::cloud::gcs::ObjectInfo& info) {
  return ObjectMeta{std::move(location),
                    std::chrono::time_point_cast<std::chrono::nanoseconds>(info.updated), info.size,
                    info.e_tag};
}

// Sends the chunks of one session in order, with offset_ as the position of the next byte. After
// two 8 MiB parts it is 16777216, so a last chunk of 3 bytes declares a total of 16777219.
class ChunkTarget final : public cloud::PartTarget {
 public:
  ChunkTarget(std::shared_ptr<Client> client, Path location, std::string session)
      : client_(std::move(client)), location_(std::move(location)), session_(std::move(session)) {}

  Result<void> put_part(std::string part) override {
    // The total is passed as nullopt because the final size is not known until complete runs.
    auto sent = client_->upload_chunk(session_, offset_, part, std::nullopt);
    if (!sent) return std::unexpected(error_at(location_, sent.error()));
    // Advanced only after a successful send, so offset_ counts just the bytes of chunks that were
    // accepted.
    offset_ += part.size();
    return {};
  }

  Result<void> complete(std::string last) override {
    // Sent even when last is empty, since this is the call that states the total size. An upload
    // of exactly 8 MiB ends with an empty chunk at offset 8388608 and that same total.
    auto sent = client_->upload_chunk(session_, offset_, last, offset_ + last.size());
    if (!sent) return std::unexpected(error_at(location_, sent.error()));
    return {};
  }

 private:
  std::shared_ptr<Client> client_;
  Path location_;
  std::string session_;
  std::uint64_t offset_ = 0;
};

// A failed request fails the whole page, whereas a name that is no valid path becomes an error
// item among the good ones. A lazy listing can thus go past it, while gather_level stops there.
Result<cloud::ListPage> page_of(const platform::cloud::Result<platform::cloud::gcs::ListPage>& page,
                                const std::optional<Path>& prefix) {
  if (!page) return std::unexpected(error_at(prefix.value_or(Path()), page.error()));
  cloud::ListPage out{page->prefixes, {}, page->next_token};
  for (const auto& info : page->objects) {
    auto path = cloud::listed_path(kStore, info.name);
    if (!path)
      out.items.emplace_back(std::unexpected(std::move(path).error()));
    else
      out.items.emplace_back(meta_of(std::move(*path), info));
  }
  return out;
}

}  // namespace

std::string GoogleCloudStorage::display() const {
  return "GoogleCloudStorage(" + client_->config().bucket + ")";
}

std::string GoogleCloudStorage::debug() const {
  return "GoogleCloudStorage { client: " + client_->debug() + " }";
}

Result<void> GoogleCloudStorage::put_opts(const Path& location, Bytes bytes,
                                          const PutOptions& opts) {
  const bool create = opts.mode == PutOptions::Mode::kCreate;
  // A view into the caller's buffer, not a copy. bytes is dereferenced without a test, so it must
  // not be null, even for an empty object.
  const std::string_view body(reinterpret_cast<const char*>(bytes->data()),
                              static_cast<std::size_t>(bytes->size()));
  return cloud::written(kStore, location, location, create,
                        client_->put(location.as_str(), body, create));
}

Result<MultipartUpload> GoogleCloudStorage::put_multipart(const Path& location) {
  auto session = client_->start_upload(location.as_str());
  if (!session) return std::unexpected(error_at(location, session.error()));
  // The target shares ownership of the client, so the returned sink keeps working after this store
  // is destroyed. The session text also serves as the upload's id.
  auto target = std::make_unique<ChunkTarget>(client_, location, *session);
  return MultipartUpload{*session,
                         std::make_unique<cloud::MultipartSink>(std::move(target), kChunkSize)};
}

Result<void> GoogleCloudStorage::abort_multipart(const Path&, const std::string&) {
  // An unfinished session holds no object and expires by itself.
  return {};
}

Result<GetResult> GoogleCloudStorage::get_opts(const Path& location, const GetOptions& opts) {
  // Comes back to this object's head and then, unless only metadata is wanted, its get_range.
  return cloud::get_via_head(*this, location, opts);
}

Result<Bytes> GoogleCloudStorage::get_range(const Path& location, Range range) {
  // Capturing by reference is enough here, because read_range calls the function before it
  // returns.
  return cloud::read_range(kStore, location, range, [&](std::string& body) {
    return cloud::fetch_into(kStore, *client_, location, std::pair{range.start, range.end}, body);
  });
}

Result<ObjectMeta> GoogleCloudStorage::head(const Path& location) {
  auto info = client_->head(location.as_str());
  if (!info) return std::unexpected(error_at(location, info.error()));
  return meta_of(location, *info);
}

Result<void> GoogleCloudStorage::delete_object(const Path& location) {
  auto deleted = client_->delete_object(location.as_str());
  // An object that is already missing counts as deleted, so repeating a delete succeeds.
  if (!deleted && deleted.error().code() != Error::Code::kNotFound) {
    return std::unexpected(error_at(location, deleted.error()));
  }
  return {};
}

MetaStream GoogleCloudStorage::list(const std::optional<Path>& prefix) {
  // Pages are fetched after this method has returned, so the callback owns its copies of the
  // client pointer, the text and the prefix. Capturing this or references would tie the stream to
  // the store and to the caller's prefix.
  return cloud::paged_list([client = client_, text = cloud::prefix_text(prefix),
                            prefix](const std::optional<std::string>& token) {
    return page_of(client->list(text, std::nullopt, token), prefix);
  });
}

Result<ListResult> GoogleCloudStorage::list_with_delimiter(const std::optional<Path>& prefix) {
  const std::string text = cloud::prefix_text(prefix);
  // Unlike in list, references suffice, since gather_level fetches all its pages before returning.
  // The "/" delimiter asks for one level, with deeper names grouped into prefixes.
  return cloud::gather_level(kStore, [&](const std::optional<std::string>& token) {
    return page_of(client_->list(text, "/", token), prefix);
  });
}

Result<void> GoogleCloudStorage::copy(const Path& from, const Path& to) {
  // Errors are reported at from, so a missing source is named as the object not found.
  return cloud::written(kStore, to, from, false, client_->copy(from.as_str(), to.as_str()));
}

Result<void> GoogleCloudStorage::copy_if_not_exists(const Path& from, const Path& to) {
  // The flag goes both to the request and to written; the latter needs it to turn a failed
  // precondition into an already-exists error for to.
  return cloud::written(kStore, to, from, /*only_if_absent=*/true,
                        client_->copy(from.as_str(), to.as_str(), /*if_absent=*/true));
}

}  // namespace vrell_io::client
