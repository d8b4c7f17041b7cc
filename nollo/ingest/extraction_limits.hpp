#pragma once
// The bounds of one file's extraction in a worker process (extraction_worker.hpp), both taken
// from the file's size when its extraction starts:
//  - memory: the address space the extraction may add to what its worker holds before it
//    starts (RLIMIT_AS, lowered for the file alone). An allowance on top, not a total: the
//    worker's own mapping (its program, the shared libraries, the splitter, its pool's stacks,
//    about 110 MiB) is not the file's. 16 bytes per byte of the file, at least 512 MiB, at most
//    the ceiling: 4 GiB, or a quarter of the computer's memory where that is less.
//  - time: wall-clock time from the moment the worker is handed the file until it reports the
//    outcome, not counting the time the application spends storing the chunks: 30 s and 2 s
//    per MB (1,000,000 bytes) of the file. The application kills a worker past it.
// A file past either is marked failed with the limit as its reason. The largest document of
// the test corpora (a 1.4 MB PDF) takes about 1 s and 40 MiB; a document at the text limit
// (64 MiB of text, text_process/text_budget.hpp) takes well under both.
//
// Thread-safety: plain values and pure functions.

#include <chrono>
#include <cstdint>
#include <string>

namespace nollo::ingest {

/// The ceiling's default: min(4 GiB, a quarter of the physical memory), and not below 512 MiB.
std::uint64_t default_memory_ceiling();

struct ExtractionLimits {
  std::uint64_t memory_floor = 512ull << 20;
  std::uint64_t memory_per_file_byte = 16;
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
