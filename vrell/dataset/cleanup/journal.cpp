// Cleanup journals: their text, and writing, reading and deleting them.

#include "vrell/dataset/cleanup/journal.hpp"

#include <arrow/buffer.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>

#include "vrell_io/client/local_fs.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::dataset::cleanup {

using vrell_core::Error;
using vrell_core::error::Condition;

namespace {

// parse_journal compares this line exactly, number included, so a journal written under any other
// header reads as naming nothing.
constexpr std::string_view kHeader = "vrell cleanup journal 1";
constexpr std::string_view kTrailer = "end";
constexpr std::string_view kExtension = ".journal";

/// The prefix of each kind of entry, and the set it goes into. Index directories are named by
/// their id alone in the set.
struct Kind {
  std::string_view prefix;
  std::unordered_set<std::string> ReferencedFiles::*set;
  // When set, the set holds the bare id: entry "ab" is written as "_indices/ab" and parsed back to
  // "ab". The other kinds keep the folder in the entry, which is also the key
  // path_if_not_referenced looks up.
  bool id_only;
};

// Writing, parsing and the emptiness test all walk this table, while read_journals merges the sets
// by name, so another kind needs a row here and a merge there. No prefix begins another, so the
// order of the rows does not matter.
constexpr std::array<Kind, 4> kKinds = {{
    {"data/", &ReferencedFiles::data_paths, false},
    {"_deletions/", &ReferencedFiles::delete_paths, false},
    {"_transactions/", &ReferencedFiles::tx_paths, false},
    {"_indices/", &ReferencedFiles::index_uuids, true},
}};

bool is_missing(const Error& error) { return error.condition() == Condition::kMissingFile; }

/// Writes `text` as the new file `file`, in place; a write that fails deletes what it wrote.
/// Errors: the system's text.
std::expected<void, std::string> write_in_place(const std::filesystem::path& file,
                                                std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // O_EXCL makes an existing file an error, so no journal is overwritten and the unlink below can
  // only remove a file this call created.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string error;
  while (!text.empty() && error.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes counts as a failure; otherwise the loop would spin on the same
    // text forever.
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "write zero";
    } else {
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Closing can report a write error that was held back until now. An earlier error is kept, as it
  // is the cause.
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (error.empty()) return {};
  ::unlink(file.c_str());
  return std::unexpected(error);
}

}  // namespace

bool names_nothing(const ReferencedFiles& files) {
  return std::ranges::all_of(kKinds, [&](const Kind& k) { return (files.*k.set).empty(); });
}

std::string journal_text(const ReferencedFiles& chosen) {
  std::vector<std::string> lines;
  for (const Kind& kind : kKinds) {
    for (const auto& entry : chosen.*kind.set) {
      lines.push_back(kind.id_only ? std::string(kind.prefix) + entry : entry);
    }
  }
  // The sets have no fixed order; sorting makes equal sets give equal text. '_' sorts before 'd',
  // so "_indices/ab" comes before "data/a".
  std::ranges::sort(lines);
  std::string text(kHeader);
  text += '\n';
  for (const auto& line : lines) text += line + '\n';
  text += kTrailer;
  text += '\n';
  return text;
}

ReferencedFiles parse_journal(std::string_view text) {
  ReferencedFiles files;
  const std::string header = std::string(kHeader) + "\n";
  // The leading newline makes "end" a whole line: a text cut after an entry that merely finishes
  // in "end" is not taken as complete.
  const std::string trailer = "\n" + std::string(kTrailer) + "\n";
  // A journal cut short names nothing: its cleanup had deleted nothing yet.
  if (!text.starts_with(header) || !text.ends_with(trailer)) return files;
  // The lines between them; the header's newline may be the trailer's first character.
  text = text.substr(header.size(), text.size() - header.size() - (trailer.size() - 1));
  // With the single entry "data/a" the text has 35 characters, and 35 - 24 - 4 = 7 are left here:
  // "data/a" and its newline. With no entries it has 28, nothing is left and the loop is skipped.
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (const Kind& kind : kKinds) {
      // A bare prefix such as "data/" names no file and is passed over.
      if (!line.starts_with(kind.prefix) || line.size() == kind.prefix.size()) continue;
      const std::string_view rest = line.substr(kind.prefix.size());
      // An index entry names one directory; every other one a file below its folder.
      if (kind.id_only && rest.find('/') != std::string_view::npos) break;
      (files.*kind.set).insert(std::string(kind.id_only ? rest : line));
      break;
    }
  }
  return files;
}

Result<Path> write_journal(const vrell_io::object_store::ObjectStore& store, const Path& base,
                           const ReferencedFiles& chosen) {
  VRELL_ASSIGN_OR_RETURN(const auto uuid, vrell_table::format::uuid::Uuid::new_v4());
  // The new uuid gives each run its own file name, so cleanups running at once do not write to the
  // same journal.
  const Path path =
      base.known_child(kJournalsDir).known_child(uuid.to_string() + std::string(kExtension));
  const std::string text = journal_text(chosen);
  if (store.is_local()) {
    auto written = write_in_place(vrell_io::client::LocalFileSystem::file_path(path), text);
    if (!written) {
      return std::unexpected(
          Error::io(fmt::format("writing {}: {}", store.display_path(path), written.error())));
    }
    return path;
  }
  auto put = store.inner->put(path, arrow::Buffer::FromString(text));
  if (!put) {
    return std::unexpected(
        Error::io(fmt::format("writing {}: {}", store.display_path(path), put.error().to_string())));
  }
  return path;
}

Result<Journals> read_journals(const vrell_io::object_store::ObjectStore& store,
                               const Path& base) {
  Journals journals;
  auto listing = store.read_dir_all(base.known_child(kJournalsDir), std::nullopt);
  while (auto item = listing->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    const Path& path = (*item)->location;
    if (!path.filename().ends_with(kExtension)) continue;
    auto got = store.inner->get(path);
    if (!got) {
      Error error = Error::io_from(got.error());
      // The journal was listed but deleted before it could be read.
      if (is_missing(error)) continue;
      return std::unexpected(std::move(error));
    }
    const auto& bytes = *got->bytes;
    auto files = parse_journal(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Merging moves over only entries not yet present; a file named by two journals is kept once.
    journals.files.data_paths.merge(files.data_paths);
    journals.files.delete_paths.merge(files.delete_paths);
    journals.files.tx_paths.merge(files.tx_paths);
    journals.files.index_uuids.merge(files.index_uuids);
    // A journal that parsed to nothing is listed and counted too, so that the cleanup deletes it
    // with the others.
    journals.paths.push_back(path);
    journals.bytes += bytes.size();
  }
  return journals;
}

Result<void> remove_journals(const vrell_io::object_store::ObjectStore& store,
                             std::span<const Path> paths) {
  // Stops at the first real failure, leaving the later journals in place.
  // delete_unreferenced_files calls this last, so a run that fails earlier keeps its journals for
  // the next one.
  for (const Path& path : paths) {
    auto removed = store.inner->delete_object(path);
    if (removed) continue;
    Error error = Error::io_from(removed.error());
    if (!is_missing(error)) return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace vrell::dataset::cleanup
