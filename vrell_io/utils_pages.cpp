// Whole-page reads of the plain and binary encodings (declared in utils.hpp).
#include <fmt/format.h>

#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_io::utils {

using vrell_core::Error;

// The page's type, place and length are settled when the decoder is made, and params only picks
// rows from that page. The same page can therefore be read for different selections by changing
// params alone.
Result<std::shared_ptr<arrow::Array>> read_fixed_stride_array(
    const traits::Reader& reader, const std::shared_ptr<arrow::DataType>& data_type,
    std::uint64_t position, std::uint64_t length, const ReadBatchParams& params) {
  // A failed try_new returns from here, so get runs only on a decoder that was made.
  VRELL_ASSIGN_OR_RETURN(const auto decoder, encodings::plain::PlainDecoder::try_new(
                                                 reader, data_type, position, length));
  return decoder.get(params);
}

Result<std::shared_ptr<arrow::Array>> read_binary_array(
    const traits::Reader& reader, const std::shared_ptr<arrow::DataType>& data_type, bool nullable,
    std::uint64_t position, std::uint64_t length, const ReadBatchParams& params) {
  // The BinaryDecoder constructor returns no Result, so a wrong type has to be turned away before
  // the decoder is made.
  if (!encodings::binary::is_binary_type(*data_type)) {
    return std::unexpected(
        Error::io(fmt::format("Unsupported binary type: {}", type_text(*data_type))));
  }
  const encodings::binary::BinaryDecoder decoder(reader, data_type, position, length, nullable);
  return decoder.get(params);
}

}  // namespace vrell_io::utils
