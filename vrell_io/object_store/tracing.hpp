#pragma once
// `vrell_io::object_store::tracing::TracedObjectStore`: a decorator that hands every call on to
// the store it wraps, unchanged, inside a debug-level span named after the operation (target
// "vrell_io::object_store::tracing") that records the call's paths. The fields are formatted only
// when the span is enabled. The sink of a traced upload runs its writes inside the span
// "put_multipart" and its completion inside "put_multipart_finish".
//
// Thread-safety: no mutable state; callable from any number of threads. A traced sink is used by
// one thread at a time, like the sink it wraps.

#include <memory>
#include <optional>

#include "platform/log/log.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::object_store::tracing {

inline constexpr std::string_view kTarget = "vrell_io::object_store::tracing";

class TracedObjectStore final : public client::Store {
 public:
  explicit TracedObjectStore(client::StorePtr target) : target_(std::move(target)) {}

  const client::StorePtr& target() const { return target_; }

  /// "TracedObjectStore(" + the target's display + ")".
  std::string display() const override;
  /// `TracedObjectStore { target: <target debug> }`.
  std::string debug() const override;
  std::string display_path(const client::Path& location) const override {
    return target_->display_path(location);
  }

  client::Result<void> put(const client::Path& location, client::Bytes bytes) override;
  client::Result<void> put_opts(const client::Path& location, client::Bytes bytes,
                                const client::PutOptions& opts) override;
  client::Result<client::MultipartUpload> put_multipart(const client::Path& location) override;
  client::Result<void> abort_multipart(const client::Path& location,
                                       const std::string& multipart_id) override;
  client::Result<client::GetResult> get_opts(const client::Path& location,
                                             const client::GetOptions& opts) override;
  client::Result<client::Bytes> get_range(const client::Path& location,
                                          client::Range range) override;
  client::Result<std::vector<client::Bytes>> get_ranges(
      const client::Path& location, std::span<const client::Range> ranges) override;
  client::Result<client::ObjectMeta> head(const client::Path& location) override;
  client::Result<void> delete_object(const client::Path& location) override;
  client::MetaStream list(const std::optional<client::Path>& prefix) override;
  client::Result<client::ListResult> list_with_delimiter(
      const std::optional<client::Path>& prefix) override;
  client::Result<std::vector<std::string>> list_object_names(
      const std::optional<client::Path>& prefix) override;
  client::Result<void> copy(const client::Path& from, const client::Path& to) override;
  client::Result<void> rename(const client::Path& from, const client::Path& to) override;
  client::Result<void> copy_if_not_exists(const client::Path& from,
                                          const client::Path& to) override;
  client::Result<void> rename_if_not_exists(const client::Path& from,
                                            const client::Path& to) override;

 private:
  client::StorePtr target_;
};

/// The sink of a traced upload.
class TracedAsyncWrite final : public client::ByteSink {
 public:
  explicit TracedAsyncWrite(std::unique_ptr<client::ByteSink> writer);

  std::expected<std::size_t, client::IoError> write(std::span<const std::uint8_t> data) override;
  std::expected<void, client::IoError> flush() override;
  std::expected<void, client::IoError> shutdown() override;

 private:
  std::unique_ptr<client::ByteSink> writer_;
};

/// `traced`: a new traced store around `store`.
client::StorePtr traced(client::StorePtr store);

}  // namespace vrell_io::object_store::tracing
