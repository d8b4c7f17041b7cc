#pragma once
// The two sides of the IVF_PQ search benchmark over the same rows and queries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/traits.hpp"

namespace bench::ivf_pq_search {

inline constexpr std::size_t kTopK = 10;
inline constexpr std::uint32_t kRefineFactor = 10;

/// What a pass found: k row numbers and k distances per query, query after query.
struct Found {
  std::vector<std::int64_t> ids;
  std::vector<float> distances;
};

struct Setup {
  std::size_t rows = 0;
  std::size_t queries = 0;
  std::size_t partitions = 0;
  std::size_t iterations = 50;
  std::string dir;  ///< where the dataset is written
  /// The dataset and index stay in `dir` after the run, and a later run with the same rows
  /// searches them instead of building its own (the build is not deterministic).
  bool keep = false;
};

/// Our side: the dataset written in fragments, its IVF_PQ index built and committed.
class Ours {
 public:
  /// Writes, builds and commits; prints the times.
  Ours(const Setup& setup, const std::vector<float>& data);

  /// The row numbers of the k nearest of each query (k per query), through IVFIndex::search,
  /// and the seconds the searches took, one query at a time.
  double bare_search(const std::vector<float>& queries, std::size_t nprobes, Found& found) const;
  /// One search probing every partition, which loads them all into the session's cache.
  void warm_up(const std::vector<float>& queries) const;
  /// The same through Scanner::nearest (the plan through the index, the vectors fetched); with a
  /// refine factor the candidates are ranked again by their exact distances.
  double scanner_search(const std::vector<float>& queries, std::size_t nprobes,
                        std::optional<std::uint32_t> refine_factor, Found& found) const;

 private:
  std::int64_t row_number(std::uint64_t row_id) const;

  Setup setup_;
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  vrell::index::vector::traits::VectorIndexPtr index_;
  std::vector<std::int64_t> fragment_first_row_;  // by fragment id
};

/// FAISS's side: IndexIVFPQ with the same nlist, M, nbits and iterations, and an IndexRefineFlat
/// over it holding the rows for the exact re-ranking.
class Faiss {
 public:
  Faiss(const Setup& setup, const std::vector<float>& data);
  ~Faiss();
  /// Without a refine factor through IndexIVFPQ, with one through IndexRefineFlat.
  double search(const std::vector<float>& queries, std::size_t nprobes,
                std::optional<std::uint32_t> refine_factor, Found& found) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The exact k nearest row numbers of every query (FAISS's brute-force L2 kernel).
std::vector<std::int64_t> exact_neighbours(const std::vector<float>& data, std::size_t rows,
                                           const std::vector<float>& queries);

}  // namespace bench::ivf_pq_search
