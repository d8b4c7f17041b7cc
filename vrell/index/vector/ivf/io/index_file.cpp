/*
 * Turns the description of a finished IVF_PQ index into its protobuf message, writes that message
 * as the end of the file, and reads it back. Writing converts first and touches the writer only if
 * that succeeds; it has to come after the partitions are written and the model is filled.
 */
#include "vrell/index/vector/ivf/io/index_file.hpp"

#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/vector/pq/builder.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
namespace pb = vrell_index::pb;

Result<pb::Index> IvfPQIndexMetadata::to_proto() const {
  pb::VectorIndex vector{/*spec_version=*/1,
                         dimension,
                         {},
                         static_cast<std::int32_t>(pb::metric_type_from(metric_type))};
  for (const pb::Transform& t : transforms) vector.stages.push_back({t});
  VRELL_ASSIGN_OR_RETURN(pb::Ivf ivf_stage, ivf.to_proto());
  // Checked before the dereference on the next line. The model is converted earlier, so when both
  // it and the quantiser are missing, the model's error is the one returned.
  if (!pq) return std::unexpected(Error::invalid_input("IvfPQIndexMetadata: no quantizer"));
  VRELL_ASSIGN_OR_RETURN(pb::Pq pq_stage, vrell_index::vector::pq::builder::to_proto(*pq));
  vector.stages.push_back({std::move(ivf_stage)});
  vector.stages.push_back({std::move(pq_stage)});
  pb::Index index{
      name, {column}, dataset_version, static_cast<std::int32_t>(pb::IndexType::Vector), {}};
  index.implementation = std::move(vector);
  return index;
}

Result<void> write_index_file(vrell_io::traits::Writer& writer,
                              const IvfPQIndexMetadata& metadata) {
  VRELL_ASSIGN_OR_RETURN(const pb::Index message, metadata.to_proto());
  return vrell_index::ivf_pq_file::finish(writer, message);
}

Result<vrell_index::index_file::IndexProto> read_index_file(
    const vrell_io::traits::Reader& reader) {
  return vrell_index::index_file::open_index_proto(reader);
}

}  // namespace vrell::index::vector::ivf
