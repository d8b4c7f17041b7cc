#pragma once
// `vrell::dataset::progress::WriteFragmentProgress`: the observer the fragment writer tells when
// it begins and completes a data file. `begin` comes once per data file, after the file's upload
// has started and before any row is written to it; `complete` comes for every file closed because
// it reached a row or byte limit, after the file is finished and before its row count is
// recorded. The last file of a write, closed because the input ended, gets no `complete`.
// An error from either call ends the write with that error.
//
// Thread-safety: implementations must be callable from any thread; one write calls its observer
// from one thread, one call at a time, in file order. Observers are shared (shared_ptr) between
// the caller and the writer, and between copies of the write parameters.

#include <memory>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_table/format/fragment.hpp"

namespace vrell::dataset::progress {

using vrell_core::Result;
using vrell_table::format::fragment::Fragment;

class WriteFragmentProgress {
 public:
  virtual ~WriteFragmentProgress() = default;

  /// The observer's debugging text.
  virtual std::string debug() const = 0;
  /// A data file was created: `fragment` lists that one file and has no row count yet;
  /// `multipart_id` identifies the store's upload writing it. The file stays empty until this
  /// returns; an error abandons it before any row is written.
  [[nodiscard]] virtual Result<void> begin(const Fragment& fragment,
                                           const std::string& multipart_id) = 0;
  /// A data file reached a limit and was finished; `fragment` still has no row count.
  [[nodiscard]] virtual Result<void> complete(const Fragment& fragment) = 0;
};

using ProgressPtr = std::shared_ptr<WriteFragmentProgress>;

/// Does nothing and never fails. Prints as "NoopFragmentWriteProgress".
class NoopFragmentWriteProgress final : public WriteFragmentProgress {
 public:
  std::string debug() const override { return "NoopFragmentWriteProgress"; }
  Result<void> begin(const Fragment&, const std::string&) override { return {}; }
  Result<void> complete(const Fragment&) override { return {}; }
};

}  // namespace vrell::dataset::progress
