/*
 * Turns a CMap's ordered range lists into sorted, disjoint intervals once, in the constructor, so
 * that both queries come down to one binary search in find. Code-space ranges are simply merged by
 * code length, as their order does not affect the answer. CID ranges are clipped against a running
 * map of the codes already taken, then sorted.
 */
#include "pdfglean/code_lookup.hpp"

#include <algorithm>
#include <map>

namespace pdfglean {
namespace {

// Sorts intervals and merges those that overlap or touch.
template <typename I>
std::vector<I> merged(std::vector<I> list) {
  std::sort(list.begin(), list.end(), [](const I& a, const I& b) { return a.low < b.low; });
  std::vector<I> out;
  for (const I& i : list) {
    // The addition is done in 64 bits because a high of 0xFFFFFFFF plus one would wrap to 0 in 32.
    // 0..5 and 6..9 become 0..9.
    if (!out.empty() && uint64_t{i.low} <= uint64_t{out.back().high} + 1) {
      out.back().high = std::max(out.back().high, i.high);
    } else {
      out.push_back(i);
    }
  }
  return out;
}

// The parts of [low, high] that no interval of `covered` (disjoint, keyed by low) covers.
template <typename F>
void for_each_gap(const std::map<uint64_t, uint64_t>& covered, uint64_t low, uint64_t high,
                  F&& gap) {
  uint64_t pos = low;
  auto it = covered.upper_bound(low);
  // The covered intervals are disjoint, so only the one just before can reach over low.
  if (it != covered.begin() && std::prev(it)->second >= low) pos = std::prev(it)->second + 1;
  while (pos <= high) {
    bool inside = it != covered.end() && it->first <= high;
    // With 10..20 covered, asking for 5..30 reports 5..9 and then 21..30. The subtraction cannot
    // wrap, since upper_bound leaves only intervals that start above low.
    uint64_t end = inside ? it->first - 1 : high;
    if (end >= pos) gap(pos, end);
    if (!inside) break;
    pos = std::max(pos, it->second + 1);
    ++it;
  }
}

// Adds [low, high] to `covered`, merging it with the intervals it overlaps or touches.
void cover(std::map<uint64_t, uint64_t>& covered, uint64_t low, uint64_t high) {
  auto it = covered.upper_bound(low);
  if (it != covered.begin() && std::prev(it)->second + 1 >= low) --it;
  while (it != covered.end() && it->first <= high + 1) {
    low = std::min(low, it->first);
    high = std::max(high, it->second);
    it = covered.erase(it);
  }
  covered.emplace(low, high);
}

// Needs sorted, disjoint intervals: then only the last one starting at or below the code can hold
// it.
template <typename I>
const I* find(const std::vector<I>& sorted, uint32_t code) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), code,
                             [](uint32_t c, const I& i) { return c < i.low; });
  if (it == sorted.begin()) return nullptr;
  --it;
  return code <= it->high ? &*it : nullptr;
}

}  // namespace

CodeLookup::CodeLookup(const CodeMapping& mapping) {
  std::array<std::vector<Interval>, 5> spaces;
  for (const CodeSpaceRange& r : mapping.code_space) {
    if (r.byte_count >= 1 && r.byte_count <= 4 && r.low <= r.high) {
      spaces[r.byte_count].push_back({r.low, r.high});
    }
  }
  for (std::size_t n = 1; n <= 4; ++n) spaces_[n] = merged(std::move(spaces[n]));

  // Earlier ranges win: each range keeps only what the ranges before it left uncovered.
  std::map<uint64_t, uint64_t> covered;
  for (const CidRange& r : mapping.cid_ranges) {
    if (r.low > r.high) continue;
    // The gaps must be taken before cover adds this range, or it would find itself covered. After
    // 0..10 -> 100, a range 5..20 -> 500 keeps only 11..20, which starts at CID 506.
    for_each_gap(covered, r.low, r.high, [&](uint64_t low, uint64_t high) {
      cids_.push_back({static_cast<uint32_t>(low), static_cast<uint32_t>(high),
                       static_cast<uint32_t>(r.first_cid + (low - r.low))});
    });
    cover(covered, r.low, r.high);
  }
  std::sort(cids_.begin(), cids_.end(),
            [](const Segment& a, const Segment& b) { return a.low < b.low; });
}

bool CodeLookup::covers(uint32_t byte_count, uint32_t code) const {
  return byte_count >= 1 && byte_count <= 4 && find(spaces_[byte_count], code) != nullptr;
}

std::optional<uint32_t> CodeLookup::cid(uint32_t code) const {
  const Segment* s = find(cids_, code);
  if (s == nullptr) return std::nullopt;
  return s->cid_of_low + (code - s->low);
}

}  // namespace pdfglean
