#pragma once
// Content streams kept in their parsed form, so that content run again and again (a form
// painted many times, page content that several pages show) is lexed and parsed once per
// document: what a run costs is then its operations, which the budgets count at every run.
//
// Thread-safety: plain values; one recorder belongs to one run.

#include <cstdint>
#include <memory>
#include <vector>

#include "pdfweave/content.hpp"

namespace pdfglean {

struct ParsedContent {
  std::vector<pdfweave::content::Operation> operations;
  /// Decoded bytes the operations were read from.
  std::uint64_t bytes = 0;
  /// Bytes that start no token, skipped while reading.
  std::uint64_t skipped = 0;
  /// The memory the operations hold, estimated.
  std::uint64_t footprint = 0;
};

/// The memory an operation holds (its operator, operands and their payloads), estimated.
std::uint64_t footprint(const pdfweave::content::Operation& op);

/// Keeps a copy of each operation a run reads while they fit in `limit` of footprint; past it
/// it keeps nothing (the content is read again at its next run).
class Recorder {
 public:
  explicit Recorder(std::uint64_t limit) : limit_(limit) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void add(const pdfweave::content::Operation& op);
  /// The reader gave its last operation: every operation of the content was added.
  void complete() { complete_ = true; }
  /// The parsed content, when it is complete and fits; null otherwise.
  std::shared_ptr<const ParsedContent> finish(std::uint64_t bytes, std::uint64_t skipped);

 private:
  std::uint64_t limit_;
  bool fits_ = true;
  bool complete_ = false;
  ParsedContent parsed_;
};

}  // namespace pdfglean
