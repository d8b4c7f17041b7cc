/*
 * Turns a running count of units into a ChunkSize and remembers measurements by byte range. A
 * MemoizedChunkSizer asks the SliceSizer that its sizer made for a slice; the default one hands
 * the bytes back to the sizer's own chunk_size or chunk_size_bounded. Unit ends stay relative to
 * the slice until check_capacity shifts them into the whole text.
 */
#include "textcleave/chunk_size.hpp"

namespace textcleave::chunk_size {

ChunkSize OffsetCounter::result() const {
  ChunkSize s;
  s.size = count_;
  // No units against capacity 0 is kEqual, since 0 == 0, not kLess.
  s.fit = count_ < capacity_ ? Fit::kLess : count_ == capacity_ ? Fit::kEqual : Fit::kGreater;
  if (capacity_ > 0) s.last_fit_end = last_fit_end_;
  return s;
}

ChunkSize ChunkSize::from_offsets(std::span<const std::pair<std::size_t, std::size_t>> units,
                                  std::size_t capacity) {
  OffsetCounter counter(capacity);
  for (const auto& unit : units) counter.add(unit.second);
  return counter.result();
}

namespace {

class EachSliceAlone final : public SliceSizer {
 public:
  EachSliceAlone(const ChunkSizer& sizer, std::string_view text) : sizer_(sizer), text_(text) {}
  Result<ChunkSize> measure(std::size_t offset, std::size_t length, std::size_t capacity,
                            bool exact) override {
    const std::string_view slice = text_.substr(offset, length);
    return exact ? sizer_.chunk_size(slice, capacity) : sizer_.chunk_size_bounded(slice, capacity);
  }

 private:
  const ChunkSizer& sizer_;
  std::string_view text_;
};

}  // namespace

std::unique_ptr<SliceSizer> ChunkSizer::slice_sizer(std::string_view text) const {
  return std::make_unique<EachSliceAlone>(*this, text);
}

Result<ChunkSize> MemoizedChunkSizer::check_capacity(std::size_t offset, std::string_view chunk,
                                                     bool exact) {
  const std::pair<std::size_t, std::size_t> key{offset, offset + chunk.size()};
  auto it = sizes_.find(key);
  // A bounded entry above the capacity holds only a lower bound for the size, so an exact request
  // measures again and replaces it.
  if (it == sizes_.end() || (exact && !it->second.exact)) {
    auto measured = slices_->measure(offset, chunk.size(), capacity_, exact);
    if (!measured) return std::unexpected(std::move(measured).error());
    // A count within the capacity was complete, so it is exact either way.
    const bool is_exact = exact || measured->fit != Fit::kGreater;
    it = sizes_.insert_or_assign(key, Entry{*measured, is_exact}).first;
  }
  // The shift works on a copy: the stored entry stays relative to the slice, or each hit would add
  // the offset again. At offset 100 a stored end of 7 is returned as 107.
  ChunkSize result = it->second.size;
  if (result.last_fit_end) *result.last_fit_end += offset;
  return result;
}

}  // namespace textcleave::chunk_size
