/*
 * Opens the old index by its id, checks that it can be remapped, and hands the rewriting to one of
 * two routines chosen by the kind of sub-index inside the IVF index. It writes nothing itself, so
 * a refusal in the checks comes before either routine has started.
 */
#include "vrell/index/vector/remap.hpp"

#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/hnsw/hnsw_index.hpp"
#include "vrell/index/vector/ivf/remap.hpp"
#include "vrell/index/vector/ivf/remap_hnsw.hpp"
#include "vrell/index/vector/open.hpp"

namespace vrell::index::vector {

using vrell_core::Error;

vrell_core::Result<void> remap_vector_index(std::shared_ptr<const dataset::Dataset> dataset,
                                            std::string_view column,
                                            const vrell_table::format::uuid::Uuid& old_uuid,
                                            const vrell_table::format::uuid::Uuid& new_uuid,
                                            const vrell_table::format::index::Index& old_metadata,
                                            const traits::RowIdMap& mapping) {
  // Both texts are used again after the span is opened, by the open call and the rewriting
  // routines.
  const std::string old_text = old_uuid.to_string();
  const std::string new_text = new_uuid.to_string();
  const platform::log::Span span(
      platform::log::Level::kDebug, "vrell::index::vector", "remap_vector_index", [&] {
        return std::vector<platform::log::Field>{{"old_uuid", old_text},
                                                 {"new_uuid", new_text},
                                                 {"num_rows", std::to_string(mapping.size())}};
      });
  VRELL_ASSIGN_OR_RETURN(auto index, vrell::index::open_vector_index(*dataset, column, old_text));
  VRELL_TRY(index->check_can_remap());
  // A borrowed pointer into `index`, which has to stay in scope until the rewrite returns.
  const auto* ivf = index->as_any().downcast<ivf::IVFIndex>();
  if (ivf == nullptr) {
    return std::unexpected(Error::not_supported("Only IVF indexes can be remapped currently"));
  }
  // The sub-index type decides the route: graphs need their own rewriting, and whatever is not
  // HNSW falls through to the call below.
  if (ivf->sub_index()->as_any().is<hnsw::HNSWIndex>()) {
    return ivf::remap_hnsw_index_files(*dataset, column, new_text, *ivf, mapping);
  }
  return ivf::remap_index_file(*dataset, old_text, new_text, old_metadata.dataset_version, *ivf,
                               mapping, old_metadata.name, std::string(column), {});
}

}  // namespace vrell::index::vector
