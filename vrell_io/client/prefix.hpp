#pragma once
// `vrell_io::client::PrefixStore`: a store seen through a folder of another: the object at path
// "a/b" is the inner store's "<prefix>/a/b", and every location the inner store reports (heads,
// gets, listings) comes back with the prefix taken off. Over the local file system this is a
// store rooted at a folder, as the mirror of a connection is.
//
// Thread-safety: no state of its own beyond the prefix; as thread-safe as the inner store. An
// upload's sink is the inner store's.

#include <memory>
#include <optional>

#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

class PrefixStore final : public Store {
 public:
  /// Requires: `inner` is not null.
  PrefixStore(Path prefix, StorePtr inner) : prefix_(std::move(prefix)), inner_(std::move(inner)) {}

  /// A local file-system store rooted at `folder`, which must exist (it is canonicalised).
  /// Errors: kGeneric with the canonicalisation failure.
  [[nodiscard]] static Result<StorePtr> local_folder(const std::string& folder);

  const Path& prefix() const { return prefix_; }
  const StorePtr& inner() const { return inner_; }

  /// "PrefixStore(<prefix>, <inner display>)".
  std::string display() const override;
  /// `PrefixStore { prefix: Path { raw: ".." }, inner: <inner debug> }`.
  std::string debug() const override;
  std::string display_path(const Path& location) const override {
    return inner_->display_path(full(location));
  }

  Result<void> put_opts(const Path& location, Bytes bytes, const PutOptions& opts) override;
  Result<MultipartUpload> put_multipart(const Path& location) override;
  Result<void> abort_multipart(const Path& location, const std::string& multipart_id) override;
  Result<GetResult> get_opts(const Path& location, const GetOptions& opts) override;
  Result<Bytes> get_range(const Path& location, Range range) override;
  Result<ObjectMeta> head(const Path& location) override;
  Result<void> delete_object(const Path& location) override;
  MetaStream list(const std::optional<Path>& prefix) override;
  Result<ListResult> list_with_delimiter(const std::optional<Path>& prefix) override;
  Result<std::vector<std::string>> list_object_names(const std::optional<Path>& prefix) override;
  Result<void> copy(const Path& from, const Path& to) override;
  Result<void> rename(const Path& from, const Path& to) override;
  Result<void> copy_if_not_exists(const Path& from, const Path& to) override;
  Result<void> rename_if_not_exists(const Path& from, const Path& to) override;

 private:
  Path full(const Path& location) const { return prefix_.join(location); }
  Path full(const std::optional<Path>& location) const {
    return location ? full(*location) : prefix_;
  }
  /// The inner location relative to the prefix. Requires: it lies below the prefix.
  Path strip(const Path& location) const;
  ObjectMeta strip(ObjectMeta meta) const;

  Path prefix_;
  StorePtr inner_;
};

}  // namespace vrell_io::client
