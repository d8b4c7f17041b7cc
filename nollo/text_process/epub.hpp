#pragma once
// The EPUB extractor (also given "text/html" files): unpacks the book into a temporary folder,
// reads every XML/HTML/XHTML document in parallel on the data-parallel pool with a lenient XML
// reader, builds blocks of body text under a path of headings, cleans each document's body text
// and cuts it into chunks of at most 300 cl100k tokens. All chunks of the book are stored in one
// call.
//
// Thread-safety: runs on its caller's task; the passes of one book share only the encoder (read
// only) and the book's chunk list (behind a mutex).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/content.hpp"
#include "nollo/text_process/common.hpp"
#include "platform/tokenizers/cl100k.hpp"

namespace nollo::text_process::epub {

/// A temporary folder removed with all its contents when the object dies.
class TempFolder {
 public:
  /// Creates a new folder in the system's directory for temporary files.
  [[nodiscard]] static Result<TempFolder> create();
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder& operator=(TempFolder&&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

/// Extracts the book and stores its chunks with `sink`. Prints "epub_path: " + the quoted path,
/// "Inserting <path> files" and "<path> files processed". A failed store is printed as
/// "Error inserting content: " + the error and logged; the extractor still succeeds (the file
/// keeps its status and is tried again by the next run).
/// Errors: not a ZIP archive, an unreadable or oversized entry, a document that cannot be read.
[[nodiscard]] Result<void> process_epub(const std::string& path, std::int64_t file_id,
                                        const ContentSink& sink);

/// Unpacks the archive at `path` into a new temporary folder. Entries with absolute names or
/// ".." components are skipped. Errors: not a ZIP archive, a damaged entry, the size limits, a
/// file that cannot be written (the folder is removed).
[[nodiscard]] Result<TempFolder> unzip_epub_to_temp_dir(const std::string& path);

/// The regular files below `folder` whose lower-cased extension is "xml", "html" or "xhtml",
/// depth first in the order the file system lists them (links not followed).
[[nodiscard]] std::vector<std::filesystem::path> collect_specific_files(
    const std::filesystem::path& folder);

/// Adds one piece of body text to the current block (or supplies a pending heading's text).
void process_text_content(models::content::Content& current, std::deque<std::string>& headers,
                          const std::string& text, std::uint64_t& counter);

/// One document's pass: appends its chunks (and a left-over block) to `book` under `mutex`.
/// Never fails: malformations are skipped. Errors only from a failing sizer, which cl100k never is.
void process_document(std::string_view document, const platform::tokenizers::Cl100k& encoder,
                      std::vector<models::content::Content>& book, std::mutex& mutex);

}  // namespace nollo::text_process::epub
