#pragma once
// `vrell_io::object_reader::CloudObjectReader`: a byte-range reader of an object reached through
// an object-store client (every store but the local file system). A range read is retried up to
// 3 times at once on any error.
//
// Thread-safety: immutable; may be shared by any number of threads.

#include "vrell_io/client/store.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::object_reader {

class CloudObjectReader final : public traits::Reader {
 public:
  /// No I/O; a missing object shows at the first size or get_range.
  CloudObjectReader(client::StorePtr store, client::Path path, std::uint64_t block_size)
      : store_(std::move(store)), path_(std::move(path)), block_size_(block_size) {}

  const client::Path& path() const override { return path_; }
  /// The store's own name for the path.
  std::string display_path() const override { return store_->display_path(path_); }
  std::uint64_t block_size() const override { return block_size_; }
  /// The head request's size. Errors: IO (a missing object too).
  vrell_core::Result<std::uint64_t> size() const override;
  /// Errors: IO with the last of 4 failed attempts' text.
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override;

 private:
  client::StorePtr store_;
  client::Path path_;
  std::uint64_t block_size_;
};

}  // namespace vrell_io::object_reader
