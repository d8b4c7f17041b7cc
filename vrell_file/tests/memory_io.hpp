#pragma once
// An in-memory file for tests: a Writer that appends to a byte vector (optionally failing after
// a number of bytes) and a Reader over the same bytes.

#include <arrow/buffer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vrell_io/traits.hpp"

namespace vrell_file::testing {

class MemoryWriter final : public vrell_io::traits::Writer {
 public:
  std::vector<std::uint8_t> bytes;
  std::optional<std::size_t> fail_after;  ///< refuse writes once this many bytes are held
  bool shut_down = false;

  std::expected<std::size_t, vrell_io::client::IoError> write(
      std::span<const std::uint8_t> data) override {
    if (fail_after && bytes.size() + data.size() > *fail_after) {
      return std::unexpected(vrell_io::client::IoError{"disk full"});
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return data.size();
  }
  std::expected<void, vrell_io::client::IoError> flush() override { return {}; }
  std::expected<void, vrell_io::client::IoError> shutdown() override {
    shut_down = true;
    return {};
  }
  vrell_core::Result<std::uint64_t> tell() override { return bytes.size(); }
};

class MemoryReader final : public vrell_io::traits::Reader {
 public:
  explicit MemoryReader(std::vector<std::uint8_t> data, std::uint64_t block = 4096)
      : data_(std::move(data)),
        block_(block),
        path_(vrell_io::client::Path::from_text("mem/file").value()) {}

  const vrell_io::client::Path& path() const override { return path_; }
  std::uint64_t block_size() const override { return block_; }
  vrell_core::Result<std::uint64_t> size() const override { return data_.size(); }
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override {
    ++reads;
    if (end <= start) return std::make_shared<arrow::Buffer>(nullptr, 0);
    if (end > data_.size()) {
      return std::unexpected(vrell_core::Error::io("range past the end of the object"));
    }
    return arrow::Buffer::FromVector(
        std::vector<std::uint8_t>(data_.begin() + start, data_.begin() + end));
  }

  mutable std::atomic<int> reads{0};  // reads run on several threads at once

 private:
  std::vector<std::uint8_t> data_;
  std::uint64_t block_;
  vrell_io::client::Path path_;
};

}  // namespace vrell_file::testing
