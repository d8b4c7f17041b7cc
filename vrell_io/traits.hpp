#pragma once
// `vrell_io::traits`: the byte-range reader and the sequential writer through which every engine
// file is read and written, and the framing operations on writers (`write_protobuf`,
// `write_struct`, `write_magics`). A framed message is a 4-byte little-endian length followed by
// the message encoded with the engine's wire codec (vrell_core/proto/wire.hpp); vrell_io::utils
// reads it back.
//
// Thread-safety: a Reader may be shared by any number of threads; a Writer is used by one thread
// at a time.

#include <arrow/buffer.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/proto/wire.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/client/store.hpp"

namespace vrell_io::traits {

using vrell_core::Result;

/// A byte-range reader of one file or object.
class Reader {
 public:
  virtual ~Reader() = default;
  /// The object-store path it was opened for.
  virtual const client::Path& path() const = 0;
  /// How error texts name the file: where its store keeps it (a local file by its file-system
  /// path, the leading "/" included), else the path's text.
  virtual std::string display_path() const { return path().to_string(); }
  /// Preferred I/O size in bytes.
  virtual std::uint64_t block_size() const = 0;
  /// The object's length in bytes (asked anew on every call). Errors: IO.
  [[nodiscard]] virtual Result<std::uint64_t> size() const = 0;
  /// Exactly the bytes [start, end); empty when end <= start. Errors: IO (a range past the end
  /// included), NotFound.
  [[nodiscard]] virtual Result<std::shared_ptr<arrow::Buffer>> get_range(
      std::uint64_t start, std::uint64_t end) const = 0;
};

/// A sequential byte sink that knows its position.
class Writer : public client::ByteSink {
 public:
  /// The offset at which the next accepted byte will land.
  [[nodiscard]] virtual Result<std::uint64_t> tell() = 0;
};

/// Writes all of `data`, repeating write. Errors: IO with the sink's text, or "write zero" when
/// the sink accepts nothing of a non-empty run.
[[nodiscard]] Result<void> write_all(Writer& writer, std::span<const std::uint8_t> data);

namespace framing_internal {
/// Stores `length` as the frame's leading 4-byte little-endian length. Errors: IO for a length of
/// 4 GiB or more, which the field cannot hold.
[[nodiscard]] Result<void> set_length(std::span<std::uint8_t> frame, std::size_t length);
/// Writes a whole frame at the writer's position and returns that position.
[[nodiscard]] Result<std::uint64_t> put_frame(Writer& writer, std::span<const std::uint8_t> frame);
}  // namespace framing_internal

/// Writes `message` framed (a 4-byte little-endian length, then its encoding) in one write run at
/// the writer's position and returns that position. Errors: IO for a message of 4 GiB or more
/// (nothing is written then); write_all's.
template <vrell_core::proto::WireMessage M>
[[nodiscard]] Result<std::uint64_t> write_protobuf(Writer& writer, const M& message) {
  vrell_core::proto::ByteBuffer frame(4);
  const std::size_t length = vrell_core::proto::encode_append(message, frame);
  VRELL_TRY(framing_internal::set_length(frame, length));
  return framing_internal::put_frame(writer, frame);
}

/// An in-memory value with a message form: `T::Proto` is its message type, `to_proto()` makes
/// the message (it cannot fail) and `T::from_proto(message)` rebuilds the value from a message it
/// takes over.
template <typename T>
concept ProtoStruct = vrell_core::proto::WireMessage<typename T::Proto> &&
    requires(const T& value, typename T::Proto message) {
  { value.to_proto() } -> std::convertible_to<typename T::Proto>;
  { T::from_proto(std::move(message)) } -> std::convertible_to<Result<T>>;
};

/// Converts `value` to its message and writes it with write_protobuf.
template <ProtoStruct T>
[[nodiscard]] Result<std::uint64_t> write_struct(Writer& writer, const T& value) {
  return write_protobuf(writer, value.to_proto());
}

/// The file footer: the position (u64), major and minor (i16), then `magic`, little-endian.
[[nodiscard]] Result<void> write_magics(Writer& writer, std::uint64_t position, std::int16_t major,
                                        std::int16_t minor, std::string_view magic);

/// The footer magic of data, manifest and index files.
inline constexpr std::string_view kMagic = "VREL";

}  // namespace vrell_io::traits
