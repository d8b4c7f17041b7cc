#pragma once
// Data and reporting shared by the IVF/PQ model benchmarks.

#include <arrow/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench::ivfpq {

/// FAISS's OpenMP workers sleep rather than spin while they wait (OMP_WAIT_POLICY=PASSIVE), as
/// ours do: unless the caller set the policy, starts the program again with it set (the OpenMP
/// runtime reads it when it loads). Call first in main.
void restart_with_passive_omp(char** argv);

inline constexpr int kDim = 384;
inline constexpr std::size_t kSubVectors = 24;

/// OpenBLAS's thread count, when the BLAS behind FAISS is OpenBLAS (else nothing).
void set_blas_threads(int threads);

/// `rows` clustered vectors of kDim floats (Gaussian groups around 1024 centres drawn with
/// `seed`; the rows themselves from a generator per block of rows), row after row.
std::vector<float> clustered_vectors(std::size_t rows, std::uint32_t seed);

/// A fixed-size list of kDim over `values` (borrowed: the vector must outlive the array).
std::shared_ptr<arrow::FixedSizeListArray> as_list(const std::vector<float>& values,
                                                   std::size_t first_row, std::size_t rows);

/// The share of the `k` nearest of `exact` (k ids per query, query after query) that `found`
/// (laid out the same) holds.
double recall(const std::vector<std::int64_t>& found, const std::vector<std::int64_t>& exact,
              std::size_t k);

/// Per-repetition figures of one comparison and the range of their ratios.
class Report {
 public:
  /// `goal` is the smallest acceptable ratio (FAISS time / ours).
  Report(std::string what, double goal) : what_(std::move(what)), goal_(goal) {}
  void add(double ours_seconds, double faiss_seconds);
  /// Prints the range of the ratios and whether its best run meets the goal.
  void print() const;

 private:
  std::string what_;
  double goal_;
  std::vector<double> ratios_;
};

/// The benchmark sections. `data` holds `rows` vectors.
void run_training(const std::vector<float>& data, int repetitions);
void run_encoding_and_distances(const std::vector<float>& data, std::size_t rows, int repetitions);
void run_assignment(const std::vector<float>& data, std::size_t rows, int repetitions);

}  // namespace bench::ivfpq
