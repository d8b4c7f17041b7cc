#pragma once
// The four standard single-byte text encodings as tables of 256 UTF-16 code units (0 = no
// character).
//
// Thread-safety: immutable data.

#include <array>
#include <cstdint>

namespace pdfweave::encodings {

using Table = std::array<std::uint16_t, 256>;

const Table& standard_encoding();
const Table& mac_roman_encoding();
const Table& mac_expert_encoding();
const Table& win_ansi_encoding();

}  // namespace pdfweave::encodings
