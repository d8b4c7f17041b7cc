// Fixed32 floats, single and packed, and bytes fields that share their buffer; wire.cpp holds
// the varint, length-delimited and skipping paths.
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "vrell_core/proto/wire.hpp"

namespace vrell_core::proto {

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
  // Empty input leaves the owner null and the view empty, with no allocation.
  if (bytes.empty()) return;
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The view points into the heap-held vector, so moving the shared_ptr into owner_ on the next
  // line leaves it valid.
  view_ = std::span(*owned);
  owner_ = std::move(owned);
}

bool SharedBytes::operator==(const SharedBytes& other) const {
  // Owners are not compared; the empty test keeps memcmp from being given null pointers.
  return view_.size() == other.view_.size() &&
         (view_.empty() || std::memcmp(view_.data(), other.view_.data(), view_.size()) == 0);
}

DecodeResult<SharedBytes> Decoder::shared_bytes(WireType wire) {
  auto raw = delimited(wire);
  if (!raw) return std::unexpected(std::move(raw).error());
  if (owner_ == nullptr) return SharedBytes(std::vector<std::uint8_t>(raw->begin(), raw->end()));
  // The result holds the whole buffer's owner, so even a small field keeps the entire buffer
  // alive.
  return SharedBytes(owner_, *raw);
}

DecodeResult<float> Decoder::float32(WireType wire) {
  if (auto ok = check_wire_type(wire, WireType::ThirtyTwoBit); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  if (remaining() < 4) return std::unexpected(DecodeError("buffer underflow"));
  std::uint32_t bits = 0;
  // The first byte is the lowest: 00 00 80 3F gives 0x3F800000, which is 1.0f.
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return std::bit_cast<float>(bits);
}

DecodeResult<void> Decoder::repeated_float(WireType wire, std::vector<float>& out) {
  // Unpacked entries go through float32, which rejects every wire type but ThirtyTwoBit.
  if (wire != WireType::LengthDelimited) {
    auto v = float32(wire);
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(*v);
    return {};
  }
  auto limit = delimited_limit();
  if (!limit) return std::unexpected(std::move(limit).error());
  // pos_ is now past the length prefix, so this is the payload size: 12 bytes append 3 floats.
  const std::size_t length = *limit - pos_;
  // Checked before the resize, so a bad length leaves `out` unchanged.
  if (length % 4 != 0) {
    return std::unexpected(
        DecodeError(fmt::format("invalid packed length: {} is not a multiple of 4", length)));
  }
  // The run lies inside the buffer (delimited_limit checked it), so its size bounds the growth.
  const std::size_t start = out.size();
  out.resize(start + length / 4);
  static_assert(std::endian::native == std::endian::little, "floats are copied as stored");
  if (length != 0) std::memcpy(out.data() + start, bytes_.data() + pos_, length);
  pos_ = *limit;
  return {};
}

}  // namespace vrell_core::proto
