#pragma once
// Cleanup journals: what a cleanup of old versions chose to delete, recorded before it deletes
// anything, so that a cleanup that ends midway (killed, or failed) leaves its work to the next
// cleanup rather than to the 7-day rule for files no version names: once the old manifests are
// gone, nothing else tells their files from those of a write still in flight.
//
// A journal is one object "_cleanups/{uuid}.journal" below the dataset's base: the line "vrell
// cleanup journal 1", then one line per chosen file or index directory, relative to the base:
// "data/<file>", "_deletions/<file>", "_transactions/<file>" or "_indices/<index id>", then the
// line "end". Other stores put it whole in one request; on the local file system it is written
// in place, not through a temporary file as the store's writes are: a cleanup killed while it
// writes its journal has deleted nothing yet, and what it leaves (a journal without its last
// line, which names nothing) goes with the next cleanup, where a temporary file would stay for
// 7 days like any write's. Readers and writers of the dataset never look into "_cleanups"; a
// cleanup that knows no journals keeps them as files no rule of its names.
//
// The entries are files of versions a cleanup removed or was about to remove. The next cleanup
// deletes each one that no version it finds in use names, whatever its age, and deletes the
// journal once it has finished (vrell/dataset/cleanup/cleanup.hpp). An entry only ever makes a
// file of those four folders deletable as a file of an old version: one that names anything else
// matches no listed file and deletes nothing.
//
// Thread-safety: stateless; concurrent cleanups write journals of their own.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell::dataset::cleanup {

/// The folder below a dataset's base that holds the journals.
inline constexpr std::string_view kJournalsDir = "_cleanups";

/// The journals found below a base and the files they name.
struct Journals {
  std::vector<Path> paths;
  std::uint64_t bytes = 0;  ///< their sizes
  ReferencedFiles files;
};

/// Whether `files` names nothing.
bool names_nothing(const ReferencedFiles& files);

/// The journal's text for `chosen`, lines sorted. No I/O.
std::string journal_text(const ReferencedFiles& chosen);

/// What the journal text `text` names: nothing unless it starts with the header line and ends
/// with the last one; lines of another form are left out.
ReferencedFiles parse_journal(std::string_view text);

/// Writes `chosen` as a new journal below `base` and returns its path. Errors: IO "writing
/// <path>: <store's or system's text>" (the path as the store shows it); the uuid generator's.
[[nodiscard]] Result<Path> write_journal(const vrell_io::object_store::ObjectStore& store,
                                         const Path& base, const ReferencedFiles& chosen);

/// Reads every journal below `base`; one deleted meanwhile (another cleanup finished it) is left
/// out. Errors: the listing's; IO for a read that fails otherwise.
[[nodiscard]] Result<Journals> read_journals(const vrell_io::object_store::ObjectStore& store,
                                             const Path& base);

/// Deletes the journals at `paths`; one already gone is fine. Errors: the first other failure.
[[nodiscard]] Result<void> remove_journals(const vrell_io::object_store::ObjectStore& store,
                                           std::span<const Path> paths);

}  // namespace vrell::dataset::cleanup
