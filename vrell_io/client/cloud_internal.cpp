/*
 * Supplies the plumbing between a cloud client and the Store interface, with the provider's
 * requests passed in as callbacks or as a PartTarget. A download goes from get_via_head to the
 * store's own get_range, which can use read_range to fill a string that bytes_of then wraps.
 * Listings rest on a PageFetch that turns a token into a page: paged_list pulls pages on demand,
 * while gather_level drains them before it returns. Uploads collect in MultipartSink, and the
 * object is completed only by its shutdown. Failed requests travel back as values, and the sink
 * remembers its first one.
 */
#include "vrell_io/client/cloud_internal.hpp"

#include "vrell_io/client/config_key.hpp"

namespace vrell_io::client::cloud {
namespace {

// Keeps the downloaded text alive for as long as the buffer that views it.
class StringBuffer final : public arrow::Buffer {
 public:
  // The base class takes its pointer from text before the shared_ptr is moved into text_. Moving
  // the shared_ptr leaves the string object where it is, so the pointer stays valid even for short
  // text stored inside the string itself.
  explicit StringBuffer(std::shared_ptr<std::string> text)
      : arrow::Buffer(reinterpret_cast<const std::uint8_t*>(text->data()),
                      static_cast<std::int64_t>(text->size())),
        text_(std::move(text)) {}

 private:
  std::shared_ptr<std::string> text_;
};

// Splits the text into leading digits and a unit that must match exactly: "2m" gives 2 and "m",
// hence 120000 ms. A sign, a leading space or an unknown unit such as "h" gives nullopt.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  const long long amount = std::stoll(std::string(text.substr(0, digits)));
  const std::string_view unit = text.substr(digits);
  if (unit.empty() || unit == "s") return std::chrono::seconds(amount);
  if (unit == "ms") return std::chrono::milliseconds(amount);
  if (unit == "m" || unit == "min") return std::chrono::minutes(amount);
  return std::nullopt;
}

}  // namespace

Result<void> apply_client_keys(const Config& config, platform::cloud::ClientOptions& options,
                               std::string_view store) {
  for (const auto& [key, target] : {std::pair{keys::kTimeout, &options.timeout},
                                    std::pair{keys::kConnectTimeout, &options.connect_timeout}}) {
    auto it = config.find(key);
    // An absent key leaves the option at the value the caller gave it. The timeout is stored
    // before connect_timeout is parsed, so an error in the second leaves the first applied.
    if (it == config.end()) continue;
    auto duration = parse_duration(it->second);
    if (!duration) {
      return std::unexpected(ClientError::generic(
          std::string(store),
          "invalid duration for " + std::string(key) + ": \"" + it->second + "\""));
    }
    *target = *duration;
  }
  return {};
}

ClientError to_client_error(std::string_view store, const Path& path,
                            const platform::cloud::Error& error) {
  if (error.code() == platform::cloud::Error::Code::kNotFound) {
    return ClientError::not_found(std::string(store), path, error.message());
  }
  return ClientError::generic(std::string(store), error.message());
}

// Takes all of data or fails. With part_size_ 8 and 5 bytes buffered, a write of 12 makes 17: two
// parts of 8 go out and 1 byte stays. part_size_ must be above zero, or the loop would never end.
std::expected<std::size_t, IoError> MultipartSink::write(std::span<const std::uint8_t> data) {
  if (failed_) return std::unexpected(*failed_);
  if (done_) return std::unexpected(IoError{"write after the upload was completed"});
  buffer_.append(reinterpret_cast<const char*>(data.data()), data.size());
  while (buffer_.size() >= part_size_) {
    std::string part = buffer_.substr(0, part_size_);
    buffer_.erase(0, part_size_);
    if (auto put = target_->put_part(std::move(part)); !put) {
      // The part has already left buffer_ and was moved into the call, so it cannot be sent again;
      // keeping the error stops later calls from completing an object with a gap.
      failed_ = IoError{put.error().to_string()};
      return std::unexpected(*failed_);
    }
  }
  return data.size();
}

// Reports an earlier failure but sends nothing: a short part may only be the last one, so buffered
// bytes wait for write to fill a part or for shutdown.
std::expected<void, IoError> MultipartSink::flush() {
  if (failed_) return std::unexpected(*failed_);
  return {};
}

std::expected<void, IoError> MultipartSink::shutdown() {
  if (failed_) return std::unexpected(*failed_);
  if (done_) return {};
  // The remainder is shorter than part_size_ and is empty when the bytes filled whole parts;
  // complete is called either way. done_ is set only on success, after which a repeated shutdown
  // returns at once.
  if (auto completed = target_->complete(std::move(buffer_)); !completed) {
    failed_ = IoError{completed.error().to_string()};
    return std::unexpected(*failed_);
  }
  buffer_.clear();
  done_ = true;
  return {};
}

namespace {

class PagedList final : public vrell_core::utils::stream::Stream<Result<ObjectMeta>> {
 public:
  explicit PagedList(PageFetch fetch) : fetch_(std::move(fetch)) {}

  std::optional<Result<ObjectMeta>> next() override {
    // A loop rather than a single test, because a page may have no items and still carry a token
    // for the next one.
    while (at_ == page_.items.size()) {
      if (finished_) return std::nullopt;
      auto page = fetch_(token_);
      if (!page) {
        // The used-up page stays in place, so the next call finds nothing left and ends the stream
        // instead of fetching again.
        finished_ = true;
        return Result<ObjectMeta>(std::unexpected(std::move(page).error()));
      }
      page_ = std::move(*page);
      at_ = 0;
      token_ = page_.next;
      finished_ = !token_;
    }
    // An item that itself holds an error is handed out in its turn, and the items after it can
    // still be read.
    return std::move(page_.items[at_++]);
  }

 private:
  PageFetch fetch_;
  ListPage page_;
  std::size_t at_ = 0;
  std::optional<std::string> token_;
  bool finished_ = false;
};

}  // namespace

MetaStream paged_list(PageFetch fetch) { return std::make_unique<PagedList>(std::move(fetch)); }

// All or nothing: an error drops what was gathered so far. The first fetch runs with no token,
// hence the test at the end of the loop.
Result<ListResult> gather_level(std::string_view store, const PageFetch& fetch) {
  ListResult result;
  std::optional<std::string> token;
  do {
    auto page = fetch(token);
    if (!page) return std::unexpected(std::move(page).error());
    for (const auto& prefix : page->prefixes) {
      auto path = listed_path(store, prefix);
      if (!path) return std::unexpected(std::move(path).error());
      result.common_prefixes.push_back(std::move(*path));
    }
    for (auto& item : page->items) {
      if (!item) return std::unexpected(std::move(item).error());
      result.objects.push_back(std::move(*item));
    }
    token = page->next;
  } while (token);
  return result;
}

Result<GetResult> get_via_head(Store& store, const Path& location, const GetOptions& opts) {
  auto meta = store.head(location);
  if (!meta) return std::unexpected(std::move(meta).error());
  if (opts.head) return GetResult{std::move(*meta), nullptr};
  // Without a requested range the size from head sets the end, so a 10-byte object is read as 0 to
  // 10, end exclusive.
  auto bytes = store.get_range(location, opts.range.value_or(Range{0, meta->size}));
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return GetResult{std::move(*meta), std::move(*bytes)};
}

// Two paths are needed because a copy can fail at either end: an existing object is reported at
// target, a missing one at `at`, which a copy sets to its source.
Result<void> written(std::string_view store, const Path& target, const Path& at,
                     bool only_if_absent, const platform::cloud::Result<void>& outcome) {
  if (outcome) return {};
  if (only_if_absent && outcome.error().code() == platform::cloud::Error::Code::kPrecondition) {
    return std::unexpected(ClientError::already_exists(std::string(store), target));
  }
  return std::unexpected(to_client_error(store, at, outcome.error()));
}

Result<Bytes> read_range(std::string_view store, const Path& location, Range range,
                         const std::function<Result<void>(std::string& body)>& fetch) {
  if (range.start > range.end) {
    return std::unexpected(
        ClientError::generic(std::string(store), "Range started at " + std::to_string(range.start) +
                                                     " and ended at " + std::to_string(range.end)));
  }
  // No request is made here, so an empty range succeeds even if the object does not exist.
  if (range.start == range.end) return bytes_of({});
  std::string body;
  body.reserve(range.end - range.start);
  if (auto fetched = fetch(body); !fetched) return std::unexpected(std::move(fetched).error());
  // A range that runs past the end is answered with the bytes there are; the store's contract is
  // the whole range or an error.
  if (body.size() != range.end - range.start) {
    // For a 10-byte object, the range 6 to 12 wants 6 bytes but gets 4, and ends here.
    return std::unexpected(ClientError::generic(
        std::string(store), "Range " + range.debug() + " of " + location.as_str() + " answered " +
                                std::to_string(body.size()) + " bytes"));
  }
  return bytes_of(std::move(body));
}

Result<Path> listed_path(std::string_view store, std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  auto path = Path::parse(name);
  if (!path) {
    return std::unexpected(ClientError::generic(
        std::string(store), "listed name \"" + std::string(name) +
                                "\" is not a valid path: " + path.error().to_string()));
  }
  return std::move(*path);
}

// The trailing slash keeps a listing on segment boundaries: "a/" matches "a/x" but not "ab/x".
std::string prefix_text(const std::optional<Path>& prefix) {
  if (!prefix || prefix->is_root()) return "";
  return prefix->as_str() + "/";
}

Bytes bytes_of(std::string bytes) {
  return std::make_shared<StringBuffer>(std::make_shared<std::string>(std::move(bytes)));
}

}  // namespace vrell_io::client::cloud
