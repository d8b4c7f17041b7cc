#pragma once
// A store that forwards every call to another one, except the calls a test chooses to fail:
// `fail_when(operation, target)` is asked before each call with the operation's name ("put",
// "copy", "rename", ...) and the path it writes or reads (the destination of a copy or rename);
// "write" for a multipart upload makes every write to it fail as on a full disk. Beside it, a
// commit handler for which every commit loses its race.
//
// Thread-safety: as the inner store's; set the predicate before the store is shared.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vrell_io/client/store.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::testing {

class FailingStore final : public vrell_io::client::Store {
 public:
  using Predicate = std::function<bool(std::string_view operation, const vrell_io::client::Path&)>;
  template <typename T>
  using R = vrell_io::client::Result<T>;
  using Path = vrell_io::client::Path;

  FailingStore(vrell_io::client::StorePtr inner, Predicate fail_when)
      : inner_(std::move(inner)), fail_when_(std::move(fail_when)) {}

  std::string display() const override { return inner_->display(); }
  std::string debug() const override { return inner_->debug(); }
  std::string display_path(const vrell_io::client::Path& location) const override {
    return inner_->display_path(location);
  }
  R<void> put_opts(const Path& p, vrell_io::client::Bytes b,
                   const vrell_io::client::PutOptions& o) override {
    if (fail_when_("put", p)) return refused();
    return inner_->put_opts(p, std::move(b), o);
  }
  /// "write": the upload starts, and every write to it fails as a full disk does.
  R<vrell_io::client::MultipartUpload> put_multipart(const Path& p) override {
    if (fail_when_("put_multipart", p)) return std::unexpected(refused().error());
    auto upload = inner_->put_multipart(p);
    if (upload && fail_when_("write", p)) upload->sink = std::make_unique<FullDisk>();
    return upload;
  }
  R<void> abort_multipart(const Path& p, const std::string& id) override {
    return inner_->abort_multipart(p, id);
  }
  R<vrell_io::client::GetResult> get_opts(const Path& p,
                                          const vrell_io::client::GetOptions& o) override {
    if (fail_when_("get", p)) return std::unexpected(refused().error());
    return inner_->get_opts(p, o);
  }
  R<vrell_io::client::Bytes> get_range(const Path& p, vrell_io::client::Range r) override {
    if (fail_when_("get_range", p)) return std::unexpected(refused().error());
    return inner_->get_range(p, r);
  }
  R<vrell_io::client::ObjectMeta> head(const Path& p) override {
    if (fail_when_("head", p)) return std::unexpected(refused().error());
    return inner_->head(p);
  }
  R<void> delete_object(const Path& p) override {
    if (fail_when_("delete", p)) return refused();
    return inner_->delete_object(p);
  }
  vrell_io::client::MetaStream list(const std::optional<Path>& prefix) override {
    return inner_->list(prefix);
  }
  R<vrell_io::client::ListResult> list_with_delimiter(const std::optional<Path>& prefix) override {
    return inner_->list_with_delimiter(prefix);
  }
  R<void> copy(const Path& from, const Path& to) override {
    if (fail_when_("copy", to)) return refused();
    return inner_->copy(from, to);
  }
  R<void> rename(const Path& from, const Path& to) override {
    if (fail_when_("rename", to)) return refused();
    return inner_->rename(from, to);
  }
  R<void> copy_if_not_exists(const Path& from, const Path& to) override {
    if (fail_when_("copy_if_not_exists", to)) return refused();
    return inner_->copy_if_not_exists(from, to);
  }
  R<void> rename_if_not_exists(const Path& from, const Path& to) override {
    if (fail_when_("rename_if_not_exists", to)) return refused();
    return inner_->rename_if_not_exists(from, to);
  }

 private:
  class FullDisk final : public vrell_io::client::ByteSink {
   public:
    std::expected<std::size_t, vrell_io::client::IoError> write(
        std::span<const std::uint8_t>) override {
      return std::unexpected(vrell_io::client::IoError{"No space left on device (os error 28)"});
    }
    std::expected<void, vrell_io::client::IoError> flush() override { return {}; }
    std::expected<void, vrell_io::client::IoError> shutdown() override { return {}; }
  };

  static R<void> refused() {
    return std::unexpected(vrell_io::client::ClientError::generic("Failing", "refused by the test"));
  }

  vrell_io::client::StorePtr inner_;
  Predicate fail_when_;
};

/// A commit handler for which every commit loses its race: another writer always took the number
/// first, so that a commit fails once its retries are spent.
class LosesEveryRace final : public vrell_table::io::commit::CommitHandler {
 public:
  std::string debug() const override { return "LosesEveryRace"; }
  vrell_table::io::commit::CommitResult<void> commit(
      vrell_table::format::manifest::Manifest&,
      const std::optional<std::vector<vrell_table::format::index::Index>>&,
      const vrell_io::client::Path&, const vrell_io::client::StorePtr&,
      const vrell_table::io::commit::ManifestWriter&) const override {
    return std::unexpected(vrell_table::io::commit::CommitError::conflict());
  }
};

}  // namespace vrell::testing
