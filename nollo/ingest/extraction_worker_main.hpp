#pragma once
// The worker program's side of extraction (the application's is extraction_worker.hpp):
//
//   zorv-extract --resources <dir> [--threads <n>]
//
// with its channel, a socket, on descriptor 3 (worker_wire.hpp). It sets itself up so that
// its own needs stay out of the files' limits and out of the way of its limit: one malloc
// arena (others would each reserve 64 MiB of address space), a data-parallel pool of <n>
// threads (the files of a run are extracted by several workers at once), the splitter loaded
// from <dir> before the first file that needs it; its log events go to the application; an
// allocation that fails ends it at once with exit status wire::kExitMemoryLimit. Then it says Ready
// and extracts each file it is handed, with the application's extractors: the address space its
// extraction may add is the job's memory limit (the soft RLIMIT_AS lowered for the file alone),
// chunks go to the application in slices (extraction_limits.hpp), each waiting for its answer,
// statuses and the outcome follow. A single chunk larger than a frame fails its file as such
// and the worker leaves. It leaves when the channel closes (also while a file is being
// extracted: the application is gone), or after a file that left it much larger than it
// started.
//
// Thread-safety: runs on the program's main thread; the extractors may use the pool.

#include <functional>

#include "nollo/ingest/extract_file.hpp"

namespace nollo::ingest {

/// Extractors to add to the application's (a test's own), built over the worker's sink.
using ExtraExtractors = std::function<ExtractorTable(const text_process::ContentSink& sink)>;

/// The worker program's body; returns its exit status (0 when the channel closed, 2 for wrong
/// arguments or no channel). `extra` adds extractors to the application's.
int extraction_worker_main(int argc, char** argv, const ExtraExtractors& extra = {});

}  // namespace nollo::ingest
