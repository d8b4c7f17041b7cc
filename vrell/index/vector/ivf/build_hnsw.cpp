/*
 * Answers every request for an IVF_HNSW index with a NotSupported error; the parameters are
 * unnamed because none is read, so nothing is checked, trained or written.
 */
#include "vrell/index/vector/ivf/build_hnsw.hpp"

namespace vrell::index::vector::ivf {

vrell_core::Result<void> build_ivf_hnsw_index(
    const vrell::dataset::Dataset&, std::string_view, std::string_view, std::string_view,
    vrell_linalg::distance::DistanceType, const vrell_index::vector::ivf::builder::IvfBuildParams&,
    const vrell_index::vector::hnsw::builder::HnswBuildParams&,
    const vrell_index::vector::pq::builder::PQBuildParams&) {
  return std::unexpected(vrell_core::Error::not_supported(
      "Build Vector Index: IVF_HNSW indexes are not supported yet"));
}

}  // namespace vrell::index::vector::ivf
