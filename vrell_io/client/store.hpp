#pragma once
// The object-store client interface: what every back end (local files, memory, and later the
// cloud stores) offers the engine. Operations are blocking calls; listings and deletions of a
// stream are lazy pull streams.
//
// Thread-safety: every Store may be called from any number of threads at once. A ByteSink (the
// sink of one multipart upload) is used by one thread at a time.

#include <arrow/buffer.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vrell_core/utils/stream.hpp"
#include "vrell_io/client/path.hpp"

namespace vrell_io::client {

using Bytes = std::shared_ptr<arrow::Buffer>;
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// An error of a store. `to_string` is its display text.
struct ClientError {
  enum class Kind { kGeneric, kNotFound, kAlreadyExists, kInvalidPath, kNotImplemented };
  Kind kind = Kind::kGeneric;
  std::string store;    ///< the back end's name, "N/A" for an error carried from the engine
  std::string message;  ///< the back end's own words

  static ClientError generic(std::string store, std::string message);
  static ClientError not_found(std::string store, const Path& path, std::string detail);
  static ClientError already_exists(std::string store, const Path& path);
  static ClientError not_implemented(std::string store);

  bool is_not_found() const { return kind == Kind::kNotFound; }
  std::string to_string() const;
};

template <typename T>
using Result = std::expected<T, ClientError>;

/// An error of a byte sink: an operating-system error or one of the fixed texts of I/O, such as
/// "write zero".
struct IoError {
  std::string message;
  std::string to_string() const { return message; }
};

struct ObjectMeta {
  Path location;
  Timestamp last_modified{};
  std::uint64_t size = 0;
  std::optional<std::string> e_tag;
  bool operator==(const ObjectMeta&) const = default;
};

struct ListResult {
  std::vector<Path> common_prefixes;
  std::vector<ObjectMeta> objects;
};

/// A half-open byte range.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  /// "0..10".
  std::string debug() const;
};

struct PutOptions {
  enum class Mode { kOverwrite, kCreate };
  Mode mode = Mode::kOverwrite;
  /// `PutOptions { mode: Overwrite }`.
  std::string debug() const;
};

struct GetOptions {
  std::optional<Range> range;
  /// Metadata only, no bytes.
  bool head = false;
};

struct GetResult {
  ObjectMeta meta;
  Bytes bytes;
};

/// The byte sink of one multipart upload: bytes offered to `write` land in the object in order
/// once `shutdown` succeeds.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Accepts some (at least one, for a non-empty run) or all of `data`; answers how many.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> write(
      std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual std::expected<void, IoError> flush() = 0;
  /// Completes the object. Calling it again after success is a no-op.
  [[nodiscard]] virtual std::expected<void, IoError> shutdown() = 0;
  /// Writes the first non-empty run (an empty run when all are empty).
  [[nodiscard]] virtual std::expected<std::size_t, IoError> write_vectored(
      std::span<const std::span<const std::uint8_t>> runs);
  virtual bool is_write_vectored() const { return false; }
};

struct MultipartUpload {
  std::string id;
  std::unique_ptr<ByteSink> sink;
};

using MetaStream = vrell_core::utils::stream::BoxedStream<Result<ObjectMeta>>;
using PathStream = vrell_core::utils::stream::BoxedStream<Result<Path>>;

class Store : public std::enable_shared_from_this<Store> {
 public:
  virtual ~Store() = default;

  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
  /// How error texts name `location`: the path's text, or where the store keeps it (a local
  /// store's file-system path, with its leading "/").
  virtual std::string display_path(const Path& location) const { return location.to_string(); }

  [[nodiscard]] virtual Result<void> put(const Path& location, Bytes bytes);
  [[nodiscard]] virtual Result<void> put_opts(const Path& location, Bytes bytes,
                                              const PutOptions& opts) = 0;
  [[nodiscard]] virtual Result<MultipartUpload> put_multipart(const Path& location) = 0;
  [[nodiscard]] virtual Result<void> abort_multipart(const Path& location,
                                                     const std::string& multipart_id) = 0;
  /// get_opts with default options.
  [[nodiscard]] virtual Result<GetResult> get(const Path& location);
  [[nodiscard]] virtual Result<GetResult> get_opts(const Path& location,
                                                   const GetOptions& opts) = 0;
  [[nodiscard]] virtual Result<Bytes> get_range(const Path& location, Range range) = 0;
  /// One get_range per range, in order.
  [[nodiscard]] virtual Result<std::vector<Bytes>> get_ranges(const Path& location,
                                                              std::span<const Range> ranges);
  [[nodiscard]] virtual Result<ObjectMeta> head(const Path& location) = 0;
  [[nodiscard]] virtual Result<void> delete_object(const Path& location) = 0;
  /// Lazily deletes each path of `locations` with delete_object, in input order; an error item
  /// is passed through; the output does not stop at an error.
  virtual PathStream delete_stream(PathStream locations);
  /// Every object below `prefix` (all depths), lazily.
  virtual MetaStream list(const std::optional<Path>& prefix) = 0;
  /// list, keeping objects whose location sorts after `offset`.
  virtual MetaStream list_with_offset(const std::optional<Path>& prefix, const Path& offset);
  /// The sub-directories and objects directly below `prefix`.
  [[nodiscard]] virtual Result<ListResult> list_with_delimiter(
      const std::optional<Path>& prefix) = 0;
  /// The file names of the objects list_with_delimiter lists directly below `prefix`, in no
  /// particular order, without their sizes and times: a store that must look at every object
  /// for those answers this without the looks. Default: list_with_delimiter's object names.
  [[nodiscard]] virtual Result<std::vector<std::string>> list_object_names(
      const std::optional<Path>& prefix);
  [[nodiscard]] virtual Result<void> copy(const Path& from, const Path& to) = 0;
  /// copy, then delete the source.
  [[nodiscard]] virtual Result<void> rename(const Path& from, const Path& to);
  /// Fails with kAlreadyExists when `to` exists; atomic per back end.
  [[nodiscard]] virtual Result<void> copy_if_not_exists(const Path& from, const Path& to) = 0;
  /// copy_if_not_exists, then delete the source.
  [[nodiscard]] virtual Result<void> rename_if_not_exists(const Path& from, const Path& to);
};

using StorePtr = std::shared_ptr<Store>;

}  // namespace vrell_io::client
