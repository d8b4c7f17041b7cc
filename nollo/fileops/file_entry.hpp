#pragma once
// One walked entry turned into a catalogue row: its metadata (links followed), its times, and
// for files the sampled hash and the type fields.
//
// Thread-safety: plain blocking file-system calls; no shared state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "nollo/models/datetime.hpp"
#include "nollo/models/files.hpp"

namespace nollo::fileops::file_entry {

enum class Kind { kDirectory, kRegular, kOther };

/// What the walk needs of an entry's metadata.
struct Metadata {
  Kind kind = Kind::kOther;
  std::int64_t size = 0;  // for a directory, the directory's own size
  std::optional<models::datetime::DateTime> modified;
  std::optional<models::datetime::DateTime> created;  // birth time, when the file system has it
};

/// Reads the metadata of `path`, following symbolic links. Errors: the system's text.
[[nodiscard]] std::expected<Metadata, std::string> read_metadata(const std::string& path);

/// The modification time, or now (printing "Failed to get modified time: " and the reason) when
/// the file system does not give one.
models::datetime::DateTime modified_or_now(const Metadata& metadata);

/// The creation time, or now (silently).
models::datetime::DateTime created_or_now(const Metadata& metadata);

/// The type fields of a file row: matcher_type and extension from sniffing the leading bytes,
/// mime_type from the name's extension. When the file cannot be read, prints "Failed to read
/// file: " and the reason and leaves all three absent.
struct TypeFields {
  std::optional<std::string> matcher_type;
  std::optional<std::string> mime_type;
  std::optional<std::string> extension;
};
TypeFields detect_type(const std::string& path, const std::string& file_name);

}  // namespace nollo::fileops::file_entry
