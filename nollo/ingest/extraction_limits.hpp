#pragma once
// The bounds of one file's extraction in a worker process (extraction_worker.hpp), both taken
// from the file's size when its extraction starts:
//  - memory: the address space the extraction may add to what its worker holds before it
//    starts (RLIMIT_AS, lowered for the file alone). An allowance on top, not a total: the
//    worker's own mapping (its program, the shared libraries, its pool's stacks: about 80 MiB,
//    and the splitter once a Markdown or DOCX file needed it) is not the file's. 48 bytes per
//    byte of the file, at least 512 MiB, at most the ceiling: 4 GiB, or a quarter of the
//    computer's memory where that is less. (A compressed PDF holds more than twice its size
//    in text, and its pipeline about 9 times its text at its peak.)
//  - time: wall-clock time from the moment the worker is handed the file until it reports the
//    outcome, not counting the time the application spends storing the chunks (within the
//    credit below): 30 s and 2 s per MB (1,000,000 bytes) of the file. The application kills
//    a worker past it.
// A file past either is marked failed with the limit as its reason. Every document of the test
// corpora takes at most 5% of either; plain documents of 60 MB of text (near the text limit of
// text_process/text_budget.hpp) at most half (bench/ingest/bench_folder_add --limits).
//
// Which ends of a worker count against its file: only those the file can cause. These are its
// extractor's error, passing either limit (the application's own kill at the time limit, an
// allocation failing under the memory limit), a damaged message, an exit without an outcome,
// and death by a signal of a fault: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS or
// SIGTRAP (counts_against_file). A worker ended by any other signal (SIGINT, SIGTERM, SIGHUP,
// a SIGKILL from outside: a user, the kernel's out-of-memory killer) keeps its file queued for
// the next run, neither counted nor told as failed, as does a stop of the run. Workers run in a
// session of their own, so that a terminal's or a desktop session's signal to the
// application's process group reaches the application alone.
//
// The time credited for storing: a worker waits while the application stores its chunks, and
// that time is added back to its deadline, but in all at most 250 ms per MiB of the messages
// that carried them (storing slower than 4 MiB/s counts as the file's time) and at most the
// time limit itself: a worker that stores in a loop cannot push its deadline without bound.
//
// What a worker sends at once: a document's chunks in slices of at most kSliceBytes of chunk
// bytes (a larger chunk goes alone), each stored as it arrives (extraction_worker.hpp).
//
// Thread-safety: plain values and pure functions.

#include <chrono>
#include <cstdint>
#include <string>

namespace nollo::ingest {

/// The chunk bytes of one slice of a document sent to the application.
inline constexpr std::uint64_t kSliceBytes = 8ull << 20;

/// The storing time credited back to a worker's deadline per MiB of chunks stored.
inline constexpr std::chrono::milliseconds kStoreCreditPerMiB{250};

/// True for the signals that only a fault of the extraction can raise (see above).
bool counts_against_file(int signal);

/// The ceiling's default: min(4 GiB, a quarter of the physical memory), and not below 512 MiB.
std::uint64_t default_memory_ceiling();

struct ExtractionLimits {
  std::uint64_t memory_floor = 512ull << 20;
  std::uint64_t memory_per_file_byte = 48;
  std::uint64_t memory_ceiling = default_memory_ceiling();
  std::chrono::milliseconds time_base{30'000};
  /// Added for every 1,000,000 bytes of the file, in proportion.
  std::chrono::milliseconds time_per_mb{2'000};

  /// The address space a file of `file_bytes` may add: max(floor, per byte x size), capped.
  std::uint64_t memory_for(std::uint64_t file_bytes) const;
  /// The wall-clock time a file of `file_bytes` may take.
  std::chrono::milliseconds time_for(std::uint64_t file_bytes) const;
};

/// A time limit as the messages state it: seconds, to a tenth when not whole ("42 s", "0.3 s").
std::string format_time_limit(std::chrono::milliseconds limit);

/// A memory limit as the messages state it, to a tenth of a GiB from 1 GiB up, of a MiB below
/// ("1.0 GiB", "512.0 MiB").
std::string format_memory_limit(std::uint64_t bytes);

}  // namespace nollo::ingest
