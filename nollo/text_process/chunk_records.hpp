#pragma once
// Building the chunk records of one block: the block's title, heading path and metadata with
// each piece of its text. Pieces are views into the block's text, which is never copied per
// chunk, so a block of n bytes costs n bytes of chunk text, whatever its number of chunks. The
// title and heading path every chunk copies are bounded (heading_bounds.hpp).
//
// Thread-safety: pure functions.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nollo/models/content.hpp"

namespace nollo::text_process {

/// Appends one record per piece to `out`: `block`'s title, header and metadata, the piece as
/// text, its BLAKE3 hash, `file_name`, and chunk numbers counting on from `counter`. The title
/// and each header entry are cut by bounded_heading, and only the outermost kMaxHeadingDepth
/// entries of the header are kept.
/// Requires: the pieces stay valid during the call.
void append_chunks(std::vector<models::content::Content>& out,
                   const models::content::Content& block, std::span<const std::string_view> pieces,
                   std::uint64_t& counter, std::string_view file_name);

}  // namespace nollo::text_process
