/*
 * Moves length-prefixed messages over a descriptor. read_frame blocks until one frame is in,
 * reading the 4-byte head and then the payload through read_exactly. FrameAssembler cuts frames
 * from bytes its caller has already read: append() adds them, then next() is called until it
 * returns none. Both paths check the announced length against kMaxFrameBytes before relying on it.
 * send_all sends without blocking and waits in poll, so that a deadline can end the wait.
 */
#include "nollo/ingest/worker_frames.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nollo::ingest {
namespace {

// Caps at 1 MiB the spare room FrameAssembler::append reserves beyond what it needs.
constexpr std::size_t kGrowthStep = 1 << 20;

// Takes the errno value as an argument, so it is read before a later call can change it.
Error system_error(const char* what, int error) {
  return Error(std::strerror(error)).context(what);
}

// Needs four readable bytes, lowest first whatever the host's order: 00 01 00 00 gives 256.
// Widening before the shift keeps a high top byte out of an int's sign bit.
std::uint64_t length_at(const std::uint8_t* bytes) {
  std::uint64_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return length;
}

Error too_large(std::uint64_t length) {
  return Error("a frame announces " + std::to_string(length) + " bytes, more than 1 GiB");
}

// Fills `out` whole; false when the descriptor ends before the first byte.
Result<bool> read_exactly(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error("cannot read a frame", errno));
    if (n == 0) {
      // An empty `out` never gets here: the loop is skipped and the result is true, so an empty
      // payload is not taken for an end.
      if (done == 0) return false;
      return std::unexpected(Error("the channel ended inside a frame"));
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<void> send_all(int fd, std::span<const std::uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_DONTWAIT keeps a full socket from blocking here, even on a blocking descriptor;
    // MSG_NOSIGNAL makes a departed peer an error instead of a signal.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(system_error("cannot send a frame", errno));
    }
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as passed. The deadline is
      // looked at after a send found no room.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(Error("the peer did not read in time"));
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd ready{fd, POLLOUT, 0};
    // Ready, timed out and interrupted all lead back to send; the deadline check above then
    // decides.
    if (::poll(&ready, 1, wait_ms) < 0 && errno != EINTR) {
      return std::unexpected(system_error("cannot wait for the channel", errno));
    }
  }
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> read_frame(int fd) {
  std::uint8_t head[4];
  auto started = read_exactly(fd, head);
  if (!started) return std::unexpected(std::move(started).error());
  if (!*started) return std::nullopt;
  const std::uint64_t length = length_at(head);
  // Checked before the allocation, since four bytes can announce almost 4 GiB.
  if (length > kMaxFrameBytes) return std::unexpected(too_large(length));
  std::vector<std::uint8_t> payload(length);
  auto read = read_exactly(fd, payload);
  if (!read) return std::unexpected(std::move(read).error());
  // read_exactly calls an end before the payload's first byte clean, but the head has already
  // begun the frame.
  if (!*read && length > 0) return std::unexpected(Error("the channel ended inside a frame"));
  return payload;
}

void FrameAssembler::append(std::span<const std::uint8_t> bytes) {
  // What was handed out is dropped first; the rest moves to the front.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  // Grows with what arrived: by doubling while small, by at most kGrowthStep once large, so
  // that a frame of a slice is held in little more than its own size.
  const std::size_t needed = buffer_.size() + bytes.size();
  // With 3 MiB needed, 4 MiB is reserved; with 100 KiB, 200 KiB.
  if (needed > buffer_.capacity()) buffer_.reserve(needed + std::min(needed, kGrowthStep));
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<std::span<const std::uint8_t>>> FrameAssembler::next() {
  const std::size_t held = buffer_.size() - start_;
  // The head itself may arrive in pieces; start_ stays put, so a later call reads it afresh.
  if (held < 4) return std::nullopt;
  const std::uint64_t length = length_at(buffer_.data() + start_);
  if (length > kMaxFrameBytes) return std::unexpected(too_large(length));
  // The buffer grows with what arrives, never with what a length announces.
  if (held - 4 < length) return std::nullopt;
  const std::span<const std::uint8_t> payload(buffer_.data() + start_ + 4, length);
  // Steps past head and payload, 14 bytes for a payload of 10; the bytes stay in place so that the
  // returned span holds.
  start_ += 4 + length;
  return payload;
}

}  // namespace nollo::ingest
