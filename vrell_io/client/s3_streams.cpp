// The S3 back end's lazy streams: paged listings and bulk deletes.
#include <deque>

#include "vrell_io/client/cloud_internal.hpp"
#include "vrell_io/client/s3.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "S3";
// S3 accepts at most 1000 keys in one DeleteObjects request, so a larger batch would be refused.
constexpr std::size_t kDeleteBatch = 1000;

using Client = platform::cloud::s3::Client;

// A key that cannot become a Path yields an error for that object alone; page_of stores it as an
// item and the rest of the page still lists.
Result<ObjectMeta> meta_of(const platform::cloud::s3::ObjectInfo& info) {
  auto path = cloud::listed_path(kStore, info.key);
  if (!path) return std::unexpected(std::move(path).error());
  return ObjectMeta{std::move(*path),
                    std::chrono::time_point_cast<std::chrono::nanoseconds>(info.last_modified),
                    info.size, info.e_tag};
}

// Gathers up to a batch of paths, deletes them in one request and answers them in input order.
class BulkDeleteStream final : public vrell_core::utils::stream::Stream<Result<Path>> {
 public:
  BulkDeleteStream(std::shared_ptr<const Client> client, PathStream input)
      : client_(std::move(client)), input_(std::move(input)) {}

  std::optional<Result<Path>> next() override {
    // Refills only once the answers of the previous batch are all handed out. A queue that is
    // still empty after fill means the input has ended.
    if (out_.empty()) fill();
    if (out_.empty()) return std::nullopt;
    auto item = std::move(out_.front());
    out_.pop_front();
    return item;
  }

 private:
  void fill() {
    std::vector<std::string> keys;
    while (keys.size() < kDeleteBatch) {
      auto item = input_->next();
      if (!item) break;
      if (*item) keys.push_back((*item)->as_str());
      // Error items are queued as well, in their place between the paths around them, but add no
      // key and so do not count towards the batch.
      out_.push_back(std::move(*item));
    }
    // Without keys there is no request to send, though error items may already be waiting in the
    // queue.
    if (keys.empty()) return;
    auto failures = client_->delete_objects(keys);
    for (auto& item : out_) {
      if (!item) continue;
      // When the request fails as a whole, each path of the batch becomes an error; errors that
      // came from the input were skipped above and stay as they are.
      if (!failures) {
        item = std::unexpected(cloud::to_client_error(kStore, *item, failures.error()));
        continue;
      }
      for (const auto& failure : *failures) {
        if (failure.key != item->as_str()) continue;
        item = std::unexpected(ClientError::generic(
            kStore,
            "DeleteObjects: " + failure.key + ": " + failure.code + ": " + failure.message));
        // The item now holds an error and no longer a path, so comparing it with a further failure
        // would be invalid. A path that no failure names stays in the queue as a success.
        break;
      }
    }
  }

  std::shared_ptr<const Client> client_;
  PathStream input_;
  std::deque<Result<Path>> out_;
};

Result<cloud::ListPage> page_of(const platform::cloud::Result<platform::cloud::s3::ListPage>& page,
                                const std::optional<Path>& prefix) {
  if (!page) {
    return std::unexpected(cloud::to_client_error(kStore, prefix.value_or(Path()), page.error()));
  }
  cloud::ListPage out{page->common_prefixes, {}, page->next_token};
  for (const auto& info : page->objects) out.items.push_back(meta_of(info));
  return out;
}

}  // namespace

MetaStream AmazonS3::list(const std::optional<Path>& prefix) {
  return list_with_offset(prefix, Path());
}

MetaStream AmazonS3::list_with_offset(const std::optional<Path>& prefix, const Path& offset) {
  std::optional<std::string> start_after;
  if (!offset.is_root()) start_after = offset.as_str();
  // The stream calls this lambda after the method has returned, so it owns copies of its inputs
  // and a share of the client.
  return cloud::paged_list([client = client_, text = cloud::prefix_text(prefix), start_after,
                            prefix](const std::optional<std::string>& token) {
    // The offset goes only with the first request; from the second page on, the token carries the
    // position.
    return page_of(client->list(text, std::nullopt, token, token ? std::nullopt : start_after),
                   prefix);
  });
}

PathStream AmazonS3::delete_stream(PathStream locations) {
  return std::make_unique<BulkDeleteStream>(client_, std::move(locations));
}

Result<ListResult> AmazonS3::list_with_delimiter(const std::optional<Path>& prefix) {
  const std::string text = cloud::prefix_text(prefix);
  // Capturing by reference is enough here: gather_level returns a finished result, not a stream,
  // so the pages are fetched while text and prefix still exist.
  return cloud::gather_level(kStore, [&](const std::optional<std::string>& token) {
    return page_of(client_->list(text, "/", token), prefix);
  });
}

}  // namespace vrell_io::client
