/*
 * Builds and takes apart object-store paths held as one string, with "/" between segments and none
 * at the ends. Outside text enters through parse, from_text or child, which check its segments;
 * from_filesystem_path resolves a path on disk first and then goes through parse. join,
 * known_child and from_parts put strings together without a run-time error, and rely on their
 * inputs being valid already. The readers (parts, filename, starts_with) depend on that form and
 * do not check it again.
 */
#include "vrell_io/client/path.hpp"

#include <fmt/format.h>

#include <cassert>
#include <system_error>

#include "vrell_core/utils/debug_text.hpp"

namespace vrell_io::client {

namespace {

// The bytes are read as unsigned, so those of a multi-byte UTF-8 character (0x80 and up) do not
// turn negative and pass for control characters.
bool has_control(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

/// Why a segment cannot stand in a path, or null when it can.
const char* segment_fault(std::string_view segment) {
  // The texts are worded to fit the messages of both from_text and child. The "/" case can arise
  // only through child, since from_text has already split at every slash.
  if (segment.empty()) return "an empty segment";
  if (segment == ".") return "the segment \".\"";
  if (segment == "..") return "the segment \"..\"";
  if (segment.find('/') != std::string_view::npos) return "a segment holding \"/\"";
  return nullptr;
}

}  // namespace

std::expected<Path, PathError> Path::parse(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return Path();
  std::size_t start = 0;
  // The bound is <= so that an empty last segment is seen. "a//" loses one slash and becomes "a/";
  // after "a", start is 2, equal to the size, and the empty segment found there is an error. With
  // < it would be accepted with its trailing slash.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view seg = rest.substr(start, end - start);
    if (seg.empty()) {
      return std::unexpected(
          PathError{"Path \"" + std::string(text) + "\" contained empty path segment"});
    }
    if (seg == "." || seg == "..") {
      return std::unexpected(PathError{"Error parsing Path \"" + std::string(text) +
                                       "\": Path contains illegal segment \"" + std::string(seg) +
                                       "\""});
    }
    if (has_control(seg)) {
      return std::unexpected(PathError{"Error parsing Path \"" + std::string(text) +
                                       "\": Path contains a control character"});
    }
    // After the last segment end is the size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return Path(std::string(rest));
}

// The same walk as parse, but without the control character check, and with the failure as a
// vrell_core error that carries the caller's location.
vrell_core::Result<Path> Path::from_text(std::string_view text, vrell_core::Here loc) {
  std::string_view rest = text;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return Path();
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (const char* fault = segment_fault(rest.substr(start, end - start))) {
      return std::unexpected(vrell_core::Error::invalid_input(
          fmt::format("Path \"{}\" contains {}", text, fault), loc));
    }
    start = end + 1;
  }
  return Path(std::string(rest));
}

// canonical resolves symbolic links and ".." before parse sees the text, so "/data/x/../y" can
// become "data/y". The error_code overload reports a missing path as a value instead of throwing.
// A folder name with a control character still fails, in parse.
std::expected<Path, PathError> Path::from_filesystem_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(
        PathError{"Unable to convert path \"" + path.string() + "\" to URL: " + ec.message()});
  }
  return parse(canonical.string());
}

// Segments are not checked here: one that holds "/" or is ".." would go into the path as it
// stands. {"a", "", "b"} gives "a/b".
Path Path::from_parts(const std::vector<std::string>& parts) {
  std::string raw;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!raw.empty()) raw.push_back('/');
    raw.append(p);
  }
  return Path(std::move(raw));
}

vrell_core::Result<Path> Path::child(std::string_view segment, vrell_core::Here loc) const {
  if (const char* fault = segment_fault(segment)) {
    return std::unexpected(vrell_core::Error::invalid_input(
        fmt::format("Cannot add {} to path \"{}\"", fault, raw_), loc));
  }
  return known_child(segment);
}

Path Path::known_child(std::string_view segment) const {
  // Checked in debug builds only; with NDEBUG defined, a bad segment goes straight into the path.
  assert(segment_fault(segment) == nullptr);
  // At the root no "/" is put in front, as a path must not begin with one.
  if (raw_.empty()) return Path(std::string(segment));
  return Path(raw_ + "/" + std::string(segment));
}

Path Path::join(const Path& relative) const {
  if (raw_.empty()) return relative;
  if (relative.raw_.empty()) return *this;
  return Path(raw_ + "/" + relative.raw_);
}

std::vector<std::string> Path::parts() const {
  std::vector<std::string> out;
  // The root has no segments, so it gives an empty list, not a list with one empty string.
  if (raw_.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = raw_.find('/', start);
    if (end == std::string::npos) {
      out.push_back(raw_.substr(start));
      return out;
    }
    out.push_back(raw_.substr(start, end - start));
    start = end + 1;
  }
}

std::string Path::filename() const {
  const auto slash = raw_.rfind('/');
  return slash == std::string::npos ? raw_ : raw_.substr(slash + 1);
}

bool Path::starts_with(const Path& prefix) const {
  if (prefix.raw_.empty()) return true;
  if (!raw_.starts_with(prefix.raw_)) return false;
  // The match must end at a segment border: "ab/c" begins with the text "a", but the next
  // character is "b", so "a" is not a prefix of it, while "ab" is.
  return raw_.size() == prefix.raw_.size() || raw_[prefix.raw_.size()] == '/';
}

std::string Path::debug() const {
  return "Path { raw: " + vrell_core::utils::debug_text::quote(raw_) + " }";
}

}  // namespace vrell_io::client
