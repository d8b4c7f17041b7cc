#pragma once
// `vrell_io::client::InMemory`: a store that keeps its objects in process memory. Every instance
// starts empty and shares nothing with another instance.
//
// Thread-safety: one mutex guards the object map; bytes are immutable shared buffers.

#include <map>
#include <mutex>

#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

class InMemory final : public Store {
 public:
  InMemory() = default;

  std::string display() const override { return "InMemory"; }
  std::string debug() const override { return "InMemory"; }

  Result<void> put_opts(const Path& location, Bytes bytes, const PutOptions& opts) override;
  Result<MultipartUpload> put_multipart(const Path& location) override;
  Result<void> abort_multipart(const Path& location, const std::string& multipart_id) override;
  Result<GetResult> get_opts(const Path& location, const GetOptions& opts) override;
  Result<Bytes> get_range(const Path& location, Range range) override;
  Result<ObjectMeta> head(const Path& location) override;
  Result<void> delete_object(const Path& location) override;
  MetaStream list(const std::optional<Path>& prefix) override;
  Result<ListResult> list_with_delimiter(const std::optional<Path>& prefix) override;
  Result<void> copy(const Path& from, const Path& to) override;
  Result<void> copy_if_not_exists(const Path& from, const Path& to) override;

  /// Sets an object's modification time (tests of time cut-offs).
  [[nodiscard]] Result<void> set_last_modified(const Path& location, Timestamp when);

 private:
  struct Entry {
    Bytes bytes;
    Timestamp last_modified;
    std::uint64_t e_tag = 0;
  };
  ObjectMeta meta_of(const Path& location, const Entry& entry) const;
  Result<Entry> entry(const Path& location) const;

  mutable std::mutex mutex_;
  std::map<Path, Entry> objects_;
  std::uint64_t next_tag_ = 0;
};

}  // namespace vrell_io::client
