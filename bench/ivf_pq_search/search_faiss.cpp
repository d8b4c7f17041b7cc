// FAISS's side of the search benchmark: IndexIVFPQ over a flat L2 quantiser, trained on 256
// vectors per list (its product quantiser samples 65,536 of them), all rows added; and the exact
// neighbours by FAISS's brute-force kernel.

#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFPQ.h>
#include <faiss/IndexRefine.h>
#include <faiss/utils/distances.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_util.hpp"
#include "bench/ivf_pq_search/search.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace bench::ivf_pq_search {

using bench::ivfpq::kDim;

struct Faiss::State {
  faiss::IndexFlatL2 quantizer{kDim};
  std::unique_ptr<faiss::IndexIVFPQ> index;
  std::unique_ptr<faiss::IndexRefineFlat> refine;
  std::size_t queries = 0;
};

Faiss::Faiss(const Setup& setup, const std::vector<float>& data)
    : state_(std::make_unique<State>()) {
  omp_set_num_threads(static_cast<int>(vrell_core::utils::runtime::processor_count()));
  state_->queries = setup.queries;
  state_->index = std::make_unique<faiss::IndexIVFPQ>(&state_->quantizer, kDim, setup.partitions,
                                                      bench::ivfpq::kSubVectors, 8);
  state_->index->cp.niter = static_cast<int>(setup.iterations);
  state_->index->verbose = false;
  const std::size_t train_rows = std::min(setup.rows, setup.partitions * 256);
  // Debian's FAISS calls a pthreads OpenBLAS whose threads compete with its OpenMP workers; the
  // build is not timed here, so it runs with one BLAS thread.
  bench::ivfpq::set_blas_threads(1);
  const auto start = Clock::now();
  state_->index->train(static_cast<faiss::Index::idx_t>(train_rows), data.data());
  state_->index->add(static_cast<faiss::Index::idx_t>(setup.rows), data.data());
  std::printf("  FAISS: IndexIVFPQ trained on %zu rows and filled in %.1f s\n", train_rows,
              seconds_since(start));
  // The refining index copies the rows the IVF_PQ index already holds.
  state_->refine = std::make_unique<faiss::IndexRefineFlat>(state_->index.get(), data.data());
}

Faiss::~Faiss() = default;

double Faiss::search(const std::vector<float>& queries, std::size_t nprobes,
                     std::optional<std::uint32_t> refine_factor, Found& found) const {
  found.ids.assign(state_->queries * kTopK, -1);
  found.distances.assign(state_->queries * kTopK, 0.0f);
  state_->index->nprobe = nprobes;
  faiss::Index* index = state_->index.get();
  if (refine_factor) {
    state_->refine->k_factor = static_cast<float>(*refine_factor);
    index = state_->refine.get();
  }
  const auto start = Clock::now();
  for (std::size_t q = 0; q < state_->queries; ++q) {
    index->search(1, queries.data() + q * kDim, kTopK, found.distances.data() + q * kTopK,
                  found.ids.data() + q * kTopK);
  }
  return seconds_since(start);
}

std::vector<std::int64_t> exact_neighbours(const std::vector<float>& data, std::size_t rows,
                                           const std::vector<float>& queries) {
  const std::size_t n = queries.size() / kDim;
  std::vector<float> distances(n * kTopK);
  std::vector<std::int64_t> labels(n * kTopK);
  faiss::knn_L2sqr(queries.data(), data.data(), kDim, n, rows, kTopK, distances.data(),
                   labels.data());
  return labels;
}

}  // namespace bench::ivf_pq_search
