/*
 * Carries a mirrored upload through to both stores: bytes stream into the secondary's sink, and
 * shutdown() finishes that object, then reads it back and writes it to a separate multipart upload
 * on the primary. The shared state_ decides which calls are accepted: write() and flush() need
 * Writing, while shutdown() advances it to Done. Store errors are flattened into IoError text, the
 * error type of the sink interface.
 */
#include <algorithm>
#include <utility>

#include "vrelldb/io/object_store.hpp"

namespace vrelldb::io::object_store {

namespace {

std::unexpected<client::IoError> io_other(std::string text) {
  return std::unexpected(client::IoError{std::move(text)});
}

/// Writes all of `data`, however the sink splits it. A write that takes nothing is a failure.
std::expected<void, client::IoError> write_all(client::ByteSink& sink,
                                               std::span<const std::uint8_t> data) {
  // A sink may take less than it is offered: if it takes 4 of 10 bytes, the next call offers the
  // remaining 6. The zero check stops a sink that makes no progress from looping forever, and
  // min() keeps subspan in bounds.
  while (!data.empty()) {
    auto taken = sink.write(data);
    if (!taken) return std::unexpected(std::move(taken).error());
    if (*taken == 0) return io_other("failed to write whole buffer");
    data = data.subspan(std::min(*taken, data.size()));
  }
  return {};
}

}  // namespace

std::expected<std::size_t, client::IoError> MirroringUpload::write(
    std::span<const std::uint8_t> data) {
  if (state_ != MirroringUploadShutdown::Writing) return io_other("already shutdown");
  return sink_->write(data);
}

std::expected<void, client::IoError> MirroringUpload::flush() {
  if (state_ != MirroringUploadShutdown::Writing) return io_other("already shutdown");
  return sink_->flush();
}

std::expected<void, client::IoError> MirroringUpload::shutdown() {
  using enum MirroringUploadShutdown;
  if (state_ == Done) return io_other("shutdown already completed");
  if (state_ == Writing || state_ == CompletingSecondary) {
    const auto before = state_;
    state_ = CompletingSecondary;
    auto completed = sink_->shutdown();
    if (!completed) {
      state_ = before;  // the completion can be tried again
      return completed;
    }
    state_ = SecondaryComplete;
  }
  state_ = Copying;
  auto copied = copy_to_primary();
  // Set whether or not the copy worked, so a failed copy cannot be repeated through this object.
  state_ = Done;
  if (!copied) {
    return io_other("mirrored upload of " + location_.to_string() +
                    " could not be copied to the primary store: " + copied.error().message);
  }
  return {};
}

// Streams the finished object from the secondary into an upload on the primary, chunk by chunk,
// so the object is never held in memory whole.
std::expected<void, client::IoError> MirroringUpload::copy_to_primary() const {
  auto meta = secondary_->head(location_);
  if (!meta) return io_other(meta.error().to_string());
  auto upload = primary_->put_multipart(location_);
  if (!upload) return io_other(upload.error().to_string());
  auto copied = copy_chunks(*meta, *upload->sink);
  // The abort's own result is dropped so that the caller sees the copy error.
  if (!copied) (void)primary_->abort_multipart(location_, upload->id);  // best effort
  return copied;
}

std::expected<void, client::IoError> MirroringUpload::copy_chunks(const client::ObjectMeta& meta,
                                                                  client::ByteSink& sink) const {
  // A 20 MiB object is read as 0 to 8, 8 to 16 and 16 to 20 MiB. An empty object skips the loop
  // and is completed at once.
  for (std::uint64_t at = 0; at < meta.size; at += kMirrorCopyChunk) {
    const client::Range range{at, std::min(meta.size, at + kMirrorCopyChunk)};
    auto chunk = secondary_->get_range(location_, range);
    if (!chunk) return io_other(chunk.error().to_string());
    const auto& bytes = **chunk;
    auto written = write_all(sink, {bytes.data(), static_cast<std::size_t>(bytes.size())});
    if (!written) return written;
  }
  return sink.shutdown();
}

}  // namespace vrelldb::io::object_store
