#pragma once
// Shared test fixtures: byte helpers, a facade over a fresh local folder or memory store, and a
// writer that accepts a few bytes at a time.

#include <arrow/buffer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"

namespace vrell_io::testing {

inline std::shared_ptr<arrow::Buffer> bytes_of(std::string_view text) {
  return arrow::Buffer::FromString(std::string(text));
}

inline std::string text_of(const std::shared_ptr<arrow::Buffer>& buffer) {
  return buffer ? buffer->ToString() : std::string();
}

enum class Backend { kLocal, kMemory };

inline std::string backend_name(Backend b) { return b == Backend::kLocal ? "Local" : "Memory"; }

/// A facade over an empty location of the back end, and the location's path.
struct StoreFixture {
  explicit StoreFixture(Backend backend) {
    auto opened = backend == Backend::kLocal
                      ? object_store::ObjectStore::from_uri(dir.path().string() + "/root")
                      : object_store::ObjectStore::from_uri("memory:///root");
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    store = std::move(opened->first);
    root = std::move(opened->second);
  }

  client::Path at(std::string_view relative) const {
    client::Path p = root;
    for (const auto& part : client::Path::from_text(relative).value().parts())
      p = p.child(part).value();
    return p;
  }

  /// Writes a whole object through an object writer.
  void write(std::string_view relative, std::string_view content) const {
    auto writer = store.create(at(relative));
    ASSERT_TRUE(writer.has_value()) << platform::testing::describe_result(writer);
    ASSERT_OK(traits::write_all(
        **writer, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
    ASSERT_TRUE((*writer)->shutdown().has_value());
  }

  platform::testing::TempDir dir;
  object_store::ObjectStore store;
  client::Path root;
};

/// A sink that accepts at most `step` bytes per write and records what it got.
class TrickleSink final : public client::ByteSink {
 public:
  explicit TrickleSink(std::size_t step, std::vector<std::uint8_t>* out) : step_(step), out_(out) {}
  std::expected<std::size_t, client::IoError> write(std::span<const std::uint8_t> data) override {
    const std::size_t n = std::min(step_, data.size());
    out_->insert(out_->end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  std::expected<void, client::IoError> flush() override { return {}; }
  std::expected<void, client::IoError> shutdown() override { return {}; }

 private:
  std::size_t step_;
  std::vector<std::uint8_t>* out_;
};

/// A writer into a vector, `step` bytes per write at most.
inline std::unique_ptr<object_writer::ObjectWriter> vector_writer(std::vector<std::uint8_t>* out,
                                                                  std::size_t step = 1 << 30) {
  return std::make_unique<object_writer::ObjectWriter>("",
                                                       std::make_unique<TrickleSink>(step, out));
}

}  // namespace vrell_io::testing
