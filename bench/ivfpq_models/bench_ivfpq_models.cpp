// The IVF and product-quantiser models beside FAISS 1.7.3 on the same data and thread count (all
// logical processors on both sides), each comparison repeated because the machine is shared:
// - quantiser training (65,536 rows, m = 24, 8 bits, 25 iterations) against
//   faiss::ProductQuantizer::train, with the reconstruction error of both codebooks;
// - encoding all rows in 8,192-row batches in parallel against ProductQuantizer::compute_codes;
// - compute_distances of one query over every code plus its top 10, against IndexPQ's exhaustive
//   search, with recall@10 against the exact L2 neighbours;
// - partition assignment to 1,000 centroids against IndexFlatL2::assign, ids compared.
// FAISS's OpenMP workers sleep rather than spin while they wait (OMP_WAIT_POLICY=PASSIVE, set
// before the runtime starts unless the caller set it), as ours do: on a shared machine spinning
// workers only take time from whoever else runs.
// Usage: bench_ivfpq_models [rows (1000000)] [repetitions (3)] [sections: any of "t" training,
// "e" encoding and distances, "a" assignment (all)].
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell_core/utils/runtime.hpp"

int main(int argc, char** argv) {
  bench::ivfpq::restart_with_passive_omp(argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines appear as the runs go, also into a file
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string sections = argc > 3 ? argv[3] : "tea";
  if (rows < 70'000 || repetitions < 1) {
    std::fprintf(stderr, "usage: bench_ivfpq_models [rows >= 70000] [repetitions >= 1]\n");
    return 2;
  }
  std::printf(
      "%zu clustered %d-d vectors, %zu logical processors, %d repetitions, OMP_WAIT_POLICY=%s\n",
      rows, bench::ivfpq::kDim, vrell_core::utils::runtime::processor_count(), repetitions,
      std::getenv("OMP_WAIT_POLICY"));
  const auto start = bench::Clock::now();
  // The rows, then 100 held-out queries of the same distribution.
  const auto data = bench::ivfpq::clustered_vectors(rows + 100, 42);
  std::printf("  generated in %.1f s\n", bench::seconds_since(start));
  if (sections.contains('t')) bench::ivfpq::run_training(data, repetitions);
  if (sections.contains('e')) bench::ivfpq::run_encoding_and_distances(data, rows, repetitions);
  if (sections.contains('a')) bench::ivfpq::run_assignment(data, rows, repetitions);
  return 0;
}
