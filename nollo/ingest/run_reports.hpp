#pragma once
// Where the nodes of an indexing run report what the command that started the run must answer
// but that would be lost with the run's values when a later node fails: the entries the walk
// could not catalogue, a chosen path it removed because it is gone from disk, the files the
// extraction could not extract and those whose type is not read. The command opens a
// report, hands its id to the run as the input "report", and closes it when the run has ended.
//
// Thread-safety: any member from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nollo::ingest {

/// The run input that names the report.
inline constexpr std::string_view kReportInput = "report";

/// What the nodes of one run reported; each entry is a quoted path, ": " and the reason.
struct RunReport {
  /// Entries the walk could not catalogue.
  std::vector<std::string> unread;
  /// Files the run tried and could not extract.
  std::vector<std::string> unextracted;
  /// Files the run did not read because their type has no reader: the quoted path, ": " and
  /// the type.
  std::vector<std::string> unsupported;
  /// What the walk said of a chosen path it removed because it is gone from disk.
  std::vector<std::string> gone;
};

class RunReports {
 public:
  /// The process's reports.
  static RunReports& instance();

  /// A new, empty report; returns its id.
  std::string open();
  /// Adds to the report `id`; nothing when no such report is open.
  void add_unread(const std::string& id, std::vector<std::string> failures);
  void add_unextracted(const std::string& id, std::vector<std::string> failures);
  void add_unsupported(const std::string& id, std::vector<std::string> files);
  void add_gone(const std::string& id, std::string note);
  /// The report `id`, which is closed (empty when it was not open).
  RunReport close(const std::string& id);

 private:
  void add(const std::string& id, std::vector<std::string> RunReport::*list,
           std::vector<std::string> failures);

  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::string, RunReport, std::less<>> open_;
};

}  // namespace nollo::ingest
