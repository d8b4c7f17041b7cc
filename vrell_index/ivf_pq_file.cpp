/*
 * Moves partitions between Arrow arrays and an index file, in both directions. For writing,
 * write_partition runs once per partition and returns its extent, descriptor turns the collected
 * extents into one message, and finish appends that message and the footer, so the calls must come
 * in that order. For reading, check_ivf_stage verifies a whole stage, while read_partition repeats
 * the offset and extent checks for the partition it is asked for and so does not depend on an
 * earlier call. No state is kept here between calls: the caller holds the extents and the writer
 * its position.
 */
#include "vrell_index/ivf_pq_file.hpp"

#include <fmt/format.h>

#include <limits>

#include "vrell_io/encodings/plain.hpp"

namespace vrell_index::ivf_pq_file {

using vrell_core::Error;
using vrell_core::Result;

namespace {

/// Rows and the list size of a partition's code arrays, checked against its row ids.
Result<std::pair<std::uint64_t, std::int32_t>> shape_of(
    std::span<const std::shared_ptr<arrow::FixedSizeListArray>> codes,
    std::span<const std::shared_ptr<arrow::UInt64Array>> row_ids) {
  std::uint64_t code_rows = 0;
  std::uint64_t id_rows = 0;
  // The first array sets the list size the others must match. Without code arrays it is 0 and
  // code_rows stays 0, so only a partition without row ids passes.
  std::int32_t m = codes.empty() ? 0 : codes[0]->value_length();
  for (const auto& c : codes) {
    if (c->value_type()->id() != arrow::Type::UINT8 || c->value_length() != m) {
      return std::unexpected(Error::invalid_input(fmt::format(
          "partition codes must be lists of {} UInt8 codes, got {}", m, c->type()->ToString())));
    }
    code_rows += static_cast<std::uint64_t>(c->length());
  }
  for (const auto& r : row_ids) id_rows += static_cast<std::uint64_t>(r->length());
  if (code_rows != id_rows) {
    return std::unexpected(Error::invalid_input(
        fmt::format("partition has {} code rows but {} row ids", code_rows, id_rows)));
  }
  // PartitionExtent and the descriptor hold a row count in 32 bits; this bound is what makes the
  // narrowing cast in write_partition lossless.
  if (id_rows > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("partition of {} rows cannot be described: lengths are 32-bit", id_rows)));
  }
  return std::pair{id_rows, m};
}

template <typename A>
vrell_io::encodings::ArrayVec arrays_of(std::span<const std::shared_ptr<A>> typed) {
  return vrell_io::encodings::ArrayVec(typed.begin(), typed.end());
}

/// The end of partition p, or none when it does not fit 64 bits.
std::optional<std::uint64_t> partition_end(std::uint64_t offset, std::uint64_t rows,
                                           std::uint64_t m) {
  std::uint64_t width = 0;
  std::uint64_t bytes = 0;
  std::uint64_t end = 0;
  // A row takes m code bytes and 8 bytes of row id: 10 rows with m = 16 at offset 100 end at 100 +
  // 10 × 24 = 340. Each step is tested because offset and rows may come from a file, and a wrapped
  // sum would look like a small, valid end.
  if (__builtin_add_overflow(m, 8, &width) || __builtin_mul_overflow(rows, width, &bytes) ||
      __builtin_add_overflow(offset, bytes, &end)) {
    return std::nullopt;
  }
  return end;
}

// Indexes both lists with p, so the caller must first know that p is in range and that
// check_offsets has passed.
Result<void> check_extent(const pb::Ivf& ivf, std::size_t p, std::uint32_t m,
                          std::uint64_t region_end) {
  const auto end = partition_end(ivf.offsets[p], ivf.lengths[p], m);
  // An end equal to region_end is accepted, since the last partition may stop exactly where the
  // descriptor's frame begins.
  if (!end || *end > region_end) {
    return std::unexpected(Error::index(fmt::format(
        "partition {} of {} rows at {} runs past the partition region, which ends at {}", p,
        ivf.lengths[p], ivf.offsets[p], region_end)));
  }
  return {};
}

Result<void> check_offsets(const pb::Ivf& ivf) {
  if (ivf.offsets.size() == ivf.lengths.size()) return {};
  return std::unexpected(Error::index(fmt::format("Ivf stage has {} offsets for {} partitions",
                                                  ivf.offsets.size(), ivf.lengths.size())));
}

Result<void> check_centroids(const pb::Ivf& ivf) {
  const std::size_t partitions = ivf.lengths.size();
  if (ivf.centroids_tensor) {
    const auto& shape = ivf.centroids_tensor->shape;
    if (!shape.empty() && shape[0] != partitions) {
      return std::unexpected(Error::index(
          fmt::format("Ivf stage has {} centroid rows for {} partitions", shape[0], partitions)));
    }
    return {};
  }
  // The older form: the dimension is the number of values over the number of partitions.
  const std::size_t values = ivf.centroids.size();
  // The zero test comes first because the remainder would otherwise divide by zero. With 3
  // partitions, 12 values pass as dimension 4 and 13 are refused.
  if (partitions == 0 || values == 0 || values % partitions != 0) {
    return std::unexpected(Error::index(
        fmt::format("Ivf stage without a centroids tensor has {} centroid values for {} partitions",
                    values, partitions)));
  }
  return {};
}

}  // namespace

Result<PartitionExtent> write_partition(
    vrell_io::traits::Writer& writer,
    std::span<const std::shared_ptr<arrow::FixedSizeListArray>> codes,
    std::span<const std::shared_ptr<arrow::UInt64Array>> row_ids) {
  // The shape is checked before the first write, so a refused partition adds no bytes to the file.
  VRELL_ASSIGN_OR_RETURN(const auto shape, shape_of(codes, row_ids));
  // The position has to be taken before the codes go out, as it becomes the partition's offset.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t offset, writer.tell());
  const PartitionExtent extent{offset, static_cast<std::uint32_t>(shape.first)};
  // An empty partition still returns an extent, so it keeps its place in the numbering.
  if (extent.length == 0) return extent;
  // Lists of size 0 have rows but no code bytes. Their row ids are still written, which agrees
  // with a row width of 0 + 8.
  if (shape.second > 0) {
    VRELL_TRY(vrell_io::encodings::plain::PlainEncoder::write(writer, arrays_of(codes)));
  }
  VRELL_TRY(vrell_io::encodings::plain::PlainEncoder::write(writer, arrays_of(row_ids)));
  return extent;
}

// An extent's place in the span becomes its partition number, so the extents must be passed in
// partition order.
pb::Index descriptor(const DescriptorParts& parts, std::span<const PartitionExtent> extents) {
  pb::Ivf ivf;
  ivf.offsets.reserve(extents.size());
  ivf.lengths.reserve(extents.size());
  for (const PartitionExtent& e : extents) {
    ivf.offsets.push_back(e.offset);
    ivf.lengths.push_back(e.length);
  }
  ivf.centroids_tensor = parts.centroids;
  // The quantiser is copied so that its older codebook can be emptied without changing the
  // caller's parts.
  pb::Pq pq = parts.pq;
  pq.codebook.clear();
  pb::VectorIndex vector{
      1, parts.dimension, {}, static_cast<std::int32_t>(pb::metric_type_from(parts.metric_type))};
  for (const pb::Transform& t : parts.transforms) vector.stages.push_back({t});
  vector.stages.push_back({std::move(ivf)});
  vector.stages.push_back({std::move(pq)});
  pb::Index index{parts.name,
                  {parts.column},
                  parts.dataset_version,
                  static_cast<std::int32_t>(pb::IndexType::Vector),
                  {}};
  index.implementation = std::move(vector);
  return index;
}

Result<void> finish(vrell_io::traits::Writer& writer, const pb::Index& descriptor) {
  // The frame's position is known only once it is written, and the footer must carry it for a
  // reader to find the descriptor.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position,
                         vrell_io::traits::write_protobuf(writer, descriptor));
  VRELL_TRY(vrell_io::traits::write_magics(writer, position, kMajorVersion, kMinorVersion,
                                           vrell_io::traits::kMagic));
  // The object counts as written only when shutdown succeeds, so its failure is returned and not
  // dropped.
  if (auto done = writer.shutdown(); !done) {
    return std::unexpected(Error::io_from(done.error()));
  }
  return {};
}

Result<void> check_ivf_stage(const pb::Ivf& ivf, std::uint32_t m, std::uint64_t region_end) {
  // Must precede the loop, which runs over lengths but reads offsets at the same index.
  VRELL_TRY(check_offsets(ivf));
  VRELL_TRY(check_centroids(ivf));
  for (std::size_t p = 0; p < ivf.lengths.size(); ++p) {
    VRELL_TRY(check_extent(ivf, p, m, region_end));
  }
  return {};
}

Result<Partition> read_partition(const vrell_io::traits::Reader& reader, const pb::Ivf& ivf,
                                 std::uint32_t m, std::size_t p, std::uint64_t region_end) {
  if (p >= ivf.lengths.size()) {
    return std::unexpected(Error::index(fmt::format(
        "partition {} does not exist: the index has {} partitions", p, ivf.lengths.size())));
  }
  VRELL_TRY(check_offsets(ivf));
  VRELL_TRY(check_extent(ivf, p, m, region_end));
  // Arrow list sizes are signed 32-bit. The bound also keeps m + 8 below, which is computed in 32
  // bits, from wrapping.
  if (m > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(Error::index(fmt::format("{} sub-vectors do not make a code list", m)));
  }
  const std::uint64_t n = ivf.lengths[p];
  // Cannot overflow, because check_extent has shown that the larger n × (m + 8) fits 64 bits.
  const std::uint64_t code_bytes = n * m;
  // Stays in place for a partition without rows, so the slices below have a zero-length buffer to
  // work on and no read is made.
  std::shared_ptr<arrow::Buffer> bytes = std::make_shared<arrow::Buffer>(nullptr, 0);
  if (n > 0) {
    VRELL_ASSIGN_OR_RETURN(bytes, reader.get_range(ivf.offsets[p], ivf.offsets[p] + n * (m + 8)));
    // The slices below assume the full length. For n = 10 and m = 16 the codes are bytes 0 to 159
    // and the row ids bytes 160 to 239.
    if (static_cast<std::uint64_t>(bytes->size()) != n * (m + 8)) {
      return std::unexpected(Error::io(fmt::format("short read of partition {}: {} of {} bytes", p,
                                                   bytes->size(), n * (m + 8))));
    }
  }
  // Both arrays share the one read; the row ids are copied only when they are not 8-aligned.
  VRELL_ASSIGN_OR_RETURN(
      auto codes,
      vrell_io::encodings::plain::bytes_to_array(
          arrow::uint8(), arrow::SliceBuffer(bytes, 0, static_cast<std::int64_t>(code_bytes)),
          code_bytes, 0));
  VRELL_ASSIGN_OR_RETURN(auto row_ids,
                         vrell_io::encodings::plain::bytes_to_array(
                             arrow::uint64(),
                             arrow::SliceBuffer(bytes, static_cast<std::int64_t>(code_bytes),
                                                static_cast<std::int64_t>(n * 8)),
                             n, 0));
  // The flat array of n × m codes becomes n lists without offsets: list i covers codes i × m up to
  // (i + 1) × m.
  auto lists = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::uint8(), /*nullable=*/true),
                             static_cast<std::int32_t>(m)),
      static_cast<std::int64_t>(n), std::move(codes));
  return Partition{std::move(lists), std::static_pointer_cast<arrow::UInt64Array>(row_ids)};
}

}  // namespace vrell_index::ivf_pq_file
