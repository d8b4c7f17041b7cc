#pragma once
// `vrell_io::object_writer::ObjectWriter`: the writer of one new object, over a multipart upload
// of the store. It keeps no buffer of its own and counts the bytes the upload accepted, so `tell`
// is the offset of the next byte. Shutdown completes the object; a writer dropped before that
// leaves no object behind on the local and in-memory stores.
//
// Thread-safety: used by one thread at a time; may move between threads.

#include <memory>
#include <string>

#include "vrell_io/client/store.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::object_store {
class ObjectStore;
}

namespace vrell_io::object_writer {

class ObjectWriter final : public traits::Writer {
 public:
  /// Starts the upload on the facade's inner store. Errors: IO "failed to create object writer
  /// for <path>: <store error>".
  [[nodiscard]] static vrell_core::Result<std::unique_ptr<ObjectWriter>> make(
      const object_store::ObjectStore& store, const client::Path& path);
  /// Over an upload already started.
  ObjectWriter(std::string multipart_id, std::unique_ptr<client::ByteSink> writer)
      : multipart_id_(std::move(multipart_id)), writer_(std::move(writer)) {}

  std::expected<std::size_t, client::IoError> write(std::span<const std::uint8_t> data) override;
  std::expected<void, client::IoError> flush() override { return writer_->flush(); }
  std::expected<void, client::IoError> shutdown() override { return writer_->shutdown(); }
  vrell_core::Result<std::uint64_t> tell() override { return cursor_; }

  const std::string& multipart_id() const { return multipart_id_; }

 private:
  std::string multipart_id_;
  std::unique_ptr<client::ByteSink> writer_;
  std::uint64_t cursor_ = 0;
};

}  // namespace vrell_io::object_writer
