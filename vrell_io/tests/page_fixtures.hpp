#pragma once
// Page fixtures: write pages to a file of a store, read them back through a reader that records
// the ranges asked of it.

#include <arrow/api.h>
#include <arrow/compute/cast.h>

#include <mutex>
#include <optional>
#include <string>

#include "vrell_arrow/compute.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io::testing {

/// An array of the builder's type from values, std::nullopt standing for a null.
template <typename Builder, typename T>
std::shared_ptr<arrow::Array> array_of(const std::vector<std::optional<T>>& values,
                                       Builder builder = Builder()) {
  for (const auto& v : values) {
    const arrow::Status st = v ? builder.Append(*v) : builder.AppendNull();
    EXPECT_TRUE(st.ok()) << st.ToString();
  }
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> i32(const std::vector<std::optional<std::int32_t>>& v) {
  return array_of<arrow::Int32Builder>(v);
}
inline std::shared_ptr<arrow::Array> i64(const std::vector<std::optional<std::int64_t>>& v) {
  return array_of<arrow::Int64Builder>(v);
}
inline std::shared_ptr<arrow::Array> f32(const std::vector<std::optional<float>>& v) {
  return array_of<arrow::FloatBuilder>(v);
}
inline std::shared_ptr<arrow::Array> bools(const std::vector<std::optional<bool>>& v) {
  return array_of<arrow::BooleanBuilder>(v);
}
inline std::shared_ptr<arrow::Array> strs(const std::vector<std::optional<std::string>>& v) {
  return array_of<arrow::StringBuilder>(v);
}

using Cells = std::vector<std::optional<std::string>>;

/// An array of `type` from text cells (std::nullopt standing for a null), cast from Utf8 by
/// Arrow; fixed-size binary cells are taken as bytes.
inline std::shared_ptr<arrow::Array> cells(const std::shared_ptr<arrow::DataType>& type,
                                           const Cells& values) {
  if (type->id() == arrow::Type::FIXED_SIZE_BINARY) {
    return array_of<arrow::FixedSizeBinaryBuilder>(values, arrow::FixedSizeBinaryBuilder(type));
  }
  auto text = strs(values);
  if (type->id() == arrow::Type::STRING) return text;
  EXPECT_TRUE(vrell_arrow::ensure_compute_initialized().ok());
  auto cast = arrow::compute::Cast(*text, type);
  EXPECT_TRUE(cast.ok()) << cast.status().ToString();
  return cast.ValueOr(nullptr);
}

/// An array of an integer `type` from numbers.
inline std::shared_ptr<arrow::Array> ints(const std::shared_ptr<arrow::DataType>& type,
                                          const std::vector<std::int64_t>& values) {
  Cells text;
  for (const std::int64_t v : values) text.push_back(std::to_string(v));
  return cells(type, text);
}

/// A reader that forwards to another and records every range.
class RecordingReader final : public traits::Reader {
 public:
  explicit RecordingReader(std::unique_ptr<traits::Reader> inner) : inner_(std::move(inner)) {}
  const client::Path& path() const override { return inner_->path(); }
  std::uint64_t block_size() const override { return inner_->block_size(); }
  vrell_core::Result<std::uint64_t> size() const override { return inner_->size(); }
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override {
    {
      std::lock_guard lock(mutex_);
      ranges_.emplace_back(start, end);
    }
    return inner_->get_range(start, end);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ranges_.clear();
  }

 private:
  std::unique_ptr<traits::Reader> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

/// A file on a store: a prefix of `lead` bytes, then whatever the test writes.
class PageFile {
 public:
  explicit PageFile(Backend backend, std::size_t lead = 3) : fx_(backend) {
    writer_ = std::move(*fx_.store.create(fx_.at("page.bin")));
    const std::vector<std::uint8_t> pad(lead, 0xAA);
    EXPECT_OK(traits::write_all(*writer_, pad));
  }
  traits::Writer& writer() { return *writer_; }
  /// Completes the file and opens it.
  RecordingReader& finish() {
    EXPECT_TRUE(writer_->shutdown().has_value());
    reader_ = std::make_unique<RecordingReader>(std::move(*fx_.store.open(fx_.at("page.bin"))));
    return *reader_;
  }
  /// The whole file's bytes.
  std::string bytes() const { return text_of(*reader_->get_range(0, *reader_->size())); }
  StoreFixture& store() { return fx_; }

 private:
  StoreFixture fx_;
  std::unique_ptr<object_writer::ObjectWriter> writer_;
  std::unique_ptr<RecordingReader> reader_;
};

}  // namespace vrell_io::testing
