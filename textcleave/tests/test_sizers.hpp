#pragma once
// Sizers for the chunker's tests.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "textcleave/chunk_size.hpp"

namespace textcleave::testing {

// One unit per Unicode scalar value; the hook may rewrite the unit count of a text.
class CharSizer final : public chunk_size::ChunkSizer {
 public:
  CharSizer() = default;
  explicit CharSizer(std::function<std::size_t(std::string_view, std::size_t)> units)
      : units_(std::move(units)) {}

  Result<chunk_size::ChunkSize> chunk_size(std::string_view chunk, std::size_t capacity) const override {
    std::vector<std::pair<std::size_t, std::size_t>> units;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if ((static_cast<unsigned char>(chunk[i]) & 0xC0) != 0x80) units.push_back({i, i});
      units.back().second = i + 1;
    }
    if (units_) {
      const std::size_t n = units_(chunk, units.size());
      units.assign(n, {0, chunk.size()});
    }
    return chunk_size::ChunkSize::from_offsets(units, capacity);
  }

 private:
  std::function<std::size_t(std::string_view, std::size_t)> units_;
};

}  // namespace textcleave::testing
