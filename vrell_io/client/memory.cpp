#include "vrell_io/client/memory.hpp"

#include <cstring>
#include <utility>

namespace vrell_io::client {

namespace {

constexpr const char* kStore = "InMemory";

Timestamp now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

class MemorySink final : public ByteSink {
 public:
  MemorySink(std::shared_ptr<InMemory> store, Path location)
      : store_(std::move(store)), location_(std::move(location)) {}

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> data) override {
    data_.insert(data_.end(), data.begin(), data.end());
    return data.size();
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::expected<void, IoError> shutdown() override {
    if (done_) return {};
    auto buffer = arrow::AllocateBuffer(static_cast<std::int64_t>(data_.size()));
    if (!buffer.ok()) return std::unexpected(IoError{buffer.status().ToString()});
    if (!data_.empty()) std::memcpy((*buffer)->mutable_data(), data_.data(), data_.size());
    auto put = store_->put(location_, std::shared_ptr<arrow::Buffer>(std::move(*buffer)));
    if (!put) return std::unexpected(IoError{put.error().to_string()});
    done_ = true;
    return {};
  }

 private:
  std::shared_ptr<InMemory> store_;
  Path location_;
  std::vector<std::uint8_t> data_;
  bool done_ = false;
};

}  // namespace

ObjectMeta InMemory::meta_of(const Path& location, const Entry& entry) const {
  return ObjectMeta{location, entry.last_modified, static_cast<std::uint64_t>(entry.bytes->size()),
                    std::to_string(entry.e_tag)};
}

Result<InMemory::Entry> InMemory::entry(const Path& location) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(location);
  if (it == objects_.end()) {
    return std::unexpected(ClientError::not_found(kStore, location, "No data in memory found"));
  }
  return it->second;
}

Result<void> InMemory::put_opts(const Path& location, Bytes bytes, const PutOptions& opts) {
  std::lock_guard lock(mutex_);
  if (opts.mode == PutOptions::Mode::kCreate && objects_.contains(location)) {
    return std::unexpected(ClientError::already_exists(kStore, location));
  }
  objects_[location] = Entry{std::move(bytes), now(), next_tag_++};
  return {};
}

Result<MultipartUpload> InMemory::put_multipart(const Path& location) {
  auto self = std::static_pointer_cast<InMemory>(shared_from_this());
  return MultipartUpload{"", std::make_unique<MemorySink>(std::move(self), location)};
}

Result<void> InMemory::abort_multipart(const Path&, const std::string&) { return {}; }

Result<GetResult> InMemory::get_opts(const Path& location, const GetOptions& opts) {
  auto e = entry(location);
  if (!e) return std::unexpected(std::move(e).error());
  GetResult result{meta_of(location, *e), nullptr};
  if (opts.head) return result;
  if (opts.range) {
    auto bytes = get_range(location, *opts.range);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    result.bytes = std::move(*bytes);
  } else {
    result.bytes = e->bytes;
  }
  return result;
}

Result<Bytes> InMemory::get_range(const Path& location, Range range) {
  auto e = entry(location);
  if (!e) return std::unexpected(std::move(e).error());
  const auto size = static_cast<std::uint64_t>(e->bytes->size());
  if (range.start > range.end || range.end > size) {
    return std::unexpected(ClientError::generic(kStore, "Range " + range.debug() +
                                                            " out of bounds for object of " +
                                                            std::to_string(size) + " bytes"));
  }
  return arrow::SliceBuffer(e->bytes, static_cast<std::int64_t>(range.start),
                            static_cast<std::int64_t>(range.end - range.start));
}

Result<ObjectMeta> InMemory::head(const Path& location) {
  auto e = entry(location);
  if (!e) return std::unexpected(std::move(e).error());
  return meta_of(location, *e);
}

Result<void> InMemory::delete_object(const Path& location) {
  std::lock_guard lock(mutex_);
  objects_.erase(location);
  return {};
}

MetaStream InMemory::list(const std::optional<Path>& prefix) {
  std::vector<Result<ObjectMeta>> items;
  std::lock_guard lock(mutex_);
  for (const auto& [path, e] : objects_) {
    if (prefix && (!path.starts_with(*prefix) || path == *prefix)) continue;
    items.emplace_back(meta_of(path, e));
  }
  return vrell_core::utils::stream::from_vector(std::move(items));
}

Result<ListResult> InMemory::list_with_delimiter(const std::optional<Path>& prefix) {
  const Path base = prefix.value_or(Path());
  const std::size_t depth = base.parts().size();
  ListResult result;
  std::lock_guard lock(mutex_);
  for (const auto& [path, e] : objects_) {
    if (!path.starts_with(base) || path == base) continue;
    auto parts = path.parts();
    if (parts.size() == depth + 1) {
      result.objects.push_back(meta_of(path, e));
    } else {
      Path dir = base.known_child(parts[depth]);  // a segment of a valid path
      if (result.common_prefixes.empty() || result.common_prefixes.back() != dir) {
        result.common_prefixes.push_back(std::move(dir));
      }
    }
  }
  return result;
}

Result<void> InMemory::copy(const Path& from, const Path& to) {
  auto e = entry(from);
  if (!e) return std::unexpected(std::move(e).error());
  return put(to, e->bytes);
}

Result<void> InMemory::copy_if_not_exists(const Path& from, const Path& to) {
  auto e = entry(from);
  if (!e) return std::unexpected(std::move(e).error());
  return put_opts(to, e->bytes, PutOptions{PutOptions::Mode::kCreate});
}

Result<void> InMemory::set_last_modified(const Path& location, Timestamp when) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(location);
  if (it == objects_.end()) {
    return std::unexpected(ClientError::not_found(kStore, location, "No data in memory found"));
  }
  it->second.last_modified = when;
  return {};
}

}  // namespace vrell_io::client
