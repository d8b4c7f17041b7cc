#include "nollo/ingest/actions.hpp"

#include <memory>

#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

using Body = nodrin::Result<nodrin::ValueMap> (*)(const nodrin::ValueMap&, std::stop_token);

// Hands the value map to its body unchanged and returns the body's result unchanged.
class IndexingAction : public nodrin::NodeAction {
 public:
  IndexingAction(std::string name, Body body) : name_(std::move(name)), body_(body) {}
  std::string name() const override { return name_; }
  nodrin::Result<nodrin::ValueMap> execute(const nodrin::Node&, const nodrin::ValueMap& inputs,
                                           std::stop_token stop) override {
    return body_(inputs, std::move(stop));
  }

 private:
  std::string name_;
  Body body_;
};

}  // namespace

void register_indexing_actions(nodrin::DagExecutor& executor) {
  executor.register_action(
      std::make_shared<IndexingAction>("walk_folder", &fileops::list_files::walk_folder));
  executor.register_action(
      std::make_shared<IndexingAction>("extract_content", &fileops::list_files::extract_content));
  executor.register_action(
      std::make_shared<IndexingAction>("embed_content", &fileops::list_files::embed_content));
}

nodrin::Result<nodrin::DagExecutor> build_indexing_executor(
    const std::filesystem::path& resource_dir) {
  nodrin::DagExecutor executor;
  register_indexing_actions(executor);
  ZORV_TRY(executor.load_yaml_file((resource_dir / kGraphFile).string()));
  return executor;
}

}  // namespace nollo::ingest
