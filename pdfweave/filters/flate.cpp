/*
 * Inflates zlib data in one loop that hands zlib the unread input and the free part of the output
 * buffer, and doubles the buffer when it is full. Both sides are tracked by the counts consumed
 * and produced, so the buffer may move between calls. Whatever ends the loop, the bytes produced
 * so far are returned.
 */
#include <zlib.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "pdfweave/filters/decoders.hpp"

namespace pdfweave::filters {

std::string limit_error_text(std::uint64_t limit) {
  return fmt::format("decoded stream exceeds the limit of {} bytes", limit);
}

DecodeOutput flate_decode(BytesView input, std::uint64_t limit) {
  DecodeOutput out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    out.error = "could not start the deflate decoder";
    return out;
  }
  // Start with twice the input's length, grown as needed up to the limit.
  std::uint64_t capacity = std::min<std::uint64_t>(limit, std::uint64_t{2} * input.size() + 64);
  out.bytes.resize(static_cast<std::size_t>(capacity));
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int status = Z_OK;
  while (true) {
    if (produced == out.bytes.size()) {
      if (out.bytes.size() >= limit) {
        out.error = limit_error_text(limit);
        break;
      }
      std::uint64_t grown = std::min<std::uint64_t>(limit, std::uint64_t{2} * out.bytes.size());
      out.bytes.resize(static_cast<std::size_t>(grown));
    }
    // zlib counts in uInt, so longer buffers are passed in pieces that fit.
    constexpr std::size_t kChunk = std::numeric_limits<uInt>::max() / 2;
    std::size_t in_chunk = std::min(input.size() - consumed, kChunk);
    std::size_t out_chunk = std::min(out.bytes.size() - produced, kChunk);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
    zs.avail_in = static_cast<uInt>(in_chunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + produced);
    zs.avail_out = static_cast<uInt>(out_chunk);
    status = inflate(&zs, Z_NO_FLUSH);
    consumed += in_chunk - zs.avail_in;
    produced += out_chunk - zs.avail_out;
    if (status == Z_STREAM_END) break;
    // Truncated input ends here too: once all of it is consumed, the next call makes no progress
    // and returns Z_BUF_ERROR.
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && zs.avail_out == 0) continue;  // needs more room
    if (status == Z_BUF_ERROR && consumed == input.size()) {
      out.error = "deflate stream ended before its end marker";
    } else {
      out.error = zs.msg != nullptr ? std::string(zs.msg) : std::string("corrupt deflate stream");
    }
    break;
  }
  inflateEnd(&zs);
  // Cuts off the unused tail of the buffer, after a fault as well.
  out.bytes.resize(produced);
  return out;
}

}  // namespace pdfweave::filters
