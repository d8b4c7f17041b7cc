#pragma once
// The code-space and CID ranges of a composite font's CMap, sorted for look-up by binary
// search. Answers are those of scanning the CMap's lists in order: a code is valid when any
// code-space range of its length covers it, and takes its CID from the first CID range in list
// order that covers it (later ranges only fill what earlier ones leave). A CMap with tens of
// thousands of ranges would otherwise cost that many comparisons for every code shown.
//
// Thread-safety: immutable after construction.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdfglean/cmap_reader.hpp"

namespace pdfglean {

class CodeLookup {
 public:
  CodeLookup() = default;
  explicit CodeLookup(const CodeMapping& mapping);

  /// True when a code-space range of `byte_count` bytes (1 to 4) covers `code`.
  bool covers(uint32_t byte_count, uint32_t code) const;
  /// The CID of `code`, or none when no CID range covers it.
  std::optional<uint32_t> cid(uint32_t code) const;

 private:
  struct Interval {
    uint32_t low, high;
  };
  struct Segment {
    uint32_t low, high, cid_of_low;
  };

  std::array<std::vector<Interval>, 5> spaces_;  // by byte count, merged and sorted
  std::vector<Segment> cids_;                    // disjoint, sorted
};

}  // namespace pdfglean
