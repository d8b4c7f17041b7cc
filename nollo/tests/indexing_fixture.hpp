#pragma once
// A catalogue of the test's own with the indexing services over it: the real graph file of the
// build folder, the application's extractors and actions, and the splitter over the build's
// tokenizer file. Nothing here touches the process's once-cells.

#include <filesystem>

#include "nodrin/dag_executor.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"

namespace nollo::testing {

class IndexingTest : public CatalogueTest {
 protected:
  ingest::IndexingServices services() const { return {pool(), test_splitter_source(), {}, {}}; }

  /// An executor over the test's catalogue, loaded with the graph file under `resources`
  /// (the build folder, which mirrors resources/, by default).
  nodrin::DagExecutor executor(
      const std::filesystem::path& resources = std::filesystem::path(ZORV_RESOURCE_DIR)) const {
    auto built = ingest::build_indexing_executor(resources, services());
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? std::move(*built) : nodrin::DagExecutor();
  }
};

}  // namespace nollo::testing
