/*
 * Extracts a book by reading its documents in parallel and storing their chunks with one sink
 * call. collect_specific_files picks the archive entries, read_documents runs one pass per entry
 * and leaves each result in the slot of its document, and process_epub joins the slots in order.
 * The passes share a text budget, a heading budget and a FirstError, so one failure stops passes
 * that have not begun and fails the whole book before anything is stored. Separately,
 * sweep_stale_temp_folders deletes old unpacking folders from the temporary directory.
 */
#include "nollo/text_process/epub.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "nollo/fileops/hasher.hpp"
#include "nollo/models/files.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::text_process::epub {
namespace {

using models::content::Content;

constexpr const char* kLogTarget = "nollo::text_process::epub";

void print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

bool is_document_name(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  // The extension includes its dot, so a size below 2 means none at all or a bare dot. "Ch1.XHTML"
  // gives ".XHTML", then "xhtml", and is accepted; a file named just ".html" has no extension and
  // is not.
  if (ext.size() < 2 || !platform::text::is_valid_utf8(ext)) return false;
  ext = ext.substr(1);
  // The cast to unsigned char is required: std::tolower is undefined for the negative values that
  // a plain char may hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "xml" || ext == "html" || ext == "xhtml";
}

// The first error of the passes; once one is set, passes not yet started are skipped.
class FirstError {
 public:
  void set(Error error) {
    std::lock_guard lock(mutex_);
    // Later errors are discarded, so the one reported is the first to get the lock, not the one of
    // the earliest document.
    if (!error_) error_ = std::move(error);
    failed_ = true;
  }
  // Atomic, so each pass can ask this at its start without taking the lock.
  bool failed() const { return failed_; }
  // Takes no lock, so it may be called only once the parallel loop has ended and no pass can still
  // call set().
  std::optional<Error> take() { return std::move(error_); }

 private:
  std::mutex mutex_;
  std::optional<Error> error_;
  std::atomic<bool> failed_ = false;
};

// Reads one document through this thread's own handle on the archive (libzip handles are not
// shared between threads).
DocumentResult read_document(archive::Archive& handle, std::uint64_t index,
                             const platform::tokenizers::Cl100k& encoder, TextBudget& budget,
                             HeadingBudget& headings, FirstError& first) {
  auto entry = handle.open_entry(index);
  if (!entry) {
    first.set(std::move(entry).error());
    return {};
  }
  lenient_xml::Reader reader(
      [&entry](char* buffer, std::size_t capacity) { return entry->read(buffer, capacity); },
      {.keep_cdata = false, .budget = &budget});
  DocumentResult result = process_document(reader, encoder, char_refs::Names::kXml, &headings);
  // process_document does not report failures, so an error of the entry or the budget shows only
  // on the reader. Without this check a document cut off halfway would pass for a complete one.
  if (reader.source_error()) first.set(*reader.source_error());
  return result;
}

// Every document's pass, on the data-parallel pool; results in document order.
Result<std::vector<DocumentResult>> read_documents(archive::Archive& book,
                                                   const std::vector<std::uint64_t>& documents,
                                                   const platform::tokenizers::Cl100k& encoder) {
  // Sized in advance so that each pass writes only its own slot: no lock is needed, and the order
  // does not depend on which pass ends first.
  std::vector<DocumentResult> results(documents.size());
  FirstError first;
  TextBudget budget;       // the book's texts together
  HeadingBudget headings;  // and the headings their chunks copy
  // One slot per worker thread, empty until that thread's first document; the archive is then
  // reopened once and the handle serves all later documents of the thread.
  tbb::enumerable_thread_specific<std::optional<archive::Archive>> handles;
  // An exception thrown in a pass is rethrown by parallel_for on this thread, where it becomes an
  // error result. bad_alloc is caught first because it is also a std::exception.
  try {
    tbb::parallel_for(std::size_t{0}, documents.size(), [&](std::size_t i) {
      if (first.failed()) return;
      auto& handle = handles.local();
      if (!handle) {
        auto opened = book.reopen();
        if (!opened) return first.set(std::move(opened).error());
        handle.emplace(std::move(*opened));
      }
      results[i] = read_document(*handle, documents[i], encoder, budget, headings, first);
    });
  } catch (const std::bad_alloc&) {
    // Said as it is: the book needs more memory than the process may have.
    ZORV_ERROR(kLogTarget, "Parallel EPUB pass ran out of memory");
    return std::unexpected(
        Error("Failed to process EPUB files in parallel: out of memory while reading the book's "
              "documents"));
  } catch (const std::exception& e) {
    ZORV_ERROR(kLogTarget, "Parallel EPUB pass failed: {}", e.what());
    return std::unexpected(
        Error(fmt::format("Failed to process EPUB files in parallel: {}", e.what())));
  }
  // Any recorded error discards all the results, including those of passes that finished.
  if (auto error = first.take()) return std::unexpected(std::move(*error));
  return results;
}

}  // namespace

Result<std::vector<std::uint64_t>> collect_specific_files(archive::Archive& book) {
  // The last entry of each file name wins, as when the archive was unpacked over itself.
  std::map<std::string, std::uint64_t> last;
  // Candidates in archive order. Deciding which to keep has to wait for a second loop, because a
  // later entry can still replace an earlier one.
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  for (std::uint64_t i = 0; i < book.entry_count(); ++i) {
    ZORV_ASSIGN_OR_RETURN(std::string name, book.entry_name(i));
    if (name.ends_with('/') || archive::is_unsafe_name(name) || !is_document_name(name)) continue;
    // Normalizing lets different spellings of one path share a key. If entry 0 is "a/x.html",
    // entry 1 "a/./x.html" and entry 2 "b.html", the first two share "a/x.html", whose last index
    // is 1, and the result is 1, 2.
    const std::string key = std::filesystem::path(name).lexically_normal().string();
    last[key] = i;
    kept.emplace_back(i, key);
  }
  std::vector<std::uint64_t> documents;
  for (const auto& [index, key] : kept) {
    if (last[key] == index) documents.push_back(index);
  }
  return documents;
}

Result<void> process_epub(const std::string& path, std::int64_t file_id, const ContentSink& sink,
                          const StatusSink& status) {
  print("epub_path: " + platform::text::debug_quoted(path));
  ZORV_ASSIGN_OR_RETURN(auto book, archive::Archive::open(path));
  ZORV_ASSIGN_OR_RETURN(auto encoder, platform::tokenizers::Cl100k::load());
  ZORV_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> documents, collect_specific_files(book));
  // All documents are read before the sink is called, so a failure here leaves nothing of the book
  // stored.
  ZORV_ASSIGN_OR_RETURN(std::vector<DocumentResult> results,
                        read_documents(book, documents, encoder));

  std::vector<Content> chunks;
  std::size_t undecodable = 0;
  for (DocumentResult& result : results) {
    undecodable += result.undecodable_texts;
    chunks.insert(chunks.end(), std::make_move_iterator(result.chunks.begin()),
                  std::make_move_iterator(result.chunks.end()));
    result.chunks = {};
  }
  // Both conditions matter: no chunks and no undecodable text means an empty book, which goes on
  // to the sink, while some chunks beside undecodable texts are stored with a warning.
  if (chunks.empty() && undecodable > 0) {
    // Trying again would give the same: the file is marked instead of retried.
    status(file_id, models::files::kContentWriteFailed);
    return std::unexpected(Error(fmt::format("{} texts could not be decoded", undecodable))
                               .context("No text could be decoded"));
  }
  if (undecodable > 0) {
    ZORV_WARN(kLogTarget, "{}: {} texts could not be decoded and were left out",
              platform::text::debug_quoted(path), undecodable);
  }

  print(fmt::format("Inserting {} files", path));
  auto stored = sink(make_content_db(file_id, std::move(chunks)));
  if (!stored) {
    print("Error inserting content: " + stored.error().to_string());
    ZORV_ERROR(kLogTarget, "Error inserting content for {}: {}", platform::text::debug_quoted(path),
               stored.error().to_string());
    return std::unexpected(Error(stored.error().message()));
  }
  print(fmt::format("{} files processed", path));
  return {};
}

namespace {

// A folder written to within this time may belong to an earlier version still running (another
// instance): it is left for a later start.
constexpr auto kStaleAfter = std::chrono::minutes(10);

// When the folder or one of its entries last changed.
std::filesystem::file_time_type last_change(const std::filesystem::path& folder) {
  std::error_code ec;
  auto newest = std::filesystem::last_write_time(folder, ec);
  // The folder's own time changes when entries are added or removed, but not when an existing file
  // is written to, so the direct entries are checked too. Deeper levels are not visited.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // last_write_time follows links, so a link would contribute the time of its target, which may
    // lie outside the folder.
    if (it->is_symlink(entry_ec)) continue;
    const auto changed = std::filesystem::last_write_time(it->path(), entry_ec);
    if (!entry_ec) newest = std::max(newest, changed);
  }
  return newest;
}

}  // namespace

std::size_t sweep_stale_temp_folders() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return 0;
  // Read from the file clock so that it can be subtracted from file times, and read once so that
  // all folders are measured against the same moment.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::size_t removed = 0;
  for (auto it = std::filesystem::directory_iterator(base, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& folder = it->path();
    if (!folder.filename().string().starts_with("zorv-epub-")) continue;
    // Only real folders of this user: never a link, never someone else's.
    struct stat info {};
    // lstat describes a link itself, so a link to a directory fails the S_ISDIR test. The age is
    // checked last, only for this user's real folders: a change 9 minutes ago keeps the folder,
    // one exactly 10 minutes ago does not.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || now - last_change(folder) < kStaleAfter) {
      continue;
    }
    // Kept apart from `ec`, which the loop condition tests: a folder that cannot be removed must
    // not end the sweep of the others.
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    if (failed) {
      ZORV_WARN(kLogTarget, "Could not remove the stale folder {}: {}",
                platform::text::debug_quoted(folder.string()), failed.message());
      continue;
    }
    ++removed;
  }
  if (removed > 0) {
    ZORV_INFO(kLogTarget, "Removed {} stale EPUB folders from {}", removed,
              platform::text::debug_quoted(base.string()));
  }
  return removed;
}

}  // namespace nollo::text_process::epub
