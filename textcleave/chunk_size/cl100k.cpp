#include "textcleave/chunk_size/cl100k.hpp"

namespace textcleave::chunk_size::cl100k {

namespace {

// Counts the tokens `encode` visits; bounded, it stops once the count is past the capacity.
template <typename Encode>
ChunkSize count_tokens(std::size_t capacity, bool bounded, const Encode& encode) {
  OffsetCounter counter(capacity);
  std::size_t end = 0;
  encode([&](std::uint32_t, std::size_t length) {
    end += length;
    counter.add(end);
    return !(bounded && counter.over_capacity());
  });
  return counter.result();
}

// Slices of one text through one slice encoder, which merges each piece of the text once.
class Cl100kSlices final : public SliceSizer {
 public:
  Cl100kSlices(const platform::tokenizers::Cl100k& encoder, std::string_view text)
      : slices_(encoder, text) {}

  Result<ChunkSize> measure(std::size_t offset, std::size_t length, std::size_t capacity,
                            bool exact) override {
    return count_tokens(capacity, !exact,
                        [&](const auto& visit) { slices_.encode(offset, length, visit); });
  }

 private:
  platform::tokenizers::Cl100k::SliceEncoder slices_;
};

}  // namespace

ChunkSize Cl100kSizer::measure(std::string_view chunk, std::size_t capacity, bool bounded) const {
  return count_tokens(capacity, bounded,
                      [&](const auto& visit) { encoder_.encode_ordinary(chunk, visit); });
}

Result<ChunkSize> Cl100kSizer::chunk_size(std::string_view chunk, std::size_t capacity) const {
  return measure(chunk, capacity, /*bounded=*/false);
}

Result<ChunkSize> Cl100kSizer::chunk_size_bounded(std::string_view chunk,
                                                  std::size_t capacity) const {
  return measure(chunk, capacity, /*bounded=*/true);
}

std::unique_ptr<SliceSizer> Cl100kSizer::slice_sizer(std::string_view text) const {
  return std::make_unique<Cl100kSlices>(encoder_, text);
}

}  // namespace textcleave::chunk_size::cl100k
