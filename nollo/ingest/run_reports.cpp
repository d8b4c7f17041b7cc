/*
 * Keeps the reports of the runs in progress in one map under one mutex, from the open that names a
 * report to the close that hands it over. The public add functions differ only in the list they
 * pick, by pointer to member, and share one private add that does the locking.
 */
#include "nollo/ingest/run_reports.hpp"

#include <iterator>

namespace nollo::ingest {

RunReports& RunReports::instance() {
  // Never destroyed: an action left running after its time-out may report while the process
  // exits.
  static RunReports* reports = new RunReports;
  return *reports;
}

std::string RunReports::open() {
  std::lock_guard lock(mutex_);
  // Ids count up from "run-1" and are not handed out again, so a late action with an old id cannot
  // write into a newer run's report.
  std::string id = "run-" + std::to_string(++next_);
  open_.emplace(id, RunReport{});
  return id;
}

void RunReports::add_unread(const std::string& id, std::vector<std::string> failures) {
  add(id, &RunReport::unread, std::move(failures));
}

void RunReports::add_unextracted(const std::string& id, std::vector<std::string> failures) {
  add(id, &RunReport::unextracted, std::move(failures));
}

void RunReports::add_unsupported(const std::string& id, std::vector<std::string> files) {
  add(id, &RunReport::unsupported, std::move(files));
}

void RunReports::add_gone(const std::string& id, std::string note) {
  add(id, &RunReport::gone, {std::move(note)});
}

void RunReports::add(const std::string& id, std::vector<std::string> RunReport::*list,
                     std::vector<std::string> failures) {
  std::lock_guard lock(mutex_);
  const auto report = open_.find(id);
  if (report == open_.end()) return;
  std::vector<std::string>& entries = report->second.*list;
  entries.insert(entries.end(), std::make_move_iterator(failures.begin()),
                 std::make_move_iterator(failures.end()));
}

RunReport RunReports::close(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto report = open_.find(id);
  // OpenReport counts on this: after take() its destructor closes the same id again.
  if (report == open_.end()) return {};
  RunReport closed = std::move(report->second);
  open_.erase(report);
  return closed;
}

}  // namespace nollo::ingest
