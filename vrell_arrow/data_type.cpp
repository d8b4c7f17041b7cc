/*
 * Maps an Arrow type to its bytes per value by switching on the type id, recursing through
 * fixed-size lists.
 */
#include "vrell_arrow/data_type.hpp"

namespace vrell_arrow {

std::optional<std::size_t> byte_width(const arrow::DataType& type) {
  using T = arrow::Type;
  switch (type.id()) {
    case T::INT8:
    case T::UINT8:
      return 1;
    case T::INT16:
    case T::UINT16:
    case T::HALF_FLOAT:
      return 2;
    case T::INT32:
    case T::UINT32:
    case T::FLOAT:
    case T::DATE32:
    case T::TIME32:
      return 4;
    case T::INT64:
    case T::UINT64:
    case T::DOUBLE:
    case T::TIMESTAMP:
    case T::DATE64:
    case T::TIME64:
    case T::DURATION:
      return 8;
    case T::DECIMAL128:
      return 16;
    case T::DECIMAL256:
      return 32;
    case T::FIXED_SIZE_BINARY: {
      const int width = static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width();
      // A negative width must stop here, because the cast to size_t would turn it into a huge
      // number.
      if (width < 0) return std::nullopt;
      return static_cast<std::size_t>(width);
    }
    case T::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const arrow::FixedSizeListType&>(type);
      if (list.list_size() < 0) return std::nullopt;
      auto item = byte_width(*list.value_type());
      if (!item) return std::nullopt;
      // A list of 2 over a list of 8 Float32 gives 4 * 8 = 32, then 32 * 2 = 64. A list size of 0
      // gives 0, which is not the same as nullopt.
      return *item * static_cast<std::size_t>(list.list_size());
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vrell_arrow
