/*
 * Carries out the store operations as Azure blob calls, turning failures into client errors that
 * name the store and the path. Multipart uploads pass through a sink into a block target, which
 * stages numbered blocks and commits them at the end. Listings run page by page: each page is
 * converted and its marker is used to ask for the next. The cloud client is the store's only
 * state, and it is shared with uploads and list streams, which can therefore outlive the store.
 */
#include "vrell_io/client/azure.hpp"

#include <fmt/format.h>

#include "vrell_io/client/cloud_internal.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "MicrosoftAzure";
constexpr std::size_t kBlockSize = 10 * 1024 * 1024;

using platform::cloud::Error;
using Client = platform::cloud::azure::Client;

ClientError error_at(const Path& path, const Error& error) {
  return cloud::to_client_error(kStore, path, error);
}

ObjectMeta meta_of(Path location, const platform::cloud::azure::BlobInfo& info) {
  return ObjectMeta{std::move(location),
                    std::chrono::time_point_cast<std::chrono::nanoseconds>(info.last_modified),
                    info.size, info.e_tag};
}

// Takes the parts of one upload in order. `blocks_` is both the number of the next block and the
// count staged so far, so the numbers run from 0 without gaps and the count alone describes the
// list to commit. It has no lock, so calls must not overlap.
class BlockTarget final : public cloud::PartTarget {
 public:
  BlockTarget(std::shared_ptr<Client> client, Path location)
      : client_(std::move(client)), location_(std::move(location)) {}

  Result<void> put_part(std::string part) override {
    auto staged = client_->put_block(location_.as_str(), blocks_, part);
    if (!staged) return std::unexpected(error_at(location_, staged.error()));
    // Counted only after success: a failed part leaves its number free, and a repeated call stages
    // under the same one.
    ++blocks_;
    return {};
  }

  Result<void> complete(std::string last) override {
    // With nothing staged, `last` is the whole object, possibly empty, so a single put writes it.
    if (blocks_ == 0) {
      auto put = client_->put(location_.as_str(), last);
      if (!put) return std::unexpected(error_at(location_, put.error()));
      return {};
    }
    // After two staged parts, an empty tail commits blocks 0 and 1; otherwise the tail becomes
    // block 2 and three are committed.
    if (!last.empty()) {
      if (auto staged = put_part(std::move(last)); !staged) return staged;
    }
    // Staged blocks become the blob's content only with this commit; until then readers see the
    // previous blob or none.
    auto committed = client_->put_block_list(location_.as_str(), blocks_);
    if (!committed) return std::unexpected(error_at(location_, committed.error()));
    return {};
  }

 private:
  std::shared_ptr<Client> client_;
  Path location_;
  int blocks_ = 0;
};

Result<cloud::ListPage> page_of(
    const platform::cloud::Result<platform::cloud::azure::ListPage>& page,
    const std::optional<Path>& prefix) {
  // The prefix serves only to name a path in the error; without one the default path stands in.
  if (!page) return std::unexpected(error_at(prefix.value_or(Path()), page.error()));
  cloud::ListPage out{page->prefixes, {}, page->next_marker};
  for (const auto& blob : page->blobs) {
    // A name that does not convert to a path becomes an error item in its place, so the other
    // blobs of the page are still listed.
    auto path = cloud::listed_path(kStore, blob.name);
    if (!path)
      out.items.emplace_back(std::unexpected(std::move(path).error()));
    else
      out.items.emplace_back(meta_of(std::move(*path), blob));
  }
  return out;
}

}  // namespace

std::string MicrosoftAzure::display() const {
  return fmt::format("MicrosoftAzure {{ account: {}, container: {} }}", client_->config().account,
                     client_->config().container);
}

std::string MicrosoftAzure::debug() const {
  return "MicrosoftAzure { client: " + client_->debug() + " }";
}

Result<void> MicrosoftAzure::put_opts(const Path& location, Bytes bytes, const PutOptions& opts) {
  const bool create = opts.mode == PutOptions::Mode::kCreate;
  // A view of the caller's buffer, not a copy; `bytes` keeps it alive until the put has returned.
  const std::string_view body(reinterpret_cast<const char*>(bytes->data()),
                              static_cast<std::size_t>(bytes->size()));
  // The helper takes the target and then the source, as in the copies below; a put has one path
  // and passes it twice.
  return cloud::written(kStore, location, location, create,
                        client_->put(location.as_str(), body, create));
}

Result<MultipartUpload> MicrosoftAzure::put_multipart(const Path& location) {
  // Blocks need no upload id: uncommitted blocks are dropped by the service in time.
  return MultipartUpload{"", std::make_unique<cloud::MultipartSink>(
                                 std::make_unique<BlockTarget>(client_, location), kBlockSize)};
}

// Succeeds for any arguments without a request, which fits the empty upload id handed out above.
Result<void> MicrosoftAzure::abort_multipart(const Path&, const std::string&) { return {}; }

Result<GetResult> MicrosoftAzure::get_opts(const Path& location, const GetOptions& opts) {
  return cloud::get_via_head(*this, location, opts);
}

Result<Bytes> MicrosoftAzure::get_range(const Path& location, Range range) {
  return cloud::read_range(kStore, location, range, [&](std::string& body) {
    return cloud::fetch_into(kStore, *client_, location, std::pair{range.start, range.end}, body);
  });
}

Result<ObjectMeta> MicrosoftAzure::head(const Path& location) {
  auto info = client_->head(location.as_str());
  if (!info) return std::unexpected(error_at(location, info.error()));
  return meta_of(location, *info);
}

Result<void> MicrosoftAzure::delete_object(const Path& location) {
  auto deleted = client_->delete_blob(location.as_str());
  // Deleting what is not there leaves the store as asked.
  if (!deleted && deleted.error().code() != Error::Code::kNotFound) {
    return std::unexpected(error_at(location, deleted.error()));
  }
  return {};
}

MetaStream MicrosoftAzure::list(const std::optional<Path>& prefix) {
  // The client, the text and the prefix are captured by value because pages are fetched as the
  // stream is read, after this call has returned.
  return cloud::paged_list([client = client_, text = cloud::prefix_text(prefix),
                            prefix](const std::optional<std::string>& marker) {
    return page_of(client->list(text, std::nullopt, marker), prefix);
  });
}

Result<ListResult> MicrosoftAzure::list_with_delimiter(const std::optional<Path>& prefix) {
  const std::string text = cloud::prefix_text(prefix);
  // Capturing by reference is enough here, as the result is complete on return. The "/" delimiter
  // folds deeper names: under a/, the blobs a/b and a/c/d give the item a/b and the prefix a/c/.
  return cloud::gather_level(kStore, [&](const std::optional<std::string>& marker) {
    return page_of(client_->list(text, "/", marker), prefix);
  });
}

Result<void> MicrosoftAzure::copy(const Path& from, const Path& to) {
  return cloud::written(kStore, to, from, false, client_->copy(from.as_str(), to.as_str()));
}

Result<void> MicrosoftAzure::copy_if_not_exists(const Path& from, const Path& to) {
  // No `head` is made first: the condition is part of the copy call, and `written` is told of it
  // too.
  return cloud::written(kStore, to, from, /*only_if_absent=*/true,
                        client_->copy(from.as_str(), to.as_str(), /*if_absent=*/true));
}

}  // namespace vrell_io::client
