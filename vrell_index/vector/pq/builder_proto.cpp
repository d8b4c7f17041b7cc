// The stored form of a quantiser: from and to `pb::Pq`.

#include <fmt/format.h>

#include <limits>

#include "vrell_index/pb.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::pq::builder {

namespace {

using pb::tensor::DataType;
using vrell_core::Error;
using vrell_core::Result;

// Shared last step of each codebook form from_proto reads. The sizes and the bit count go to
// try_new as the message gives them, and its checks decide whether the codebook is long enough.
template <vrell_linalg::FloatArrowType T>
Result<ProductQuantizerPtr> make(const pb::Pq& proto,
                                 std::shared_ptr<vrell_linalg::FloatArray<T>> codebook,
                                 DistanceType metric_type) {
  VRELL_ASSIGN_OR_RETURN(auto quantizer, ProductQuantizerImpl<T>::try_new(
                                             proto.num_sub_vectors, proto.num_bits, proto.dimension,
                                             std::move(codebook), metric_type));
  // The conversion to ProductQuantizerPtr hides T, so callers of from_proto need not know the
  // stored float type.
  return quantizer;
}

// The list's flat values as an array of T. Requires: the list's items are of type T.
template <vrell_linalg::FloatArrowType T>
std::shared_ptr<vrell_linalg::FloatArray<T>> flat_values(const arrow::FixedSizeListArray& list) {
  // values() ignores the list's own offset, so the slice has to apply it. A list of 256 rows of 4
  // at offset 2 gives the 1024 values from value 8 on.
  const auto values =
      list.values()->Slice(list.value_offset(0), list.length() * list.list_type()->list_size());
  return std::make_shared<vrell_linalg::FloatArray<T>>(values->data());
}

// Refuses what a cast would silently wrap: 4294967296 would be stored as 0. `name` only serves the
// error text.
Result<std::uint32_t> narrow(std::size_t value, const char* name) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        Error::index(fmt::format("PQ: {} {} does not fit the stored form", name, value)));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<ProductQuantizerPtr> from_proto(const pb::Pq& proto, DistanceType metric_type) {
  // try_new refuses Cosine, so a cosine index gets an L2 quantiser here.
  const DistanceType metric = metric_type == DistanceType::Cosine ? DistanceType::L2 : metric_type;
  if (proto.num_bits != kNumBits) {
    return std::unexpected(Error::index(
        fmt::format("PQ builder: num_bits {} is not supported, only 8", proto.num_bits)));
  }
  // Without a tensor the flat `codebook` field is read, as Float32. If it is empty or too short,
  // try_new reports it.
  if (!proto.codebook_tensor) {
    return make<arrow::FloatType>(
        proto, vrell_linalg::vectors::array_from<arrow::FloatType>(proto.codebook), metric);
  }
  VRELL_ASSIGN_OR_RETURN(auto list, pb::fixed_size_list_from(*proto.codebook_tensor));
  // Kept as an integer because the message may hold a number that is no enumerator; such a number
  // matches no case and ends at the error after the switch.
  const std::int32_t data_type = proto.codebook_tensor->data_type;
  switch (static_cast<DataType>(data_type)) {
    case DataType::Float16:
      return make<arrow::HalfFloatType>(proto, flat_values<arrow::HalfFloatType>(*list), metric);
    case DataType::Float32:
      return make<arrow::FloatType>(proto, flat_values<arrow::FloatType>(*list), metric);
    case DataType::Float64:
      return make<arrow::DoubleType>(proto, flat_values<arrow::DoubleType>(*list), metric);
    case DataType::Bfloat16:  // the tensor conversion refuses it already
    case DataType::Uint8:
    case DataType::Uint16:
    case DataType::Uint32:
    case DataType::Uint64:
      return std::unexpected(
          Error::index(fmt::format("PQ builder: unsupported data type: {}", data_type)));
  }
  return std::unexpected(Error::from_protobuf_decode("invalid enumeration value"));
}

// The metric is not written, so whoever calls from_proto must supply it again. Only the tensor
// form is filled, which is the branch from_proto then takes. A quantiser whose codebook cannot
// form 256 whole lists fails at the first step.
Result<pb::Pq> to_proto(const ProductQuantizer& quantizer) {
  VRELL_ASSIGN_OR_RETURN(auto list, quantizer.codebook_as_fsl());
  VRELL_ASSIGN_OR_RETURN(auto tensor, pb::tensor_from(*list));
  pb::Pq out;
  out.num_bits = quantizer.num_bits();
  VRELL_ASSIGN_OR_RETURN(out.num_sub_vectors,
                         narrow(quantizer.num_sub_vectors(), "num_sub_vectors"));
  VRELL_ASSIGN_OR_RETURN(out.dimension, narrow(quantizer.dimension(), "dimension"));
  out.codebook_tensor = std::move(tensor);
  return out;
}

}  // namespace vrell_index::vector::pq::builder
