#include "textcleave/chunk_size/cl100k.hpp"

namespace textcleave::chunk_size::cl100k {

ChunkSize Cl100kSizer::measure(std::string_view chunk, std::size_t capacity, bool bounded) const {
  OffsetCounter counter(capacity);
  std::size_t end = 0;
  encoder_.encode_ordinary(chunk, [&](std::uint32_t, std::size_t length) {
    end += length;
    counter.add(end);
    return !(bounded && counter.over_capacity());
  });
  return counter.result();
}

Result<ChunkSize> Cl100kSizer::chunk_size(std::string_view chunk, std::size_t capacity) const {
  return measure(chunk, capacity, /*bounded=*/false);
}

Result<ChunkSize> Cl100kSizer::chunk_size_bounded(std::string_view chunk,
                                                  std::size_t capacity) const {
  return measure(chunk, capacity, /*bounded=*/true);
}

}  // namespace textcleave::chunk_size::cl100k
