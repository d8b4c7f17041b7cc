#pragma once
// Temporary files for operators that spill. The manager creates one private directory on first
// use (under the operating system's temporary directory, or under one of the configured ones) and
// names files in it; a file is deleted when its last TempFile handle goes, the directory when the
// manager and every file are gone.
//
// Errors: IO when the directory or a file cannot be created; Configuration "Spilling to disk is
// disabled" when the manager was built disabled.
//
// Thread-safety: create_tmp_file may be called from several threads at once.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/query/error.hpp"

namespace platform::query {

struct DiskManagerConfig {
  enum class Mode { kOsTmpDirectory, kDisabled, kSpecified };
  Mode mode = Mode::kOsTmpDirectory;
  /// kSpecified: the parent directories to use (the first that works).
  std::vector<std::filesystem::path> directories;
};

class TempDirectory;

/// One temporary file; deleted when the handle is destroyed.
class TempFile {
 public:
  TempFile(std::shared_ptr<TempDirectory> directory, std::filesystem::path path);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::shared_ptr<TempDirectory> directory_;
  std::filesystem::path path_;
};

class DiskManager {
 public:
  [[nodiscard]] static Result<std::shared_ptr<DiskManager>> make(DiskManagerConfig config);

  bool tmp_files_enabled() const { return config_.mode != DiskManagerConfig::Mode::kDisabled; }
  /// A new empty file; `description` becomes part of its name (letters, digits and "-" kept).
  [[nodiscard]] Result<std::shared_ptr<TempFile>> create_tmp_file(std::string_view description);

 private:
  explicit DiskManager(DiskManagerConfig config) : config_(std::move(config)) {}
  Result<std::shared_ptr<TempDirectory>> directory();

  DiskManagerConfig config_;
  std::mutex mutex_;
  std::shared_ptr<TempDirectory> directory_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace platform::query
