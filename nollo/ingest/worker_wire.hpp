#pragma once
// The messages between the application and an extraction worker (extraction_worker.hpp), in
// the engine's wire codec (vrell_core/proto/wire.hpp), each sent as one frame: a 4-byte
// little-endian length, then the message (worker_frames.hpp).
//
// The application sends a Job; the worker answers with any number of Store (one slice of a
// document's chunks, each answered by a StoreReply once the application has stored it; a
// document's slices are numbered from 0 and its last says so), Status and Log messages, then
// one Outcome. A worker first says Ready, once it is set up.
//
// Thread-safety: plain values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "nollo/models/content.hpp"
#include "vrell_core/proto/wire.hpp"

namespace nollo::ingest::wire {

namespace proto = vrell_core::proto;

#define ZORV_WIRE_MESSAGE                                                                      \
  void encode_fields(proto::Encoder& out) const;                                               \
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire, \
                                                      proto::Decoder& in)

/// The exit status of a worker whose allocation failed (it passed its memory limit).
inline constexpr int kExitMemoryLimit = 3;
/// The descriptor number of the worker's end of the channel.
inline constexpr int kChannelFd = 3;

/// One file to extract.
struct Job {
  std::int64_t file_id = 0;
  std::string path;
  std::string mime_type;
  /// Address space the extraction may add to the worker's (extraction_limits.hpp).
  std::uint64_t memory_limit = 0;
  ZORV_WIRE_MESSAGE;
};

/// The application's answer to a Store: the number of chunks kept, or the catalogue's error.
struct StoreReply {
  std::uint64_t count = 0;
  bool failed = false;
  std::int32_t code = 0;  // SQLite's extended result code
  std::string error;
  ZORV_WIRE_MESSAGE;
};

struct Ready {
  /// The worker's address space once set up, in bytes.
  std::uint64_t address_space = 0;
  ZORV_WIRE_MESSAGE;
};

/// One slice of a document's chunks, as an extractor hands them to its sink.
struct Store {
  models::content::ContentDB content;
  /// The slice's place in its document, from 0.
  std::uint64_t part = 0;
  /// No slice of the document follows.
  bool last = false;
  ZORV_WIRE_MESSAGE;
};

/// A status the extractor records for a file.
struct Status {
  std::int64_t file_id = 0;
  std::string status;
  ZORV_WIRE_MESSAGE;
};

/// One log event of the worker.
struct Log {
  std::uint32_t level = 0;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  ZORV_WIRE_MESSAGE;
};

/// How the extraction ended.
struct Outcome {
  bool done = false;
  /// The error's chain of messages, outermost first (empty when done).
  std::vector<std::string> messages;
  /// An allocation failed under the memory limit.
  bool memory = false;
  /// The worker ends after this message (it grew too much to take another file).
  bool retire = false;
  /// The worker's peak address space so far, in bytes.
  std::uint64_t peak_address_space = 0;
  ZORV_WIRE_MESSAGE;
};

/// A ToParent holding a Store of `chunks` of the document `source_type`/`source_id`, written
/// without copying the chunks.
struct StoreView {
  std::string_view source_type;
  std::int64_t source_id = 0;
  std::span<const models::content::Content* const> chunks;
  std::uint64_t part = 0;
  bool last = true;
  void encode_fields(proto::Encoder& out) const;
};

/// What the application sends.
struct ToWorker {
  std::optional<std::variant<Job, StoreReply>> body;
  ZORV_WIRE_MESSAGE;
};

/// What a worker sends.
struct ToParent {
  std::optional<std::variant<Ready, Store, Status, Log, Outcome>> body;
  ZORV_WIRE_MESSAGE;
};

#undef ZORV_WIRE_MESSAGE

}  // namespace nollo::ingest::wire
