#pragma once
// The two sides of the IVF_PQ search benchmark over the same rows and queries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/traits.hpp"

namespace bench::ivf_pq_search {

inline constexpr std::size_t kTopK = 10;

struct Setup {
  std::size_t rows = 0;
  std::size_t queries = 0;
  std::size_t partitions = 0;
  std::size_t iterations = 50;
  std::string dir;  ///< where the dataset is written
};

/// Our side: the dataset written in fragments, its IVF_PQ index built and committed.
class Ours {
 public:
  /// Writes, builds and commits; prints the times.
  Ours(const Setup& setup, const std::vector<float>& data);

  /// The row numbers of the k nearest of each query (k per query), through IVFIndex::search,
  /// and the seconds the searches took, one query at a time.
  double bare_search(const std::vector<float>& queries, std::size_t nprobes,
                     std::vector<std::int64_t>& found) const;
  /// The same through Scanner::nearest (the plan through the index, the vectors fetched).
  double scanner_search(const std::vector<float>& queries, std::size_t nprobes,
                        std::vector<std::int64_t>& found) const;

 private:
  std::int64_t row_number(std::uint64_t row_id) const;

  Setup setup_;
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  vrell::index::vector::traits::VectorIndexPtr index_;
  std::vector<std::int64_t> fragment_first_row_;  // by fragment id
};

/// FAISS's side: IndexIVFPQ with the same nlist, M, nbits and iterations.
class Faiss {
 public:
  Faiss(const Setup& setup, const std::vector<float>& data);
  ~Faiss();
  double search(const std::vector<float>& queries, std::size_t nprobes,
                std::vector<std::int64_t>& found) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The exact k nearest row numbers of every query (FAISS's brute-force L2 kernel).
std::vector<std::int64_t> exact_neighbours(const std::vector<float>& data, std::size_t rows,
                                           const std::vector<float>& queries);

}  // namespace bench::ivf_pq_search
