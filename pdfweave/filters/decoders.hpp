#pragma once
// The two decompressors of stream data: zlib (RFC 1950/1951) and LZW with 8-bit symbols, codes
// read most significant bit first. Both are lenient: on corrupt or truncated data they keep what
// was decoded before the fault and report the fault's text beside it.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <optional>
#include <string>

#include "pdfweave/fwd.hpp"

namespace pdfweave::filters {

struct DecodeOutput {
  Bytes bytes;
  /// The decoder's error text when the data was damaged (or exceeded `limit`); none otherwise.
  std::optional<std::string> error;
};

/// zlib decoding of `input`; at most `limit` bytes are produced.
DecodeOutput flate_decode(BytesView input, std::uint64_t limit);

/// LZW decoding; `early_change` switches the code width one code early (the usual form).
/// At most `limit` bytes are produced.
DecodeOutput lzw_decode(BytesView input, bool early_change, std::uint64_t limit);

/// The text reported when output stops at `limit` bytes.
std::string limit_error_text(std::uint64_t limit);

}  // namespace pdfweave::filters
