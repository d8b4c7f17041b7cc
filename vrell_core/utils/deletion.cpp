/*
 * Holds a set of deleted row offsets in one of three forms: nothing, a hash set, or a compressed
 * bitmap. Queries visit whichever form is active, so callers need not know which it is. `extend`
 * is the method here that changes the form, moving from nothing to a set and on to a bitmap as the
 * number of offsets grows.
 */
#include "vrell_core/utils/deletion.hpp"

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vrell_core::utils::deletion {

namespace {

// Joins several lambdas into one callable so that `std::visit` picks the one for the active form.
// A form without a matching lambda fails to compile.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

Bitmap bitmap_of(std::span<const std::uint32_t> offsets) {
  Bitmap bitmap;
  bitmap.addMany(offsets.size(), offsets.data());
  return bitmap;
}

}  // namespace

std::uint64_t DeletionVector::len() const {
  return std::visit(Overload{[](const NoDeletions&) -> std::uint64_t { return 0; },
                             [](const OffsetSet& s) -> std::uint64_t { return s.size(); },
                             [](const Bitmap& b) -> std::uint64_t { return b.cardinality(); }},
                    value_);
}

bool DeletionVector::contains(std::uint32_t offset) const {
  return std::visit(Overload{[](const NoDeletions&) { return false; },
                             [&](const OffsetSet& s) { return s.contains(offset); },
                             [&](const Bitmap& b) { return b.contains(offset); }},
                    value_);
}

// The range is half-open: 3 to 6 asks about 3, 4 and 5. An empty or reversed range counts as
// contained, even when nothing is deleted.
bool DeletionVector::contains_range(std::uint32_t start, std::uint32_t end) const {
  if (start >= end) return true;
  return std::visit(Overload{[](const NoDeletions&) { return false; },
                             [&](const OffsetSet& s) {
                               if (s.empty()) return false;
                               for (std::uint32_t o = start; o < end; ++o) {
                                 // The first live offset settles the answer, so a long range is
                                 // walked in full only when the set holds all of it.
                                 if (!s.contains(o)) return false;
                               }
                               return true;
                             },
                             [&](const Bitmap& b) { return b.containsRange(start, end); }},
                    value_);
}

// Builds a mask with one bit per row id, set for rows that are still live. A null result means
// nothing is deleted and no filtering is needed, so callers must check for it.
std::shared_ptr<arrow::BooleanArray> DeletionVector::build_predicate(
    std::span<const std::uint64_t> row_ids) const {
  if (is_none()) return nullptr;
  const auto n = static_cast<std::int64_t>(row_ids.size());
  // Running out of memory here ends the process rather than passing deleted rows as live.
  auto bits = arrow::AllocateEmptyBitmap(n).ValueOrDie();
  std::uint8_t* out = bits->mutable_data();
  for (std::int64_t i = 0; i < n; ++i) {
    // Only the low 32 bits of a row id are compared, as they hold the offset: 4294967301, which is
    // 2^32 + 5, is looked up as 5. The bitmap starts zeroed, so deleted rows need no write.
    if (!contains(static_cast<std::uint32_t>(row_ids[static_cast<std::size_t>(i)]))) {
      arrow::bit_util::SetBit(out, i);
    }
  }
  return std::make_shared<arrow::BooleanArray>(n, std::shared_ptr<arrow::Buffer>(std::move(bits)),
                                               /*null_bitmap=*/nullptr, /*null_count=*/0);
}

// The bitmap yields ascending offsets, but the hash set yields them in no defined order. Sort the
// result where order matters.
std::vector<std::uint32_t> DeletionVector::offsets() const {
  std::vector<std::uint32_t> out;
  std::visit(Overload{[](const NoDeletions&) {},
                      [&](const OffsetSet& s) { out.assign(s.begin(), s.end()); },
                      [&](const Bitmap& b) {
                        out.resize(b.cardinality());
                        b.toUint32Array(out.data());
                      }},
             value_);
  return out;
}

Bitmap DeletionVector::to_bitmap() const {
  return std::visit(Overload{[](const NoDeletions&) { return Bitmap(); },
                             [](const OffsetSet& s) {
                               const std::vector<std::uint32_t> values(s.begin(), s.end());
                               return bitmap_of(values);
                             },
                             [](const Bitmap& b) { return b; }},
                    value_);
}

void DeletionVector::extend(std::span<const std::uint32_t> offsets) {
  // Takes the current form out so that it can be changed and moved back; each branch below must
  // store a value again.
  Variant current = std::exchange(value_, NoDeletions{});
  if (std::holds_alternative<NoDeletions>(current)) {
    if (offsets.empty()) {
      // An empty extension must not create an empty set, so the vector stays in its no-deletions
      // form.
      value_ = NoDeletions{};
    } else if (offsets.size() >= kBitmapThreshold) {
      value_ = bitmap_of(offsets);
    } else {
      OffsetSet set(offsets.size());
      set.insert(offsets.begin(), offsets.end());
      value_ = std::move(set);
    }
  } else if (auto* set = std::get_if<OffsetSet>(&current)) {
    set->insert(offsets.begin(), offsets.end());
    // Here distinct offsets are counted after the merge, so adding known ones again does not force
    // a bitmap. The change happens only above the threshold, not at it.
    if (set->size() > kBitmapThreshold) {
      const std::vector<std::uint32_t> values(set->begin(), set->end());
      value_ = bitmap_of(values);
    } else {
      value_ = std::move(*set);
    }
  } else {
    auto& bitmap = std::get<Bitmap>(current);
    bitmap.addMany(offsets.size(), offsets.data());
    value_ = std::move(bitmap);
  }
}

// The doubled braces are fmt escapes, so a set holding only 7 prints as `Set({7})`. The order for
// a set follows its hash table and may vary.
std::string DeletionVector::debug() const {
  return std::visit(
      Overload{
          [](const NoDeletions&) { return std::string("NoDeletions"); },
          [](const OffsetSet& s) { return fmt::format("Set({{{}}})", fmt::join(s, ", ")); },
          [&](const Bitmap&) { return fmt::format("Bitmap({{{}}})", fmt::join(offsets(), ", ")); }},
      value_);
}

}  // namespace vrell_core::utils::deletion
