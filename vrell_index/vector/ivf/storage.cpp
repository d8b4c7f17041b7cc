/*
 * Keeps the row count of every partition with a running sum of them, and carries both through an
 * index file. Writing turns the layout into a message, stores it and then records its position in
 * the schema metadata; loading follows that entry back to the message. The message holds lengths
 * and optional centroids but no offsets, so loading rebuilds these by adding the partitions again
 * in order.
 */
#include "vrell_index/vector/ivf/storage.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_index::vector::ivf::storage {

using vrell_core::Error;
using vrell_core::Result;

void IvfData::add_partition(std::uint32_t num_rows) {
  lengths_.push_back(num_rows);
  // back() is valid on the first call because offsets_ starts as {0}. Partitions of 3 and 5 rows
  // give offsets 0, 3, 8.
  offsets_.push_back(offsets_.back() + num_rows);
}

Result<RowRange> IvfData::row_range(std::size_t p) const {
  if (p >= lengths_.size()) {
    return std::unexpected(Error::index(fmt::format(
        "partition {} does not exist: the layout has {} partitions", p, lengths_.size())));
  }
  // p + 1 exists for the last partition too, thanks to the extra entry; an empty partition yields
  // first == second.
  return RowRange{offsets_[p], offsets_[p + 1]};
}

Result<pb::Ivf> IvfData::to_proto() const {
  pb::Ivf message;
  message.lengths = lengths_;
  // Without centroids the tensor stays unset, and from_proto maps that back to a null array.
  if (centroids_ != nullptr) {
    VRELL_ASSIGN_OR_RETURN(message.centroids_tensor, pb::tensor_from(*centroids_));
  }
  return message;
}

Result<IvfData> IvfData::from_proto(pb::Ivf message) {
  IvfData out = empty();
  if (message.centroids_tensor.has_value()) {
    ZORV_DEBUG("vrell_index::vector::ivf::storage",
               "Ivf: loading IVF centroids from index format v2");
    VRELL_ASSIGN_OR_RETURN(out.centroids_, pb::fixed_size_list_from(*message.centroids_tensor));
  }
  out.lengths_.reserve(message.lengths.size());
  out.offsets_.reserve(message.lengths.size() + 1);
  for (const std::uint32_t length : message.lengths) out.add_partition(length);
  return out;
}

Result<void> IvfData::write(vrell_file::writer::FileWriter& writer) const {
  VRELL_ASSIGN_OR_RETURN(const pb::Ivf message, to_proto());
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer.write_protobuf(message));
  // Follows the write because the entry needs the position it returned.
  writer.add_metadata(std::string(kIvfMetadataKey), IvfMetadata{position}.to_json());
  return {};
}

Result<IvfData> IvfData::load(const vrell_file::reader::FileReader& reader) {
  const auto& metadata = reader.schema().metadata;
  const auto found = metadata.find(kIvfMetadataKey);
  if (found == metadata.end()) {
    return std::unexpected(Error::index(std::string(kIvfMetadataKey) + " not found during search"));
  }
  const auto parsed = IvfMetadata::from_json(found->second);
  if (!parsed) {
    return std::unexpected(Error::index("Failed to parse IVF metadata: " + parsed.error().message));
  }
  VRELL_ASSIGN_OR_RETURN(auto message, vrell_io::utils::read_message<pb::Ivf>(
                                           reader.object_reader(), parsed->pb_position));
  return from_proto(std::move(message));
}

bool IvfData::operator==(const IvfData& other) const {
  if (lengths_ != other.lengths_ || offsets_ != other.offsets_) return false;
  // Settles the case of one null side, so the line below can dereference both.
  if ((centroids_ == nullptr) != (other.centroids_ == nullptr)) return false;
  return centroids_ == nullptr || centroids_->Equals(*other.centroids_);
}

}  // namespace vrell_index::vector::ivf::storage
