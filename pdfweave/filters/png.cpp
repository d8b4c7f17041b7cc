/*
 * Undoes PNG row filters over a whole buffer. decode_frame cuts the data into rows, copies each
 * into a work row, lets decode_row restore it in place from the decoded row above, and then swaps
 * the two rows so that the result serves as the next row's predecessor. A bad type or a short row
 * fails the whole call.
 */
#include "pdfweave/filters/png.hpp"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace pdfweave::filters::png {
namespace {

// Computed in int because p can lie between -255 and 510. Ties prefer left, then above: left 10,
// above 20, upper left 15 give p = 15 and distances 5, 5, 0, so 15 is returned.
std::uint8_t paeth(std::uint8_t left, std::uint8_t above, std::uint8_t upper_left) {
  int p = int{left} + int{above} - int{upper_left};
  int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upper_left);
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return above;
  return upper_left;
}

}  // namespace

void decode_row(std::uint8_t filter_type, std::size_t bpp, std::span<const std::uint8_t> previous,
                std::span<std::uint8_t> current) {
  const std::size_t n = current.size();
  switch (filter_type) {
    case 1:
      // Going left to right matters, since current[i - bpp] must already be decoded; the first
      // pixel has no left neighbour and stays as it is. Sums wrap modulo 256.
      for (std::size_t i = bpp; i < n; ++i) current[i] += current[i - bpp];
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) current[i] += previous[i];
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        unsigned left = i >= bpp ? current[i - bpp] : 0;
        // The sum is taken in unsigned so it keeps its ninth bit: 200 and 100 average to 150.
        current[i] += static_cast<std::uint8_t>((left + previous[i]) / 2);
      }
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t left = i >= bpp ? current[i - bpp] : 0;
        std::uint8_t upper_left = i >= bpp ? previous[i - bpp] : 0;
        current[i] += paeth(left, previous[i], upper_left);
      }
      break;
    default:
      break;
  }
}

Result<Bytes> decode_frame(BytesView bytes, std::size_t bpp, std::size_t pixels_per_row) {
  std::size_t row_length = 0;
  if (__builtin_mul_overflow(pixels_per_row, bpp, &row_length)) {
    return std::unexpected(
        Error::io(error::IoError::invalid_data("PNG predictor row length overflows")));
  }
  Bytes out;
  if (bytes.empty()) return out;
  std::vector<std::uint8_t> previous;
  std::vector<std::uint8_t> current;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto type = static_cast<std::uint8_t>(bytes[pos]);
    if (type > 4) {
      return std::unexpected(Error::io(
          error::IoError::invalid_data(fmt::format("invalid PNG filter type ({})", type))));
    }
    ++pos;
    if (bytes.size() - pos < row_length) {
      return std::unexpected(Error::io(error::IoError::unexpected_eof()));
    }
    // Rows are allocated only once their data is known to be there.
    if (previous.size() != row_length) {
      // Runs for the first row, whose row above counts as zeros.
      previous.assign(row_length, 0);
      out.reserve(bytes.size());
    }
    current.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + row_length));
    decode_row(type, bpp, previous, current);
    out.append(reinterpret_cast<const char*>(current.data()), current.size());
    previous.swap(current);
    pos += row_length;
  }
  return out;
}

}  // namespace pdfweave::filters::png
