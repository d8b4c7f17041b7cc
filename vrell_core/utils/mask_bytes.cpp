// The byte form of row-id tree maps and the Arrow form of masks.
#include <arrow/buffer.h>
#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/mask.hpp"

namespace vrell_core::utils::mask {

namespace {

constexpr const char* kShortRead = "failed to fill whole buffer";
constexpr const char* kShortWrite = "failed to write whole buffer";

// Zero stands for a whole fragment and cannot collide with a bitmap, since even an empty one takes
// 8 bytes. The size pass and the write pass both use this helper, so the lengths they work with
// agree.
std::size_t bitmap_size(const RowIdSelection& s) {
  const auto* bitmap = std::get_if<Bitmap>(&s);
  return bitmap == nullptr ? 0 : roaring::portable_size(*bitmap);
}

// Writes into a fixed buffer; once it is full, writing stops and the error is remembered.
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
  bool u32(std::uint32_t v) {
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 24)};
    return raw(bytes);
  }
  bool raw(std::span<const std::uint8_t> bytes) {
    // Copies as much as fits, so a short buffer still receives a prefix: with 2 bytes left, a u32
    // leaves its two low bytes and the call returns false. The subtraction cannot wrap as long as
    // pos_ stays within out_.
    const std::size_t n = std::min(bytes.size(), out_.size() - pos_);
    std::memcpy(out_.data() + pos_, bytes.data(), n);
    pos_ += n;
    return n == bytes.size();
  }
  std::size_t left() const { return out_.size() - pos_; }
  std::span<std::uint8_t> rest() { return out_.subspan(pos_); }
  // Accounts for bytes already written through rest(). Nothing is checked here, so n must not
  // exceed left().
  void advance(std::size_t n) { pos_ += n; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
};

std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> in, std::size_t& pos) {
  // pos must not lie beyond the input, or the unsigned subtraction would wrap. A short read leaves
  // pos where it was.
  if (in.size() - pos < 4) return std::nullopt;
  const std::uint32_t v =
      static_cast<std::uint32_t>(in[pos]) | static_cast<std::uint32_t>(in[pos + 1]) << 8 |
      static_cast<std::uint32_t>(in[pos + 2]) << 16 | static_cast<std::uint32_t>(in[pos + 3]) << 24;
  pos += 4;
  return v;
}

}  // namespace

std::size_t RowIdTreeMap::serialized_size() const {
  std::size_t size = 4;
  // A map with one whole fragment and one empty bitmap takes 4 + (8 + 0) + (8 + 8) = 28 bytes.
  for (const auto& [fragment, selection] : inner_) size += 8 + bitmap_size(selection);
  return size;
}

Result<void> RowIdTreeMap::serialize_into(std::span<std::uint8_t> out) const {
  Writer w(out);
  auto short_write = [] { return std::unexpected(Error::io(kShortWrite)); };
  if (!w.u32(static_cast<std::uint32_t>(inner_.size()))) return short_write();
  for (const auto& [fragment, selection] : inner_) {
    const std::size_t size = bitmap_size(selection);
    if (!w.u32(fragment) || !w.u32(static_cast<std::uint32_t>(size))) return short_write();
    // A whole fragment has no payload; leaving here also keeps std::get below from meeting a
    // WholeFragment, on which it would throw.
    if (size == 0) continue;
    const Bitmap& bitmap = std::get<Bitmap>(selection);
    // write_portable needs room for the full form, so it writes straight into the buffer only when
    // that fits. Otherwise the form is built in a temporary and raw copies its leading part, so
    // the buffer is filled to its end before the error is returned.
    if (w.left() >= size) {
      w.advance(roaring::write_portable(bitmap, w.rest()));
    } else {
      std::vector<std::uint8_t> bytes(size);
      roaring::write_portable(bitmap, bytes);
      (void)w.raw(bytes);
      return short_write();
    }
  }
  return {};
}

Result<RowIdTreeMap> RowIdTreeMap::deserialize_from(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  auto short_read = [] { return std::unexpected(Error::io(kShortRead)); };
  const auto count = read_u32(bytes, pos);
  if (!count) return short_read();
  RowIdTreeMap map;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto fragment = read_u32(bytes, pos);
    if (!fragment) return short_read();
    const auto size = read_u32(bytes, pos);
    if (!size) return short_read();
    if (*size == 0) {
      map.insert_fragment(*fragment);
      continue;
    }
    // Has to come before subspan, whose range must lie within the input.
    if (bytes.size() - pos < *size) return short_read();
    auto read = roaring::read_portable(bytes.subspan(pos, *size));
    if (!read) return std::unexpected(Error::io(std::move(read).error()));
    map.inner_.insert_or_assign(*fragment, RowIdSelection(std::move(read->bitmap)));
    // The entry's announced size decides where the next entry starts.
    pos += *size;
  }
  return map;
}

Result<std::shared_ptr<arrow::BinaryArray>> RowIdMask::into_arrow() const {
  const std::size_t b = block_list ? block_list->serialized_size() : 0;
  const std::size_t a = allow_list ? allow_list->serialized_size() : 0;
  // Binary offsets are signed 32-bit integers, so the total is checked before the narrowing casts
  // below.
  if (b + a > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(Error::arrow(
        fmt::format("row-id mask of {} bytes is too large for a Binary array", b + a)));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(static_cast<int64_t>(b + a)));
  std::memset(values->mutable_data(), 0, b + a);
  std::span<std::uint8_t> bytes(values->mutable_data(), b + a);
  if (block_list) {
    VRELL_TRY(block_list->serialize_into(bytes.first(b)));
  }
  if (allow_list) {
    VRELL_TRY(allow_list->serialize_into(bytes.subspan(b)));
  }

  VRELL_ARROW_ASSIGN_OR_RETURN(auto offsets, arrow::AllocateBuffer(3 * sizeof(std::int32_t)));
  auto* o = reinterpret_cast<std::int32_t*>(offsets->mutable_data());
  // Two elements need three offsets. A block list of one whole fragment and no allow list give b =
  // 12 and a = 0, hence offsets 0, 12, 12, validity 1 and one null.
  o[0] = 0;
  o[1] = static_cast<std::int32_t>(b);
  o[2] = static_cast<std::int32_t>(b + a);
  VRELL_ARROW_ASSIGN_OR_RETURN(auto validity, arrow::AllocateBitmap(2));
  // Bit 0 marks the block list as present, bit 1 the allow list. The null is what tells an absent
  // list from an empty map, which still takes 4 bytes for its count.
  validity->mutable_data()[0] =
      static_cast<std::uint8_t>((block_list ? 1 : 0) | (allow_list ? 2 : 0));
  const std::int64_t nulls = (block_list ? 0 : 1) + (allow_list ? 0 : 1);
  auto data = arrow::ArrayData::Make(arrow::binary(), 2,
                                     {std::shared_ptr<arrow::Buffer>(std::move(validity)),
                                      std::shared_ptr<arrow::Buffer>(std::move(offsets)),
                                      std::shared_ptr<arrow::Buffer>(std::move(values))},
                                     nulls);
  auto array = std::make_shared<arrow::BinaryArray>(data);
  // The array is put together from raw buffers, so its offsets and lengths are checked before it
  // leaves this function.
  VRELL_ARROW_TRY(array->ValidateFull());
  return array;
}

Result<RowIdMask> RowIdMask::from_arrow(const arrow::BinaryArray& array) {
  if (array.length() < 2) {
    return std::unexpected(Error::io(
        fmt::format("a row-id mask needs a Binary array of two elements, got {}", array.length())));
  }
  auto read = [&](std::int64_t i) -> Result<std::optional<RowIdTreeMap>> {
    // Null must stay distinct from an empty map: an absent allow list lets every row through, an
    // empty one lets none through.
    if (array.IsNull(i)) return std::nullopt;
    const std::string_view view = array.GetView(i);
    VRELL_ASSIGN_OR_RETURN(
        auto map, RowIdTreeMap::deserialize_from(
                      std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size())));
    return std::optional<RowIdTreeMap>(std::move(map));
  };
  RowIdMask mask;
  VRELL_ASSIGN_OR_RETURN(mask.block_list, read(0));
  VRELL_ASSIGN_OR_RETURN(mask.allow_list, read(1));
  return mask;
}

}  // namespace vrell_core::utils::mask
