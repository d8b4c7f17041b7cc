/*
 * Writes bitmaps in the run-free portable form and rebuilds them from bytes that may be short or
 * malformed. Sizing and writing take the same path, converting a copy when run containers are
 * present, so the reported length matches what is written. Reading takes the cookie, the container
 * headers and, where present, the offsets, then hands each container to the reader for its kind.
 * These readers share one Cursor and add to one result bitmap, so they must run in file order; the
 * first failure ends the read and drops the partial result.
 */
#include "vrell_core/utils/roaring.hpp"

#include <fmt/format.h>
#include <roaring/roaring_array.h>

#include <bit>
#include <vector>

namespace vrell_core::utils::roaring {

namespace {

constexpr std::uint32_t kCookieNoRuns = 12346;
constexpr std::uint32_t kCookieRuns = 12347;
constexpr std::uint32_t kMaxContainers = 65536;
// At 4096 values an array container takes 8192 bytes, as much as a bit set, so larger containers
// are read as bit sets.
constexpr std::uint32_t kArrayLimit = 4096;
constexpr std::size_t kBitsetBytes = 8192;
// In the variant with runs, the offset table is present only from this many containers on; without
// runs it is present at every size.
constexpr std::uint32_t kNoOffsetThreshold = 4;
constexpr const char* kShort = "failed to fill whole buffer";

// Lets portable_size and write_portable skip copying the bitmap when there is nothing to convert.
bool has_runs(const Bitmap& bitmap) {
  return ra_has_run_container(&bitmap.roaring.high_low_container);
}

// A little-endian cursor that never reads past its end.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool u16(std::uint16_t* out) {
    // A failed read changes neither the position nor the output. Since pos_ moves only after such
    // a check, left() cannot wrap.
    if (left() < 2) return false;
    *out = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t* out) {
    if (left() < 4) return false;
    *out = static_cast<std::uint32_t>(bytes_[pos_]) |
           static_cast<std::uint32_t>(bytes_[pos_ + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[pos_ + 2]) << 16 |
           static_cast<std::uint32_t>(bytes_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool skip(std::size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }
  const std::uint8_t* here() const { return bytes_.data() + pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }
  std::size_t pos() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

using Fail = std::unexpected<std::string>;

std::expected<void, std::string> read_array(Cursor& in, std::uint32_t base, std::uint32_t card,
                                            Bitmap& out) {
  std::vector<std::uint32_t> values(card);
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < card; ++i) {
    std::uint16_t low = 0;
    if (!in.u16(&low)) return Fail(kShort);
    // The first value is exempt because previous starts at 0, which is itself a valid value.
    if (i > 0 && low <= previous) return Fail("array container values are not strictly ascending");
    previous = low;
    // base holds the container key in the high 16 bits: key 2 and low value 5 give 131072 + 5 =
    // 131077.
    values[i] = base | low;
  }
  out.addMany(values.size(), values.data());
  return {};
}

std::expected<void, std::string> read_bitset(Cursor& in, std::uint32_t base, std::uint32_t card,
                                             Bitmap& out) {
  // This one check covers the unchecked indexing below, which reaches at most byte 1023 * 8 + 7 =
  // 8191.
  if (in.left() < kBitsetBytes) return Fail(kShort);
  std::vector<std::uint32_t> values;
  values.reserve(card);
  for (std::uint32_t word = 0; word < 1024; ++word) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      // Assembling the word byte by byte makes the result independent of the host's byte order and
      // of the input's alignment.
      bits |= static_cast<std::uint64_t>(in.here()[word * 8 + b]) << (8 * b);
    }
    while (bits != 0) {
      const int bit = std::countr_zero(bits);
      // Bit 5 of word 3 is the low value 3 * 64 + 5 = 197. Clearing the lowest set bit each time
      // yields values in ascending order.
      values.push_back(base | (word * 64 + static_cast<std::uint32_t>(bit)));
      bits &= bits - 1;
    }
  }
  (void)in.skip(kBitsetBytes);
  if (values.size() != card)
    return Fail("bitmap container population differs from its cardinality");
  out.addMany(values.size(), values.data());
  return {};
}

std::expected<void, std::string> read_runs(Cursor& in, std::uint32_t base, std::uint32_t card,
                                           Bitmap& out) {
  std::uint16_t count = 0;
  if (!in.u16(&count)) return Fail(kShort);
  std::uint64_t total = 0;
  // Starting at -1 lets the first run begin at 0.
  std::int64_t previous_end = -1;
  for (std::uint16_t r = 0; r < count; ++r) {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
    if (!in.u16(&start) || !in.u16(&length)) return Fail(kShort);
    // The stored length is one less than the number of values: start 10 with length 4 covers 10 to
    // 14, five values. A next run starting at 15 is accepted, one starting at 14 is refused.
    const std::uint32_t end = static_cast<std::uint32_t>(start) + length;  // inclusive
    if (end > 0xFFFF) return Fail("run container run goes past the container's range");
    if (static_cast<std::int64_t>(start) <= previous_end) {
      return Fail("run container runs are not strictly ascending");
    }
    previous_end = end;
    total += static_cast<std::uint64_t>(length) + 1;
    // addRange excludes its upper bound, so the sums are 64-bit: the last value of container 65535
    // gives a bound of 2^32, which 32 bits cannot hold.
    out.addRange(static_cast<std::uint64_t>(base) + start,
                 static_cast<std::uint64_t>(base) + end + 1);
  }
  // Also refuses a container with no runs, because card is at least 1.
  if (total != card) return Fail("run container population differs from its cardinality");
  return {};
}

}  // namespace

void remove_runs(Bitmap& bitmap) { bitmap.removeRunCompression(); }

std::size_t portable_size(const Bitmap& bitmap) {
  if (!has_runs(bitmap)) return bitmap.getSizeInBytes(/*portable=*/true);
  Bitmap copy = bitmap;
  remove_runs(copy);
  return copy.getSizeInBytes(true);
}

std::size_t write_portable(const Bitmap& bitmap, std::span<std::uint8_t> out) {
  if (!has_runs(bitmap)) return bitmap.write(reinterpret_cast<char*>(out.data()), true);
  Bitmap copy = bitmap;
  remove_runs(copy);
  return copy.write(reinterpret_cast<char*>(out.data()), true);
}

std::expected<Read, std::string> read_portable(std::span<const std::uint8_t> bytes) {
  Cursor in(bytes);
  std::uint32_t cookie = 0;
  if (!in.u32(&cookie)) return Fail(kShort);
  std::uint32_t size = 0;
  bool runs = false;
  std::vector<std::uint8_t> run_flags;
  if ((cookie & 0xFFFF) == kCookieRuns) {
    runs = true;
    // The upper half of this cookie holds the container count minus one, so the size is 1 to
    // 65,536 and needs no limit check. Three containers need (3 + 7) / 8 = 1 byte of run flags.
    size = (cookie >> 16) + 1;
    run_flags.resize((size + 7) / 8);
    for (auto& flag : run_flags) {
      if (in.left() < 1) return Fail(kShort);
      flag = *in.here();
      (void)in.skip(1);
    }
  } else if (cookie == kCookieNoRuns) {
    if (!in.u32(&size)) return Fail(kShort);
    // Checked before the vectors below are sized from this number.
    if (size > kMaxContainers) return Fail("size is greater than supported");
  } else {
    return Fail("unknown cookie value");
  }
  std::vector<std::uint16_t> keys(size);
  std::vector<std::uint32_t> cards(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    std::uint16_t card_minus_one = 0;
    if (!in.u16(&keys[i]) || !in.u16(&card_minus_one)) return Fail(kShort);
    // Widened first, since a full container holds 65,536 values, one more than 16 bits can
    // express.
    cards[i] = static_cast<std::uint32_t>(card_minus_one) + 1;
    if (i > 0 && keys[i] <= keys[i - 1]) return Fail("container keys are not strictly ascending");
  }
  // The offsets only help random access; containers are read in order.
  if ((!runs || size >= kNoOffsetThreshold) && !in.skip(std::size_t{4} * size)) {
    return Fail(kShort);
  }
  Read result;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t base = static_cast<std::uint32_t>(keys[i]) << 16;
    // Flags are packed lowest bit first: container 10 is bit 2 of byte 1.
    const bool is_run = runs && ((run_flags[i / 8] >> (i % 8)) & 1) != 0;
    std::expected<void, std::string> step;
    if (is_run) {
      step = read_runs(in, base, cards[i], result.bitmap);
    } else if (cards[i] > kArrayLimit) {
      step = read_bitset(in, base, cards[i], result.bitmap);
    } else {
      step = read_array(in, base, cards[i], result.bitmap);
    }
    if (!step) return Fail(std::move(step).error());
  }
  // addRange may itself create run containers, so they are converted once everything has been
  // added.
  remove_runs(result.bitmap);
  result.consumed = in.pos();
  return result;
}

Result<Bitmap> read_portable_exact(std::span<const std::uint8_t> bytes, Here loc) {
  auto read = read_portable(bytes);
  if (!read) return std::unexpected(Error::io(std::move(read).error(), loc));
  // read_portable stops after the last container, so leftover bytes show up only in this
  // comparison.
  if (read->consumed != bytes.size()) {
    return std::unexpected(
        Error::io(fmt::format("bitmap takes {} of {} bytes", read->consumed, bytes.size()), loc));
  }
  return std::move(read->bitmap);
}

}  // namespace vrell_core::utils::roaring
