#pragma once
// What the S3, GCS and Azure back ends share: their errors as client errors, the buffering sink of
// their multipart uploads, and buffers made from downloaded bytes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud/error.hpp"
#include "platform/cloud/transport.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::client::cloud {

/// kNotFound becomes the store's not-found error for `path`; everything else is generic.
ClientError to_client_error(std::string_view store, const Path& path,
                            const platform::cloud::Error& error);

/// The uploads of one object in parts: every part but the last is `part_size` bytes.
class PartTarget {
 public:
  virtual ~PartTarget() = default;
  /// Uploads the next part.
  [[nodiscard]] virtual Result<void> put_part(std::string part) = 0;
  /// Uploads `last` (possibly empty) and completes the object.
  [[nodiscard]] virtual Result<void> complete(std::string last) = 0;
};

/// A ByteSink that gathers bytes into parts of `part_size` and hands each full part to its
/// target as it fills; shutdown sends the rest and completes. After an error the sink answers
/// that error to every later call.
class MultipartSink final : public ByteSink {
 public:
  MultipartSink(std::unique_ptr<PartTarget> target, std::size_t part_size)
      : target_(std::move(target)), part_size_(part_size) {}

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> data) override;
  std::expected<void, IoError> flush() override;
  std::expected<void, IoError> shutdown() override;

 private:
  std::unique_ptr<PartTarget> target_;
  std::size_t part_size_;
  std::string buffer_;
  std::optional<IoError> failed_;
  bool done_ = false;
};

using Config = std::map<std::string, std::string, std::less<>>;

/// Client options from the shared keys ("timeout", "connect_timeout"; durations as "30s",
/// "500ms", "2m" or plain seconds). Plain http is the builders' to decide (plain_http_allowed).
/// Errors: a duration that does not parse, quoted in the message.
[[nodiscard]] Result<void> apply_client_keys(const Config& config,
                                             platform::cloud::ClientOptions& options,
                                             std::string_view store);

/// One page of a listing: its prefixes (one-level listings), its objects (or bad entries) and
/// the token of the next page.
struct ListPage {
  std::vector<std::string> prefixes;
  std::vector<Result<ObjectMeta>> items;
  std::optional<std::string> next;
};
using PageFetch = std::function<Result<ListPage>(const std::optional<std::string>& token)>;
/// A lazy listing that asks for the next page only when the one before is used up; an error
/// ends it.
MetaStream paged_list(PageFetch fetch);

/// Every page of a one-level listing gathered; the first bad entry or failed page is the error.
[[nodiscard]] Result<ListResult> gather_level(std::string_view store, const PageFetch& fetch);

/// get_opts of a cloud store from its head and get_range: metadata only, a range, or all bytes.
[[nodiscard]] Result<GetResult> get_via_head(Store& store, const Path& location,
                                             const GetOptions& opts);

/// The outcome of a write or copy to `target`: a failed condition of an only-if-absent one is
/// the store's already-exists error; other errors are reported at `at`.
[[nodiscard]] Result<void> written(std::string_view store, const Path& target, const Path& at,
                                   bool only_if_absent,
                                   const platform::cloud::Result<void>& outcome);

/// Downloads `range` (all of the object when absent) with a client whose
/// get(name, range, sink) answers a platform result, appending to `body`.
template <typename Client>
[[nodiscard]] Result<void> fetch_into(std::string_view store, const Client& client,
                                      const Path& location,
                                      std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                                      std::string& body) {
  auto got = client.get(location.as_str(), range, [&](long, std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!got) return std::unexpected(to_client_error(store, location, got.error()));
  return {};
}

/// The bytes of `range` downloaded by `fetch` (which appends to the string it is given), checked
/// to be the whole range. An empty range asks nothing; start after end is an error.
[[nodiscard]] Result<Bytes> read_range(std::string_view store, const Path& location, Range range,
                                       const std::function<Result<void>(std::string& body)>& fetch);

/// A name a listing answered (an object, or a prefix with its trailing "/") as a path. Errors: a
/// name that is no valid path (an empty, "." or ".." segment).
[[nodiscard]] Result<Path> listed_path(std::string_view store, std::string_view name);

/// "prefix/" for a path, "" for the root or none.
std::string prefix_text(const std::optional<Path>& prefix);

/// An Arrow buffer holding `bytes` (moved in, no copy).
Bytes bytes_of(std::string bytes);

}  // namespace vrell_io::client::cloud
