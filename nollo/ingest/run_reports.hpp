#pragma once
// Where a node of an indexing run reports what the command that started the run must answer
// but that would be lost with the run's values when a later node fails: the entries the walk
// could not catalogue. The command opens a report, hands its id to the run as the input
// "report", and closes it when the run has ended.
//
// Thread-safety: any member from any thread.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nollo::ingest {

/// The run input that names the report.
inline constexpr std::string_view kReportInput = "report";

class RunReports {
 public:
  /// The process's reports.
  static RunReports& instance();

  /// A new, empty report; returns its id.
  std::string open();
  /// Adds `failures` to the report `id`; nothing when no such report is open.
  void add(const std::string& id, std::vector<std::string> failures);
  /// The failures of report `id`, which is closed.
  std::vector<std::string> close(const std::string& id);

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> open_;
};

}  // namespace nollo::ingest
