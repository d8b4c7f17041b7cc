#include "nollo/ingest/extract_file.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "nollo/models/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/quote.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::fileops::list_files";

// The extractor's result; what escapes it (a bug, a library that throws, memory running out)
// becomes an error like any other, so that the file is counted and its reason logged. Memory
// running out in this process, with no limit of the file's own, is the machine's fault: the
// file stays queued.
Result<void> run_guarded(const Extractor& extractor, const std::string& path, std::int64_t file_id,
                         const text_process::StatusSink& status, std::atomic<bool>& stays_queued) {
  try {
    return extractor(path, file_id, status);
  } catch (const std::bad_alloc&) {
    stays_queued = true;
    return std::unexpected(Error("Ran out of memory while extracting the file"));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("Extraction ended abnormally"));
  } catch (...) {
    return std::unexpected(Error("Extraction ended abnormally"));
  }
}

// Descriptors running out, in this process or a worker, are the machine's fault, whichever
// reader met them: the readers report them in the system's words.
bool out_of_descriptors(const Error& error) {
  const std::string process = std::strerror(EMFILE);
  const std::string system = std::strerror(ENFILE);
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message().ends_with(process) || e->message().ends_with(system)) return true;
  }
  return false;
}

}  // namespace

std::string FailedFile::entry() const { return fmt::format("File ID {}: {}", id, message); }

std::optional<FailedFile> extract_file(const ExtractorTable& extractors,
                                       const std::string& mime_type, const std::string& path,
                                       std::int64_t file_id, ExtractionLists& lists,
                                       const text_process::StatusSink& status,
                                       const std::stop_token& stop) {
  const auto extractor = extractors.find(mime_type);
  if (extractor == extractors.end()) {
    lists.unsupported.push(file_id);
    return std::nullopt;
  }
  std::atomic<bool> stays_queued = false;
  std::atomic<bool> put_off = false;
  const text_process::StatusSink recorded = [&](std::int64_t id, std::string_view to_scan) {
    if (to_scan == kPutOff) {
      put_off = true;
    } else if (to_scan == models::files::kFileQueued) {
      stays_queued = true;  // the row is queued already
    } else if (status) {
      status(id, to_scan);
    }
  };
  auto done = run_guarded(extractor->second, path, file_id, recorded, stays_queued);
  if (done) return std::nullopt;
  // Cut short by the stop: not tried to its end, so neither failed nor told.
  if (put_off || (stays_queued && stop.stop_requested())) return std::nullopt;
  if (out_of_descriptors(done.error())) stays_queued = true;
  // Quoted: a file name can hold a line break and what looks like another log line.
  ZORV_WARN(kTarget, "Could not extract {} (file ID {}): {}", platform::text::debug_quoted(path),
            file_id, done.error().to_string());
  FailedFile failed{file_id, path, done.error().to_string(), done.error().message(),
                    stays_queued.load()};
  lists.failures.push(failed);
  return failed;
}

}  // namespace nollo::ingest
