#pragma once
// The decoders of stream data: zlib (RFC 1950/1951), LZW with 8-bit symbols (codes read most
// significant bit first), ASCIIHex, ASCII85 and run-length. All are lenient: on corrupt or
// truncated data they keep what was decoded before the fault and report the fault's text beside it.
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

/// ASCIIHexDecode: pairs of hexadecimal digits up to '>' (white space ignored; an odd last
/// digit is the high half of a byte). At most `limit` bytes are produced.
DecodeOutput ascii_hex_decode(BytesView input, std::uint64_t limit);

/// ASCII85Decode: groups of five base-85 digits ('z' for four zero bytes) up to "~>".
DecodeOutput ascii85_decode(BytesView input, std::uint64_t limit);

/// RunLengthDecode: length bytes 0-127 copy that many plus one bytes, 129-255 repeat the next
/// byte 257 minus the length times, 128 ends the data.
DecodeOutput run_length_decode(BytesView input, std::uint64_t limit);

/// The text reported when output stops at `limit` bytes.
std::string limit_error_text(std::uint64_t limit);

}  // namespace pdfweave::filters
