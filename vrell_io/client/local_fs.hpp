#pragma once
// `vrell_io::client::LocalFileSystem`: a store over the local file system without a root prefix:
// the object at path "a/b" is the file "/a/b". Objects are written to a hidden temporary file
// beside their final name and moved into place when complete, so readers never see half an
// object; "create if absent" and "copy/rename if absent" use a hard link, which the file system
// refuses atomically when the name exists. Listings skip those temporary files and directories.
// `rename`, `rename_if_not_exists` and `copy_if_not_exists`, with which commits publish a finished
// file under its final name, flush the file to the disk before it gets the name and its folder
// after, so that after a power cut the name holds either nothing new or the whole file.
//
// Thread-safety: no state of its own; every call works on the file system directly.

#include <filesystem>

#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

/// The prefix of the temporary files of uploads and copies; listings skip such names.
inline constexpr std::string_view kTempPrefix = ".vrell-tmp-";

class LocalFileSystem final : public Store {
 public:
  LocalFileSystem() = default;

  std::string display() const override { return "LocalFileSystem(file:///)"; }
  std::string display_path(const Path& location) const override {
    return file_path(location).string();
  }
  std::string debug() const override {
    return "LocalFileSystem { config: Config { root: Url { scheme: \"file\", path: \"/\" } } }";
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
  /// Reads the folder's entries only: a file's type comes from its entry where the file system
  /// records it, so no file is looked at unless it is a link or of unrecorded type.
  Result<std::vector<std::string>> list_object_names(const std::optional<Path>& prefix) override;
  Result<void> copy(const Path& from, const Path& to) override;
  Result<void> rename(const Path& from, const Path& to) override;
  Result<void> copy_if_not_exists(const Path& from, const Path& to) override;
  Result<void> rename_if_not_exists(const Path& from, const Path& to) override;

  /// The file-system path of an object: "/" followed by the path's text.
  static std::filesystem::path file_path(const Path& location);
};

}  // namespace vrell_io::client
