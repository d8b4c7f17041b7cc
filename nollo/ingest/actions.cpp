/*
 * Wraps the indexing steps as named actions of a task-graph executor and supplies the
 * process-backed services they use. The executor calls execute(), which hands the input map to a
 * lambda holding its own copies of the services, and that lambda calls the step's body. The walk
 * and extraction bodies turn service errors into node errors, while trouble with single files goes
 * to the shared RunReports under the id found in the inputs, so it does not fail the node.
 * build_indexing_executor() registers the actions first and then loads the graph file that names
 * them.
 */
#include "nollo/ingest/actions.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "nodrin/quote.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/ingest/node_errors.hpp"
#include "nollo/ingest/run_reports.hpp"
#include "nollo/semantic_service.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::ingest";

using Body =
    std::function<nodrin::Result<nodrin::ValueMap>(const nodrin::ValueMap&, std::stop_token)>;

// Hands the value map to its body unchanged and returns the body's result unchanged.
class IndexingAction : public nodrin::NodeAction {
 public:
  IndexingAction(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string name() const override { return name_; }
  nodrin::Result<nodrin::ValueMap> execute(const nodrin::Node&, const nodrin::ValueMap& inputs,
                                           std::stop_token stop) override {
    return body_(inputs, std::move(stop));
  }

 private:
  std::string name_;
  Body body_;
};

// The report that inputs["report"] names, if any.
std::optional<std::string> report_of(const nodrin::ValueMap& inputs) {
  const auto report = inputs.find(std::string(kReportInput));
  if (report == inputs.end()) return std::nullopt;
  // get_if gives null for a value of another type, so a "report" input that is not text counts as
  // no report at all and the run goes on without one.
  const auto* id = report->second.get_if<std::string>();
  return id != nullptr ? std::optional<std::string>(*id) : std::nullopt;
}

}  // namespace

nodrin::Result<nodrin::ValueMap> walk_folder(const models::files::FileRepository& files,
                                             const fileops::list_files::VectorRemover& vectors,
                                             const nodrin::ValueMap& inputs, std::stop_token stop) {
  const auto input = inputs.find("path");
  const auto chosen = input == inputs.end()
                          ? std::nullopt
                          : nodrin::Convertible<std::string>::from_value(input->second);
  // A missing input and one that does not convert to text both leave `chosen` empty and end in the
  // same error.
  if (!chosen) return std::unexpected(nodrin::Error("Input path not found."));
  auto walked = fileops::list_files::catalogue_folder(files, vectors, *chosen, std::move(stop));
  if (!walked) return std::unexpected(to_node_error(walked.error()));
  if (const auto report = report_of(inputs)) {
    // The report has to be filled before the outputs are: the failures are moved into the output
    // value below, and a moved-from list would have nothing dependable left to report.
    RunReports::instance().add_unread(*report, walked->failures);
    if (walked->gone) RunReports::instance().add_gone(*report, *walked->gone);
  }
  nodrin::ValueMap outputs;
  if (!walked->failures.empty()) {
    outputs.emplace(std::string(kWalkFailures), nodrin::DataValue(std::move(walked->failures)));
  }
  return outputs;
}

nodrin::Result<nodrin::ValueMap> extract_content(const models::files::FileRepository& files,
                                                 const ExtractorTable& extractors,
                                                 const nodrin::ValueMap& inputs,
                                                 std::stop_token stop) {
  auto outcome = run_extraction_queue(files, extractors, std::move(stop));
  // Only an error of the queue itself fails the node; files that failed one by one are in the
  // outcome and the node still succeeds.
  if (!outcome) return std::unexpected(to_node_error(outcome.error()));
  if (!outcome->unsupported.empty()) {
    ZORV_INFO(kTarget, "{} files were not read: their type has no reader",
              outcome->unsupported.size());
  }
  const auto report = report_of(inputs);
  // The lists below serve the report alone, so without one they are not built.
  if (!report) return nodrin::ValueMap{};
  std::vector<std::string> failed;
  for (const FailedFile& file : outcome->failed) {
    failed.push_back(nodrin::quoted(file.path) + ": " + file.reason);
  }
  std::vector<std::string> unsupported;
  for (const models::files::File& file : outcome->unsupported) {
    unsupported.push_back(nodrin::quoted(file.path) + ": " +
                          file.mime_type.value_or("application/octet-stream"));
  }
  RunReports::instance().add_unextracted(*report, std::move(failed));
  RunReports::instance().add_unsupported(*report, std::move(unsupported));
  return nodrin::ValueMap{};
}

SemanticSource process_semantic_source() {
  return []() -> Result<semantic::semantic::Semantic> {
    // Asked for inside the lambda, so making the source builds no service; the pointer is only
    // borrowed and the caller gets its own copy.
    ZORV_ASSIGN_OR_RETURN(const semantic::semantic::Semantic* semantic, get_semantic());
    return *semantic;
  };
}

fileops::list_files::VectorRemover process_vector_remover() {
  return [](std::span<const std::int64_t> file_ids) -> Result<void> {
    // The table is fetched on each call, so making the remover opens nothing, and a table that
    // cannot be had is reported by the removal that needed it.
    ZORV_ASSIGN_OR_RETURN(auto table, get_vector_table());
    return semantic::semantic::remove_vectors_of_files(*table, file_ids);
  };
}

VectorCleanup process_vector_cleanup() {
  return []() -> Result<void> {
    ZORV_ASSIGN_OR_RETURN(auto table, get_vector_table());
    ZORV_ASSIGN_OR_RETURN(
        const auto removed,
        semantic::semantic::remove_old_versions(*table, semantic::semantic::kOldVersionAge));
    ZORV_DEBUG(kTarget, "Removed {} old versions of the vector table ({} bytes)",
               removed.versions, removed.bytes);
    return {};
  };
}

void register_indexing_actions(nodrin::DagExecutor& executor, const IndexingServices& services) {
  // The registered lambdas outlive this call, so they capture copies of the repository and the
  // services; a reference to either would dangle once registration returns.
  const models::files::FileRepository files(services.pool);
  executor.register_action(std::make_shared<IndexingAction>(
      "walk_folder",
      [files, vectors = services.vectors](const nodrin::ValueMap& inputs, std::stop_token stop) {
        return walk_folder(files, vectors, inputs, std::move(stop));
      }));
  executor.register_action(std::make_shared<IndexingAction>(
      "extract_content", [files, services](const nodrin::ValueMap& inputs, std::stop_token stop) {
        // Built anew for each run because the extractors take this run's stop token; `stop` is
        // passed by name here and moved only in the call after, its last use.
        const ExtractorTable extractors =
            extractors_for(services.pool, services.splitter, services.workers, stop);
        return extract_content(files, extractors, inputs, std::move(stop));
      }));
  executor.register_action(std::make_shared<IndexingAction>(
      "embed_content", [pool = services.pool, semantic = services.semantic,
                        cleanup = services.cleanup](const nodrin::ValueMap& inputs,
                                                    std::stop_token stop) {
        auto embedded = embed_content(pool, semantic, inputs, std::move(stop));
        // The result is held in a variable so that the cleanup can run between the embedding and
        // the return; the cleanup gives nothing back, so it cannot change that result.
        clean_up_vector_table(cleanup);
        return embedded;
      }));
}

nodrin::Result<nodrin::DagExecutor> build_indexing_executor(
    const std::filesystem::path& resource_dir, const IndexingServices& services,
    nodrin::RunPolicy policy) {
  nodrin::DagExecutor executor(policy);
  register_indexing_actions(executor, services);
  // With a resource directory of "/opt/app" this loads
  // "/opt/app/resources/shared/dags/file_loader.yaml"; on a load error the executor built so far
  // is dropped and only the error is returned.
  ZORV_TRY(executor.load_yaml_file((resource_dir / kGraphFile).string()));
  return executor;
}

}  // namespace nollo::ingest
