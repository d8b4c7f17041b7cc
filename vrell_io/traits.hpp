#pragma once
// `vrell_io::traits`: the byte-range reader and the sequential writer through which every engine
// file is read and written, and the framing operations on writers (`write_protobuf`,
// `write_struct`, `write_magics`).
//
// Thread-safety: a Reader may be shared by any number of threads; a Writer is used by one thread
// at a time.

#include <arrow/buffer.h>
#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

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

/// Writes a framed message (a 4-byte little-endian length, then the encoded message) at the
/// writer's position and returns that position. Errors: IO (also for a message of 4 GiB or more,
/// which the length field cannot hold; nothing is written then).
[[nodiscard]] Result<std::uint64_t> write_protobuf(Writer& writer,
                                                   const google::protobuf::MessageLite& message);

/// An in-memory value with a protobuf form: `T::Proto` is its message type, `to_proto()` makes
/// the message (it cannot fail) and `T::from_proto(message)` rebuilds the value.
template <typename T>
concept ProtoStruct = requires(const T& value, const typename T::Proto& message) {
  { value.to_proto() } -> std::convertible_to<typename T::Proto>;
  { T::from_proto(message) } -> std::convertible_to<Result<T>>;
};

/// Converts `value` to its message and writes it with write_protobuf.
template <ProtoStruct T>
[[nodiscard]] Result<std::uint64_t> write_struct(Writer& writer, const T& value) {
  const typename T::Proto message = value.to_proto();
  return write_protobuf(writer, message);
}

/// The file footer: the position (u64), major and minor (i16), then `magic`, little-endian.
[[nodiscard]] Result<void> write_magics(Writer& writer, std::uint64_t position, std::int16_t major,
                                        std::int16_t minor, std::string_view magic);

/// The footer magic of data, manifest and index files.
inline constexpr std::string_view kMagic = "VREL";

}  // namespace vrell_io::traits
