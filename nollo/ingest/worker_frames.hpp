#pragma once
// Frames over the socket between the application and an extraction worker: a 4-byte
// little-endian length, then one message of the wire codec (worker_wire.hpp), the framing the
// engine's files use. The worker reads and writes blocking; the application reads what has
// arrived without waiting (FrameAssembler) and writes with a deadline, so that a worker that
// stops reading or sends half a frame cannot hold it.
//
// Thread-safety: functions on a descriptor are as safe as the descriptor's use; a
// FrameAssembler is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nollo/error.hpp"
#include "vrell_core/proto/wire.hpp"

namespace nollo::ingest {

/// The largest frame either side sends or accepts.
inline constexpr std::uint64_t kMaxFrameBytes = 1ull << 30;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// `message` (anything with the codec's encode_fields) as one frame. Errors: its encoding is
/// larger than kMaxFrameBytes.
template <typename M>
requires requires(const M& m, vrell_core::proto::Encoder& out) { m.encode_fields(out); }
[[nodiscard]] Result<vrell_core::proto::ByteBuffer> encode_frame(const M& message) {
  vrell_core::proto::ByteBuffer frame(4);
  const std::size_t length = vrell_core::proto::encode_append(message, frame);
  if (length > kMaxFrameBytes) return std::unexpected(Error("the message is larger than 1 GiB"));
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return frame;
}

/// Decodes one message. Errors: the codec's.
template <vrell_core::proto::WireMessage M>
[[nodiscard]] Result<M> decode_frame(std::span<const std::uint8_t> payload) {
  auto message = vrell_core::proto::decode<M>(payload);
  if (!message) return std::unexpected(Error(message.error().to_string()));
  return std::move(*message);
}

/// Writes all of `bytes` to the socket `fd`, waiting while it is full until `deadline` (none:
/// as long as it takes). Never raises SIGPIPE. Errors: the peer has gone, the deadline passed,
/// the system's.
[[nodiscard]] Result<void> send_all(int fd, std::span<const std::uint8_t> bytes,
                                    Deadline deadline = std::nullopt);

/// Reads one frame's message from the blocking descriptor `fd`; none when it ends cleanly
/// before a frame starts. Errors: it ends inside a frame, a length past kMaxFrameBytes, the
/// system's.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> read_frame(int fd);

/// Cuts frames out of bytes as they arrive.
class FrameAssembler {
 public:
  /// Adds bytes read from the peer.
  void append(std::span<const std::uint8_t> bytes);
  /// The next whole frame's message, valid until the next append; none until it has arrived.
  /// Errors: a length past kMaxFrameBytes.
  [[nodiscard]] Result<std::optional<std::span<const std::uint8_t>>> next();
  /// Bytes of a frame not yet complete are held.
  bool partial() const { return start_ < buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
};

}  // namespace nollo::ingest
