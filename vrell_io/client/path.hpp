#pragma once
// `vrell_io::client::Path`: the object-store path value, segments joined by "/" with no leading
// or trailing "/" and no empty segment. The root is the empty path.
//
// Thread-safety: a plain value.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
  /// Lenient conversion of any text: splits on "/" and drops empty segments; never fails.
  static Path from_text(std::string_view text);
  /// An absolute file-system path (canonicalised first, so it must exist) as a path below the
  /// file-system root. Errors: the canonicalisation failure.
  [[nodiscard]] static std::expected<Path, PathError> from_filesystem_path(
      const std::filesystem::path& path);
  /// Joins already-valid segments.
  static Path from_parts(const std::vector<std::string>& parts);

  /// This path with one more segment. Requires: `segment` holds no "/" and is not empty.
  Path child(std::string_view segment) const;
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
