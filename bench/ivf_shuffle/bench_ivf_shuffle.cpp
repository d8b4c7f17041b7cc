// The IVF shuffler and a search over its partitions beside FAISS 1.7.3's IndexIVFPQ (residuals),
// 1,000 centroids, m = 24, 8 bits. FAISS trains once; its coarse centroids and PQ codebook are
// loaded into our model, so both sides hold the same centroids and codebook.
// - shuffle_dataset (assign, residual, encode, sort through disk, every stream read back into
//   per-partition row ids and codes) against IndexIVFPQ::add, both on all logical processors.
//   Goal: ours at most 2x FAISS's time. The partition and codes of every row are compared.
// - recall@10 against exact L2 at nprobe 20: a bench-side ADC loop over the shuffled partitions
//   (find_partitions, the residual query, compute_distances, top 10) against
//   IndexIVFPQ::search. Goal: within 0.02 of FAISS's recall.
// Usage: bench_ivf_shuffle [rows (1000000)] [repetitions (1)]
#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFPQ.h>
#include <faiss/utils/distances.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <queue>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_core/utils/stream.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"

namespace {

using namespace bench;
using namespace bench::ivfpq;
namespace runtime = vrell_core::utils::runtime;
namespace ivf = vrell_index::vector::ivf;
using vrell_index::vector::pq::ProductQuantizerImpl;
using vrell_linalg::distance::DistanceType;

constexpr std::size_t kCentroids = 1000;
// Training reads this many rows from the front of the data, so main refuses a smaller row count.
constexpr std::size_t kTrainRows = 65536;
constexpr std::size_t kBatchRows = 8192;
constexpr std::size_t kGroupBatches = 16;
constexpr std::size_t kQueries = 100;
constexpr std::size_t kTopK = 10;
constexpr std::size_t kProbes = 20;

// Rows by partition: row ids and their codes, kSubVectors bytes a row.
struct Partitions {
  // A count does not convert implicitly to an inner vector, so the braces pick the size
  // constructor and give 1,000 empty lists. Entry i of ids[p] belongs to bytes i * 24 up to (i +
  // 1) * 24 of codes[p]; append to both together or the pairing breaks.
  std::vector<std::vector<std::uint64_t>> ids{kCentroids};
  std::vector<std::vector<std::uint8_t>> codes{kCentroids};
};

// The Arrow arrays handed to pq and ivf borrow centroids and codebook, so keep both vectors alive
// and unresized while the models are in use. Moving a Model keeps their heap storage in place; a
// copy would hold models that still point at the first one's vectors.
struct Model {
  std::vector<float> centroids;
  std::vector<float> codebook;
  ivf::IvfPtr ivf;
  vrell_index::vector::pq::ProductQuantizerPtr pq;
};

// Call after index.train: only then does the quantizer hold the 1,000 coarse centroids that are
// read here, and index.pq its codebook.
Model our_model(faiss::IndexIVFPQ& index, faiss::IndexFlatL2& quantizer) {
  Model m;
  m.centroids.assign(quantizer.get_xb(), quantizer.get_xb() + kCentroids * kDim);
  // 24 sub-vectors of 16 floats with 256 entries each make 98,304 floats.
  m.codebook = index.pq.centroids;
  const auto codebook = std::make_shared<arrow::FloatArray>(
      static_cast<std::int64_t>(m.codebook.size()), arrow::Buffer::Wrap(m.codebook));
  // The quantizer comes first because the IVF model is built around it. search_ours scores with
  // this same object, so codes and distance tables share one codebook.
  m.pq = must(ProductQuantizerImpl<arrow::FloatType>::try_new(kSubVectors, 8, kDim, codebook,
                                                              DistanceType::L2));
  const auto centroids = std::make_shared<arrow::FloatArray>(
      static_cast<std::int64_t>(m.centroids.size()), arrow::Buffer::Wrap(m.centroids));
  m.ivf = must(ivf::new_ivf_with_pq(centroids, kDim, DistanceType::L2, "vec", m.pq));
  return m;
}

// The input batches: "vec" and "_rowid", kBatchRows rows each, borrowing `data` and `row_ids`.
std::vector<vrell_core::Result<ivf::shuffler::BatchPtr>> input_batches(
    const std::vector<float>& data, const std::vector<std::uint64_t>& row_ids, std::size_t rows) {
  std::vector<vrell_core::Result<ivf::shuffler::BatchPtr>> out;
  for (std::size_t first = 0; first < rows; first += kBatchRows) {
    // The last batch takes what is left: 1,000,000 rows give 122 full batches and one of 576.
    const std::size_t n = std::min(kBatchRows, rows - first);
    const auto vectors = as_list(data, first, n);
    const auto ids = std::make_shared<arrow::UInt64Array>(
        static_cast<std::int64_t>(n), arrow::Buffer::Wrap(row_ids.data() + first, n));
    const auto schema = arrow::schema(
        {arrow::field("vec", vectors->type()), arrow::field("_rowid", arrow::uint64(), false)});
    out.emplace_back(
        arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(n), {vectors, ids}));
  }
  return out;
}

// Appends to what out already holds, so it can be called batch after batch. The casts are
// unchecked: the three columns must be present with exactly these types.
void read_back(arrow::RecordBatch& batch, Partitions& out) {
  const auto& ids = static_cast<const arrow::UInt64Array&>(*batch.GetColumnByName("_rowid"));
  const auto& parts =
      static_cast<const arrow::UInt32Array&>(*batch.GetColumnByName("__ivf_part_id"));
  const auto& lists =
      static_cast<const arrow::FixedSizeListArray&>(*batch.GetColumnByName("__pq_code"));
  // values() ignores a slice of the list array, while raw_values() already counts the child's own
  // offset. Hence only the list offset is added below: row 2 of a slice that starts at row 5
  // begins at byte 7 * 24 = 168.
  const auto* bytes = static_cast<const arrow::UInt8Array&>(*lists.values()).raw_values();
  for (std::int64_t r = 0; r < batch.num_rows(); ++r) {
    const auto p = parts.Value(r);
    out.ids[p].push_back(ids.Value(r));
    const auto* code = bytes + (lists.offset() + r) * kSubVectors;
    out.codes[p].insert(out.codes[p].end(), code, code + kSubVectors);
  }
}

// Building the input batches and reading every stream back both happen in here, so the caller's
// timer covers them as well as the shuffle. data and row_ids are borrowed by the batches and must
// stay unchanged until it returns.
Partitions shuffle_ours(const Model& model, const std::vector<float>& data, std::size_t rows,
                        const std::vector<std::uint64_t>& row_ids) {
  auto stream = vrell_core::utils::stream::from_vector(input_batches(data, row_ids, rows));
  auto streams =
      must(ivf::shuffler::shuffle_dataset(*stream, "vec", model.ivf, nullptr, kCentroids,
                                          kGroupBatches, runtime::processor_count(), std::nullopt));
  Partitions out;
  // Streams are drained one after another on this thread, so the appends to out need no lock. An
  // empty item ends a stream; a failed one goes to must.
  for (auto& s : streams) {
    while (auto item = s->next()) read_back(*must(std::move(*item)), out);
  }
  return out;
}

// Rows whose partition agrees and, of those, whose codes agree.
void compare(const Partitions& ours, const faiss::IndexIVFPQ& index, std::size_t rows) {
  // UINT32_MAX marks a row that FAISS does not hold. It equals no partition number below 1,000, so
  // such a row counts as a different partition.
  std::vector<std::uint32_t> part(rows, UINT32_MAX);
  std::vector<std::uint8_t> codes(rows * kSubVectors);
  for (std::size_t p = 0; p < kCentroids; ++p) {
    const std::size_t n = index.invlists->list_size(p);
    const auto* ids = index.invlists->get_ids(p);
    const auto* c = index.invlists->get_codes(p);
    for (std::size_t i = 0; i < n; ++i) {
      // FAISS numbers added vectors from 0 in input order, the same numbering as our row ids, so
      // an id serves directly as the row index.
      part[ids[i]] = static_cast<std::uint32_t>(p);
      std::copy_n(c + i * kSubVectors, kSubVectors, codes.begin() + ids[i] * kSubVectors);
    }
  }
  std::size_t total = 0, same_part = 0, same_code = 0;
  for (std::size_t p = 0; p < kCentroids; ++p) {
    for (std::size_t i = 0; i < ours.ids[p].size(); ++i) {
      const auto id = ours.ids[p][i];
      ++total;
      // Codes are compared only within the same partition: they encode residuals, and a residual
      // from another centroid is a different vector.
      if (part[id] != p) continue;
      ++same_part;
      same_code += std::equal(ours.codes[p].begin() + i * kSubVectors,
                              ours.codes[p].begin() + (i + 1) * kSubVectors,
                              codes.begin() + id * kSubVectors);
    }
  }
  // Both shares are taken of all rows. With 1,000 rows, 990 in the same partition and 980 of those
  // with equal codes, it prints 99% and 98%.
  std::printf(
      "      rows read back %zu of %zu; same partition as FAISS %.4f%%, same codes %.4f%%\n", total,
      rows, 100.0 * double(same_part) / double(rows), 100.0 * double(same_code) / double(rows));
}

// Leaves two results behind for run_recall: the partitions of the last repetition in ours, and
// index filled by the last add.
void run_shuffle(const Model& model, faiss::IndexIVFPQ& index, const std::vector<float>& data,
                 std::size_t rows, int repetitions, Partitions& ours) {
  std::printf("shuffle_dataset of %zu rows (%zu-row batches, groups of %zu) beside add\n", rows,
              kBatchRows, kGroupBatches);
  std::vector<std::uint64_t> row_ids(rows);
  std::iota(row_ids.begin(), row_ids.end(), 0);
  // The ratio is FAISS's time over ours, so the goal of at most twice its time reads as 0.5: ours
  // 20 s and FAISS 10 s just meet it.
  Report report("shuffle (ours through disk) against add", 0.5);
  for (int rep = 0; rep < repetitions; ++rep) {
    auto start = Clock::now();
    ours = shuffle_ours(model, data, rows, row_ids);
    const double ours_seconds = seconds_since(start);
    // Debian's FAISS calls a pthreads OpenBLAS whose threads compete with its OpenMP workers:
    // add is timed with all BLAS threads and with one, and compared at the faster.
    double faiss_seconds = 0;
    for (const int blas : {static_cast<int>(runtime::processor_count()), 1}) {
      set_blas_threads(blas);
      // Drops the stored vectors but keeps the training. Without it a second add would continue
      // the ids at rows, past the end of the arrays in compare. It runs before the timer starts,
      // so clearing is not measured.
      index.reset();
      start = Clock::now();
      index.add(static_cast<faiss::Index::idx_t>(rows), data.data());
      const double seconds = seconds_since(start);
      std::printf("      FAISS add with %d BLAS thread(s): %.3f s\n", blas, seconds);
      faiss_seconds = blas == 1 ? std::min(faiss_seconds, seconds) : seconds;
    }
    // Puts the BLAS thread count back, since the loop ends with one thread and the recall section
    // runs later.
    set_blas_threads(static_cast<int>(runtime::processor_count()));
    report.add(ours_seconds, faiss_seconds);
    compare(ours, index, rows);
  }
  report.print();
}

using Hit = std::pair<float, std::int64_t>;

// Top kTopK of one query by the ADC loop over the shuffled partitions, nearest first.
std::vector<std::int64_t> search_ours(const Model& model, const Partitions& parts,
                                      const std::vector<float>& data, std::size_t row) {
  const auto query = std::make_shared<arrow::FloatArray>(
      kDim, arrow::Buffer::Wrap(data.data() + row * kDim, kDim));
  // The same row in a second shape: find_partitions takes a flat array, compute_residual a list
  // array with one row.
  const auto query_list = as_list(data, row, 1);
  const auto probes = must(model.ivf->find_partitions(*query, kProbes));
  std::priority_queue<Hit> top;  // largest distance on top
  for (std::int64_t i = 0; i < probes->length(); ++i) {
    // A named local, because the one-element array below borrows its address.
    std::uint32_t p = probes->Value(i);
    if (parts.ids[p].empty()) continue;
    const arrow::UInt32Array part(1, arrow::Buffer::Wrap(&p, 1));
    // Stored codes describe offsets from their own partition's centroid, so the query needs a new
    // residual for each probed partition. One shared residual would make distances from different
    // partitions incomparable.
    const auto residual = must(model.ivf->compute_residual(*query_list, &part));
    const arrow::UInt8Array codes(static_cast<std::int64_t>(parts.codes[p].size()),
                                  arrow::Buffer::Wrap(parts.codes[p]));
    const auto distances = must(model.pq->compute_distances(*residual->values(), codes));
    for (std::int64_t j = 0; j < distances->length(); ++j) {
      // Distance j belongs to ids[p][j] because read_back appended ids and codes in step.
      const Hit hit{distances->Value(j), static_cast<std::int64_t>(parts.ids[p][j])};
      // The heap fills to ten, then a hit must beat the worst one kept. Pairs compare by distance
      // and then by id: against a worst of (0.50, 7), (0.50, 3) gets in and (0.50, 9) does not.
      if (top.size() < kTopK) {
        top.push(hit);
      } else if (hit < top.top()) {
        top.pop();
        top.push(hit);
      }
    }
  }
  // Row ids start at 0, so -1 in an unfilled slot cannot match a true neighbour and counts as a
  // miss.
  std::vector<std::int64_t> out(kTopK, -1);
  // Hits pop farthest first, so the output is filled from the back. With three hits, slots 2, 1
  // and 0 are written in that order and the other seven stay -1.
  for (std::size_t i = top.size(); i-- > 0; top.pop()) out[i] = top.top().second;
  return out;
}

// Needs run_shuffle to have filled both parts and index from the same rows.
void run_recall(const Model& model, faiss::IndexIVFPQ& index, const Partitions& parts,
                const std::vector<float>& data, std::size_t rows) {
  std::printf("recall@10 of %zu held-out queries at nprobe %zu\n", kQueries, kProbes);
  // Queries lie directly behind the indexed rows in data, which must therefore hold rows +
  // kQueries vectors. They were never added to either side.
  const float* queries = data.data() + rows * kDim;
  std::vector<float> exact_distances(kQueries * kTopK);
  std::vector<std::int64_t> exact(kQueries * kTopK);
  faiss::knn_L2sqr(queries, data.data(), kDim, kQueries, rows, kTopK, exact_distances.data(),
                   exact.data());
  std::vector<std::int64_t> ours;
  auto start = Clock::now();
  for (std::size_t q = 0; q < kQueries; ++q) {
    const auto top = search_ours(model, parts, data, rows + q);
    ours.insert(ours.end(), top.begin(), top.end());
  }
  const double ours_seconds = seconds_since(start);
  std::vector<float> distances(kQueries * kTopK);
  std::vector<faiss::Index::idx_t> theirs(kQueries * kTopK);
  index.nprobe = kProbes;
  start = Clock::now();
  // All 100 queries go in as one call, while our loop takes them one by one, so the two search
  // times are not measured on equal terms; only recall has a goal.
  index.search(kQueries, queries, kTopK, distances.data(), theirs.data());
  const double faiss_seconds = seconds_since(start);
  // recall takes std::int64_t ids, hence the copy from FAISS's own id type.
  const std::vector<std::int64_t> faiss_ids(theirs.begin(), theirs.end());
  const double ours_recall = recall(ours, exact, kTopK);
  const double faiss_recall = recall(faiss_ids, exact, kTopK);
  std::printf("    search time: ours %.3f s (one thread), FAISS %.3f s\n", ours_seconds,
              faiss_seconds);
  std::printf("  recall@10: ours %.4f, FAISS %.4f, difference %.4f (goal <= 0.02: %s)\n",
              ours_recall, faiss_recall, std::abs(ours_recall - faiss_recall),
              std::abs(ours_recall - faiss_recall) <= 0.02 ? "met" : "NOT met");
  // Here FAISS's result stands in for the truth: the figure is the share of its ids that our
  // search also returned.
  std::printf("  top-10 ids shared by both: %.2f%%\n", 100.0 * recall(ours, faiss_ids, kTopK));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any other work, since it may replace the process and start main again.
  restart_with_passive_omp(argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 1;
  // Text that is not a number parses to 0 and ends up here too.
  if (rows < kTrainRows || repetitions < 1) {
    std::fprintf(stderr, "usage: bench_ivf_shuffle [rows >= 65536] [repetitions >= 1]\n");
    return 2;
  }
  const int threads = static_cast<int>(runtime::processor_count());
  omp_set_num_threads(threads);
  std::printf("%zu clustered %d-d vectors, %d threads on both sides, OMP_WAIT_POLICY=%s\n", rows,
              kDim, threads, std::getenv("OMP_WAIT_POLICY"));
  auto start = Clock::now();
  const auto data = clustered_vectors(rows + kQueries, 42);  // the rows, then the queries
  std::printf("  generated in %.1f s\n", seconds_since(start));
  faiss::IndexFlatL2 quantizer(kDim);
  // The index keeps a plain pointer to quantizer, which is declared first so that it is destroyed
  // last.
  faiss::IndexIVFPQ index(&quantizer, kDim, kCentroids, kSubVectors, 8);
  // Limits the coarse clustering only; the product quantizer has its own clustering settings.
  index.cp.niter = 10;
  start = Clock::now();
  index.train(kTrainRows, data.data());
  std::printf(
      "  FAISS trained on %zu rows in %.1f s; its centroids and codebook loaded into ours\n",
      kTrainRows, seconds_since(start));
  const auto model = our_model(index, quantizer);
  Partitions parts;
  // Has to run before run_recall, which searches what it leaves in parts and index.
  run_shuffle(model, index, data, rows, repetitions, parts);
  run_recall(model, index, parts, data, rows);
  return 0;
}
