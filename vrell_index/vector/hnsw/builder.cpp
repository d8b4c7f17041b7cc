// Building an HNSW graph: level draws, insertion of every node and the stored levels.
#include "vrell_index/vector/hnsw/builder.hpp"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "platform/log/log.hpp"
#include "vrell_index/vector/graph/search.hpp"
#include "vrell_index/vector/hnsw/select.hpp"

namespace vrell_index::vector::hnsw::builder {

using platform::log::Level;
using vrell_core::Error;
using vrell_core::Result;

namespace {

constexpr std::string_view kTarget = "vrell_index::vector::hnsw::builder";

// ceil(value) as an unsigned 16-bit value: negative and NaN give 0, large values 65535.
std::uint16_t saturating_u16(float value) {
  // Both range tests come before the cast because converting a float outside the target's range is
  // undefined. 2.3 gives 3, and -0.5 rounds up to zero and gives 0.
  const float c = std::ceil(value);
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here.
  if (!(c > 0.0F)) return 0;
  if (c >= 65535.0F) return 65535;
  return static_cast<std::uint16_t>(c);
}

}  // namespace

// With n = 5000 and base 10, a = ceil(3.70) = 4. r = 0.5 gives b = ceil(3.40) = 4 and level 0; r =
// 0.05 gives b = ceil(2.40) = 3 and level 1. r = 0 makes the logarithm minus infinity, so b = 0
// and the level is a itself, before the cap.
std::uint16_t level_for(float r, std::size_t n, float log_base, std::uint16_t max_level) {
  const float ln_base = logf(log_base);
  const auto nf = static_cast<float>(n);
  const std::uint16_t a = saturating_u16(logf(nf) / ln_base);
  const std::uint16_t b = saturating_u16(logf(r * nf) / ln_base);
  return std::min(static_cast<std::uint16_t>(a - b), max_level);
}

std::uint16_t draw_level(std::uint32_t x, std::size_t n, float log_base, std::uint16_t max_level) {
  // The 24 bits that remain fit a float's significand exactly, so r is never rounded up to 1. x =
  // 0x80000000 gives 0.5, and any x below 256 gives 0.
  const float r = static_cast<float>(x >> 8) * 0x1p-24F;
  return level_for(r, n, log_base, max_level);
}

Result<void> check_params(const HnswBuildParams& params) {
  // insert() computes levels_.size() - 1, which would wrap around if there were no level.
  if (params.max_level == 0) {
    return std::unexpected(Error::invalid_input("max_level must be at least 1"));
  }
  // The level draw divides by ln(log_base); NaN fails this test too.
  if (!(params.log_base > 1.0F)) {
    return std::unexpected(Error::invalid_input("log_base must be greater than 1"));
  }
  return {};
}

std::uint32_t thread_random_bits() {
  // Each thread seeds its own generator on its first call, so draws need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

HNSWBuilder::HNSWBuilder(HnswBuildParams params,
                         std::shared_ptr<const graph::memory::InMemoryVectorStorage> vectors,
                         RandomBits random)
    : params_(params),
      vectors_(std::move(vectors)),
      random_(random ? std::move(random) : RandomBits(thread_random_bits)) {}

Result<HNSW> HNSWBuilder::build() { return build_with(vectors_); }

// All distances during construction come from vectors_; `storage` is only attached to the finished
// levels.
Result<HNSW> HNSWBuilder::build_with(std::shared_ptr<const graph::storage::VectorStorage> storage) {
  VRELL_TRY(check_params(params_));
  platform::log::emit(Level::kInfo, kTarget,
                      fmt::format("Building HNSW graph: metric_type={}, max_levels={}, m_max={}, "
                                  "ef_construction={}",
                                  vrell_linalg::distance::to_string(vectors_->metric_type()),
                                  params_.max_level, params_.m_max, params_.ef_construction));
  for (std::uint16_t l = 0; l < params_.max_level; ++l) {
    levels_.emplace_back(vectors_);
    // Node 0 goes on each level before any insertion, so entry_point_ is a valid start wherever a
    // search begins. The loop below therefore starts at node 1.
    levels_.back().insert(0);
  }
  const std::size_t n = vectors_->len();
  for (std::size_t node = 1; node < n; ++node) {
    VRELL_TRY(insert(static_cast<std::uint32_t>(node)));
  }
  // The level is tested first so that the statistics are not gathered when nobody will read them.
  if (platform::log::enabled(Level::kInfo, kTarget)) {
    for (std::size_t l = 0; l < levels_.size(); ++l) {
      platform::log::emit(Level::kInfo, kTarget,
                          fmt::format("HNSW level {}: {}", l, levels_[l].stats().debug_text(true)));
    }
  }
  std::vector<HnswLevel> stored;
  stored.reserve(levels_.size());
  for (const auto& level : levels_) {
    // The pointer is copied, not moved, because each stored level shares the same storage.
    VRELL_ASSIGN_OR_RETURN(auto copy, HnswLevel::from_builder(level, storage));
    stored.push_back(std::move(copy));
  }
  return HNSW(std::move(stored), entry_point_, vectors_->metric_type());
}

Result<void> HNSWBuilder::insert(std::uint32_t node) {
  const std::size_t count = levels_.size();
  const std::size_t drawn =
      draw_level(random_(), vectors_->len(), params_.log_base, params_.max_level);
  // A draw can equal max_level, one past the last index: with max_level 7 the levels are 0 to 6,
  // so a draw of 7 becomes 6.
  const std::size_t top = std::min(drawn, count - 1);
  const std::span<const float> q = vectors_->row(node);
  std::uint32_t ep = entry_point_;
  // Above the node's own levels only one closest node is carried down. The loop does not run when
  // the node reaches the highest level.
  for (std::size_t l = count - 1; l > top; --l) {
    VRELL_ASSIGN_OR_RETURN(const auto found, graph::greedy_search(levels_[l], ep, q));
    ep = found.id;
  }
  std::vector<std::uint32_t> entries{ep};
  // The decrement sits in the test so that the unsigned index can visit 0 and then stop: top = 2
  // visits 2, 1, 0.
  for (std::size_t l = top + 1; l-- > 0;) {
    auto& level = levels_[l];
    // The node joins the level before it is connected; it has no edges yet.
    level.insert(node);
    VRELL_ASSIGN_OR_RETURN(const auto candidates,
                           graph::beam_search(level, entries, q, params_.ef_construction));
    std::vector<graph::Candidate> chosen;
    if (params_.use_select_heuristic) {
      VRELL_ASSIGN_OR_RETURN(chosen, select_neighbors_heuristic(level, q, candidates, params_.m,
                                                                params_.extend_candidates));
    } else {
      chosen = select_neighbors(candidates, params_.m);
    }
    // All edges of the new node are made before any list is cut. The distances to q found by the
    // search are reused as edge lengths.
    for (const auto& c : chosen) {
      VRELL_TRY(level.connect(node, c.id, c.dist.value));
    }
    for (const auto& c : chosen) {
      VRELL_TRY(level.prune(c.id, params_.m_max));
    }
    VRELL_TRY(level.prune(node, params_.m_max));
    // The next level down starts from every candidate, not just the chosen ones. They all exist
    // there, because a node is inserted on each level from its highest down to 0.
    entries.clear();
    for (const auto& c : candidates) entries.push_back(c.id);
  }
  return {};
}

}  // namespace vrell_index::vector::hnsw::builder
