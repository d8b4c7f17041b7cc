#pragma once
// `vrell_io::client::Path`: the object-store path value, segments joined by "/" with no leading
// or trailing "/". The root is the empty path. No segment is empty, "." or "..": every way of
// making a path from outside text refuses them, so a path never names its parent folder or a
// place outside the store's root.
//
// Thread-safety: a plain value.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vrell_core/result.hpp"

namespace vrell_io::client {

/// An invalid path text; `to_string` names the text and the reason.
struct PathError {
  std::string message;
  std::string to_string() const { return message; }
};

class Path {
 public:
  /// The root (empty) path.
  Path() = default;

  /// Strict parse: one leading and one trailing "/" are dropped; an empty segment ("a//b"), a
  /// "." or ".." segment or a control character is an error.
  [[nodiscard]] static std::expected<Path, PathError> parse(std::string_view text);
  /// A text that names a path: one leading and one trailing "/" are dropped (so "" and "/" are
  /// the root); control characters are kept. Errors: InvalidInput for an empty segment ("a//b"),
  /// a "." or a ".." segment.
  [[nodiscard]] static vrell_core::Result<Path> from_text(
      std::string_view text, vrell_core::Here loc = vrell_core::Here::current());
  /// An absolute file-system path (canonicalised first, so it must exist) as a path below the
  /// file-system root. Errors: the canonicalisation failure.
  [[nodiscard]] static std::expected<Path, PathError> from_filesystem_path(
      const std::filesystem::path& path);
  /// Joins already-valid segments (empty ones are left out).
  static Path from_parts(const std::vector<std::string>& parts);

  /// This path with one more segment. Errors: InvalidInput for an empty segment, "." or "..",
  /// or a segment holding "/".
  [[nodiscard]] vrell_core::Result<Path> child(
      std::string_view segment, vrell_core::Here loc = vrell_core::Here::current()) const;
  /// child() for a segment the caller builds itself from fixed names and numbers ("_versions",
  /// "12.manifest"). Requires: the segment passes child()'s checks (asserted).
  Path known_child(std::string_view segment) const;
  /// This path followed by every segment of `relative`.
  Path join(const Path& relative) const;
  std::vector<std::string> parts() const;
  /// The last segment, or empty for the root.
  std::string filename() const;
  /// True when `prefix` is the root, equal to this path, or a whole-segment prefix of it.
  bool starts_with(const Path& prefix) const;
  bool is_root() const { return raw_.empty(); }

  const std::string& as_str() const { return raw_; }
  const std::string& to_string() const { return raw_; }
  /// `Path { raw: "a/b" }`.
  std::string debug() const;

  auto operator<=>(const Path&) const = default;

 private:
  explicit Path(std::string raw) : raw_(std::move(raw)) {}
  std::string raw_;
};

}  // namespace vrell_io::client
