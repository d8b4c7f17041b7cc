// Vector index builds end to end: a dataset of several fragments with deleted rows is indexed
// under each distance type and the file read back (message, partition region, every live row
// once, codes that decode close to the vectors they code); the refusals of the driver and of the
// build checks, which come before anything is written; given centroids and codebooks; the
// precomputed partition assignment; the build's progress lines.

#include <arrow/api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/prefilter.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/ivf/io/pq_partitions.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/vector/pq/builder.hpp"

namespace vrell::index::vector {
namespace {

namespace fs = std::filesystem;
namespace pb = vrell_index::pb;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::vector_build::clustered_values;
using testing::vector_build::float_lists;
using testing::vector_build::write_vectors;
using vrell_core::error::ErrorKind;

// 16 divides by the sub-vector counts used here: 4 gives parts 4 wide and 8 gives parts 2 wide. It
// does not divide by 3, which one refusal case depends on.
constexpr std::int32_t kDim = 16;
constexpr std::size_t kRows = 1500;
// Names the index's directory under `_indices`. Building, reading back and opening must all use
// the same value.
constexpr const char* kUuid = "0b7a4e9c-3d2f-4c1a-9e8b-5f6a7d8c9e0f";

/// What a finished index file holds.
struct BuiltIndex {
  pb::Index message;
  // Byte position at which reading the message started, and so the end of the partition region.
  std::uint64_t region_end = 0;
  ivf::Ivf model;
  // Sub-vectors per vector, taken from the file's PQ stage. It is also the number of code bytes
  // stored for each row.
  std::uint32_t m = 0;
  vrell_index::vector::pq::ProductQuantizerPtr pq;
  // Held in partition order, so the index here is the partition number used with `model.centroids`
  // and the stage's offsets and lengths.
  std::vector<vrell_index::ivf_pq_file::Partition> partitions;
  std::uint64_t file_size = 0;
};

// Gives each test its own temporary directory and dataset. A test builds an index into that
// dataset, then uses `read_back` to load the file and `live_vectors` to get the rows it should
// contain.
class VectorIndexBuild : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the set-up, and GoogleTest then skips the test body, so no test runs
  // on a dataset without its deletions.
  void SetUp() override {
    dataset_ =
        write_vectors(dir_.path().string(), float_lists(clustered_values(kRows, kDim), kDim), 400);
    // Rows 0..49 and 777 are deleted; fragments 0 to 3 hold 400, 400, 400 and 300 rows.
    ASSERT_OK(dataset_.delete_rows("id < 50 OR id = 777"));
  }

  fs::path index_dir() const { return dir_.path() / "_indices" / kUuid; }

  // Parses the file in dependency order: the message first, then the two stages, then the
  // partitions, whose sizes come from the IVF stage and whose code width comes from the PQ stage.
  // Checks are EXPECT because ASSERT needs a function returning void.
  BuiltIndex read_back() const {
    BuiltIndex out;
    auto path = dataset_.base.child("_indices").value().child(kUuid).value().child("index.idx");
    auto reader = dataset_.object_store->open(*path);
    EXPECT_TRUE(reader.has_value());
    auto proto = ivf::read_index_file(**reader);
    EXPECT_TRUE(proto.has_value()) << proto.error().to_string();
    out.message = proto->index;
    out.region_end = proto->position;
    out.file_size = fs::file_size(index_dir() / "index.idx");
    const auto* vector = out.message.vector_index();
    EXPECT_NE(vector, nullptr);
    // Fixes the stage order as IVF then PQ. `at` throws when a stage is missing and `std::get`
    // throws when it is of the other kind, so a wrong layout fails the test here.
    const auto& ivf_stage = std::get<pb::Ivf>(*vector->stages.at(0).stage);
    const auto& pq_stage = std::get<pb::Pq>(*vector->stages.at(1).stage);
    out.model = ivf::Ivf::from_proto(ivf_stage).value();
    out.m = pq_stage.num_sub_vectors;
    // The file stores the distance type as an integer. The quantizer is rebuilt with it, because
    // whether residuals are coded depends on the distance type.
    const auto metric = static_cast<vrell_linalg::distance::DistanceType>(vector->metric_type);
    out.pq = vrell_index::vector::pq::builder::from_proto(pq_stage, metric).value();
    for (std::size_t p = 0; p < ivf_stage.lengths.size(); ++p) {
      // `region_end` is passed along with the stage, `m` and the partition number because the
      // partition bytes stop where the message begins.
      auto partition =
          vrell_index::ivf_pq_file::read_partition(**reader, ivf_stage, out.m, p, out.region_end);
      EXPECT_TRUE(partition.has_value()) << partition.error().to_string();
      out.partitions.push_back(*partition);
    }
    return out;
  }

  /// Every live row's vector by row id.
  std::map<std::uint64_t, std::vector<float>> live_vectors() const {
    // Reads through the dataset's own scan, so deleted rows are left out and the result is
    // independent of the index being tested.
    auto scanner = dataset_.scan();
    const std::string columns[] = {"vec"};
    EXPECT_TRUE(scanner.project(columns).has_value());
    // Adds the row id after the projected column. The loop relies on that order: column 0 is
    // `vec`, column 1 the id.
    scanner.with_row_id();
    auto stream = scanner.try_into_stream().value();
    std::map<std::uint64_t, std::vector<float>> out;
    // Each item is an optional holding a result holding a shared pointer, hence the three
    // dereferences to reach the batch. An empty optional ends the scan.
    while (auto item = stream->next()) {
      const auto& batch = ***item;
      const auto& vec = static_cast<const arrow::FixedSizeListArray&>(*batch.column(0));
      const auto& ids = static_cast<const arrow::UInt64Array&>(*batch.column(1));
      const auto& values = static_cast<const arrow::FloatArray&>(*vec.values());
      for (std::int64_t r = 0; r < batch.num_rows(); ++r) {
        // `values()` on a fixed-size list returns the whole child array, ignoring where a sliced
        // list starts, so the list offset has to be added. With offset 100 and r = 2, the row
        // starts at float 102 * 16 = 1632.
        const float* v = values.raw_values() + (vec.offset() + r) * kDim;
        out[ids.Value(r)] = std::vector<float>(v, v + kDim);
      }
    }
    return out;
  }

  // Writing the dataset and deleting rows does not create `_indices`, so its absence shows that a
  // refused build left nothing behind.
  bool nothing_written() const { return !fs::exists(dir_.path() / "_indices"); }

  // Declared before `dataset_` so that it is destroyed after it. The directory then outlives the
  // dataset stored in it.
  platform::testing::TempDir dir_;
  vrell::dataset::Dataset dataset_;
};

// Returns a reference into `built`, which must outlive it.
const pb::Ivf& ivf_stage(const BuiltIndex& built) {
  return std::get<pb::Ivf>(*built.message.vector_index()->stages.at(0).stage);
}

/// The vector a row's codes stand for: the codebook entries, plus the centroid when residuals
/// were coded.
std::vector<float> decode(const BuiltIndex& built, std::size_t partition, std::int64_t row,
                          bool residual) {
  // The codebook's values are reachable only through the concrete float quantizer, so the
  // type-erased one is cast down first.
  const auto* impl =
      built.pq->as_any()
          .downcast<vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>>();
  const float* book = impl->codebook()->raw_values();
  // Width of one sub-vector: 16 / 4 = 4 floats when m is 4.
  const std::size_t w = kDim / built.m;
  const auto& codes = *built.partitions[partition].codes;
  const auto& bytes = static_cast<const arrow::UInt8Array&>(*codes.values());
  std::vector<float> out(kDim, 0.0f);
  for (std::size_t i = 0; i < built.m; ++i) {
    // A row's m code bytes lie side by side, one per sub-vector. As in `live_vectors`, the list
    // offset is added because `values()` ignores it.
    const std::uint8_t code = bytes.Value((codes.offset() + row) * built.m + i);
    // The codebook holds 256 entries of w floats for sub-vector 0, then 256 for sub-vector 1, and
    // so on. For w = 4, i = 1, code = 3 and d = 2 the source is (256 + 3) * 4 + 2 = 1038 and the
    // target is out[6].
    for (std::size_t d = 0; d < w; ++d) out[i * w + d] = book[(i * 256 + code) * w + d];
  }
  if (residual) {
    // A residual is the vector minus its partition's centroid, so adding the centroid back gives
    // the full vector. Centroids are stored flat, with partition p starting at p * 16.
    const auto& centroids = static_cast<const arrow::FloatArray&>(*built.model.centroids->values());
    for (std::size_t d = 0; d < kDim; ++d) out[d] += centroids.Value(partition * kDim + d);
  }
  return out;
}

// Scales to length 1, working on its own copy so the caller's vector is unchanged. The input must
// not be all zeros, as the division would then give NaN.
std::vector<float> normalised(std::vector<float> v) {
  float norm = 0;
  for (float x : v) norm += x * x;
  norm = std::sqrt(norm);
  for (float& x : v) x /= norm;
  return v;
}

// Loops over the length of `a`, so `b` must be at least as long.
float squared_distance(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

using vrell_linalg::distance::DistanceType;

// Each TEST_P on this fixture runs once per distance type, with a fresh dataset each time.
class EveryMetric : public VectorIndexBuild, public ::testing::WithParamInterface<DistanceType> {};

// Compares the file with the dataset in three steps: the message's fields, the byte layout of the
// partitions, then the rows themselves. Each row must be live, appear once and decode to something
// near its vector.
TEST_P(EveryMetric, WritesEveryLiveRowOnceWithCodesCloseToItsVector) {
  const DistanceType metric = GetParam();
  const auto params = VectorIndexParams::ivf_pq(8, 8, 4, false, metric, 10);
  ASSERT_OK(build_vector_index(dataset_, "vec", "vec_idx", kUuid, params));
  const BuiltIndex built = read_back();

  EXPECT_EQ(built.message.name, "vec_idx");
  EXPECT_EQ(built.message.columns, std::vector<std::string>{"vec"});
  EXPECT_EQ(built.message.dataset_version, dataset_.version().version);
  EXPECT_EQ(built.message.index_type, 0);
  const auto* vector = built.message.vector_index();
  EXPECT_EQ(vector->spec_version, 1u);
  EXPECT_EQ(vector->dimension, static_cast<std::uint32_t>(kDim));
  EXPECT_EQ(vector->metric_type, static_cast<std::int32_t>(metric));
  ASSERT_EQ(vector->stages.size(), 2u);
  EXPECT_EQ(built.model.num_partitions(), 8u);
  EXPECT_EQ(built.model.dimension(), static_cast<std::size_t>(kDim));
  // Dot codes the vectors themselves and the other two code residuals. `decode` is told which
  // below, since using the wrong one would shift each result by a centroid.
  EXPECT_EQ(built.pq->use_residual(), metric != DistanceType::Dot);

  // The partitions follow one another from byte 0 to the message.
  std::uint64_t offset = 0;
  for (std::size_t p = 0; p < 8; ++p) {
    EXPECT_EQ(ivf_stage(built).offsets[p], offset) << p;
    // One row takes m code bytes and an 8-byte row id, which is 12 bytes at m = 4. A first
    // partition of 100 rows would put the second at byte 1200.
    offset += ivf_stage(built).lengths[p] * (built.m + 8);
  }
  // The sum of all partitions must land exactly on the message, so there is neither a gap nor an
  // overlap at the end of the region.
  EXPECT_EQ(offset, built.region_end);

  const auto live = live_vectors();
  std::set<std::uint64_t> seen;
  float error = 0;
  float energy = 0;
  for (std::size_t p = 0; p < built.partitions.size(); ++p) {
    const auto& ids = *built.partitions[p].row_ids;
    for (std::int64_t r = 0; r < ids.length(); ++r) {
      // `insert` reports false for an id already present, which catches a row stored twice,
      // whether in one partition or in two.
      ASSERT_TRUE(seen.insert(ids.Value(r)).second) << "row " << ids.Value(r) << " twice";
      ASSERT_TRUE(live.contains(ids.Value(r))) << "row " << ids.Value(r) << " is not live";
      auto original = live.at(ids.Value(r));
      // Under cosine the codes stand for unit vectors, so the original has to be scaled the same
      // way before the two are compared.
      if (metric == DistanceType::Cosine) original = normalised(original);
      error += squared_distance(decode(built, p, r, built.pq->use_residual()), original);
      // Distance from the zero vector is the squared length. Summed, it gives the scale against
      // which `error` is judged.
      energy += squared_distance(original, std::vector<float>(kDim, 0.0f));
    }
  }
  // Every id seen is live and none repeats, so equal counts mean that no live row is missing.
  EXPECT_EQ(seen.size(), live.size());
  // 51 rows were deleted, 50 by the range and one by id, which leaves 1449. This guards against
  // the scan and the index both losing the same rows.
  EXPECT_EQ(seen.size(), kRows - 51);
  // The ratio is relative, so the bound does not depend on how large the dataset's values are: the
  // squared error must stay under 5% of the vectors' total squared length.
  EXPECT_LT(error / energy, 0.05f) << "codes do not stand for their vectors";
}

INSTANTIATE_TEST_SUITE_P(Metrics, EveryMetric,
                         ::testing::Values(DistanceType::L2, DistanceType::Cosine,
                                           DistanceType::Dot),
                         [](const auto& info) {
                           // Used as the test's name suffix, so the text must be unique per type
                           // and made only of letters, digits and underscores.
                           return std::string(vrell_linalg::distance::debug(info.param));
                         });

// ---- refusals: each comes before anything is read or written ----

IvfBuildParams ivf_of(std::uint64_t partitions) {
  // The dereference copies the stage into the return value before the temporary parameters are
  // destroyed at the end of the statement.
  return *VectorIndexParams::ivf_pq(partitions, 8, 4, false, DistanceType::L2, 10)
              .stages[0]
              .as_ivf();
}

PQBuildParams pq_of(std::uint64_t m) {
  return *VectorIndexParams::ivf_pq(8, 8, m, false, DistanceType::L2, 10).stages[1].as_pq();
}

// A usable set of values with a non-zero `max_level`, so the level check is tripped only by the
// case that sets it to 0.
HnswBuildParams some_hnsw() {
  HnswBuildParams h;
  h.max_level = 4;
  h.m = 8;
  h.m_max = 16;
  h.ef_construction = 50;
  h.log_base = 10;
  return h;
}

struct RefusalCase {
  const char* name;
  // A function rather than a value, so the parameters, including any Arrow arrays, are built when
  // the case runs and not while the tests are being registered.
  std::function<VectorIndexParams()> params;
  std::string column;
  ErrorKind kind;
  std::string message;  // the whole message, or its start when `prefix`
  // Set for messages that go on to print whole structures, of which only the start is compared.
  bool prefix = false;
};

class BuildRefusal : public VectorIndexBuild, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BuildRefusal, ComesBeforeAnyDataIsReadOrWritten) {
  const auto& c = GetParam();
  // The log capture is one shared instance. Emptying it drops lines from the set-up and from
  // earlier tests, so what is taken later belongs to this build.
  platform::testing::LogCapture::instance().take();
  const auto result = build_vector_index(dataset_, c.column, "idx", kUuid, c.params());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind) << result.error().to_string();
  if (c.prefix) {
    EXPECT_THAT(result.error().message(), StartsWith(c.message));
  } else {
    EXPECT_EQ(result.error().message(), c.message);
  }
  // The file system shows that nothing was written. The log loop below shows that training data
  // was not loaded, since that step would log a line.
  EXPECT_TRUE(nothing_written());
  for (const auto& message : platform::testing::LogCapture::instance().take_messages()) {
    EXPECT_THAT(message, Not(HasSubstr("Loading training data"))) << "data was read";
  }
}

// Starts from parameters that would build and lets `change` edit copies of both stages, so each
// case breaks just the rule it names. An empty change gives the valid parameters, which the two
// column cases use.
VectorIndexParams with(std::function<void(IvfBuildParams&, PQBuildParams&)> change) {
  auto params = VectorIndexParams::ivf_pq(8, 8, 4, false, DistanceType::L2, 10);
  IvfBuildParams ivf = *params.stages[0].as_ivf();
  PQBuildParams pq = *params.stages[1].as_pq();
  change(ivf, pq);
  return VectorIndexParams({StageParams::ivf(ivf), StageParams::pq(pq)}, DistanceType::L2);
}

VectorIndexParams stages(std::vector<StageParams> list) {
  return VectorIndexParams(std::move(list), DistanceType::L2);
}

// Eight, to match the 8 partitions set by `with`, so a case using them is refused for the rule it
// tests and not for the number of centroids.
std::shared_ptr<arrow::FixedSizeListArray> eight_centroids() {
  return float_lists(std::vector<float>(8 * kDim, 1.0f), kDim);
}

// Cases run from the shape of the stage list, through single values, to settings that need or
// exclude one another, and end with the column. Message texts are compared exactly, so rewording
// an error means changing it here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildRefusal,
    ::testing::Values(
        RefusalCase{"NoStages", [] { return stages({}); }, "vec", ErrorKind::Index,
                    "Build Vector Index: must have at least 1 stage"},
        RefusalCase{"OnlyAnIvfStage", [] { return stages({StageParams::ivf(ivf_of(256))}); }, "vec",
                    ErrorKind::Index,
                    "Build Vector Index: invalid stages: [Ivf(IvfBuildParams { num_partitions: "
                    "256, max_iters: 50, centroids: None, sample_rate: 256, "
                    "precomputed_partitons_file: None, precomputed_shuffle_buffers: None, "
                    "shuffle_partition_batches: 10240, shuffle_partition_concurrency: 2, "
                    "use_residual: true })]"},
        RefusalCase{"HnswThenPqWithoutIvf",
                    [] {
                      // Two stages ending in PQ, but the one before it is HNSW with no IVF ahead
                      // of it, so the list is refused for its shape.
                      return stages({StageParams::hnsw(some_hnsw()), StageParams::pq(pq_of(4))});
                    },
                    "vec", ErrorKind::Index, "Build Vector Index: invalid stages: [Hnsw(", true},
        RefusalCase{"LastStageIsNotPq",
                    [] {
                      // Contains IVF then PQ, but not at the end. The shape is judged by the last
                      // stages, which here are PQ then IVF.
                      return stages({StageParams::ivf(ivf_of(8)), StageParams::pq(pq_of(4)),
                                     StageParams::ivf(ivf_of(8))});
                    },
                    "vec", ErrorKind::Index, "Build Vector Index: invalid stages: [Ivf(", true},
        RefusalCase{"IvfHnswPqWithoutLevels",
                    [] {
                      auto hnsw = some_hnsw();
                      // The expected error concerns the level and not the stage list, which shows
                      // that IVF, HNSW, PQ passes as a shape and reaches the value checks.
                      hnsw.max_level = 0;
                      return stages({StageParams::ivf(ivf_of(8)), StageParams::hnsw(hnsw),
                                     StageParams::pq(pq_of(4))});
                    },
                    "vec", ErrorKind::InvalidInput, "max_level must be at least 1"},
        RefusalCase{"NoPartitions",
                    [] { return with([](auto& i, auto&) { i.num_partitions = 0; }); }, "vec",
                    ErrorKind::InvalidInput, "num_partitions must be at least 1"},
        RefusalCase{"NoIvfIterations", [] { return with([](auto& i, auto&) { i.max_iters = 0; }); },
                    "vec", ErrorKind::InvalidInput,
                    "IVF max_iters must be at least 1 to train centroids"},
        RefusalCase{"NoPqIterations", [] { return with([](auto&, auto& p) { p.max_iters = 0; }); },
                    "vec", ErrorKind::InvalidInput,
                    "PQ max_iters must be at least 1 to train a codebook"},
        RefusalCase{"ZeroBits", [] { return with([](auto&, auto& p) { p.num_bits = 0; }); }, "vec",
                    ErrorKind::InvalidInput, "num_bits must be between 1 and 8, got 0"},
        RefusalCase{"NineBits", [] { return with([](auto&, auto& p) { p.num_bits = 9; }); }, "vec",
                    ErrorKind::InvalidInput, "num_bits must be between 1 and 8, got 9"},
        RefusalCase{"FourBits", [] { return with([](auto&, auto& p) { p.num_bits = 4; }); }, "vec",
                    ErrorKind::NotSupported, "num_bits 4 is not supported, only 8"},
        RefusalCase{"NoSubVectors",
                    [] { return with([](auto&, auto& p) { p.num_sub_vectors = 0; }); }, "vec",
                    ErrorKind::InvalidInput, "num_sub_vectors must be at least 1"},
        RefusalCase{"SubVectorsNotDividingTheDimension",
                    [] { return with([](auto&, auto& p) { p.num_sub_vectors = 3; }); }, "vec",
                    ErrorKind::InvalidInput, "num_sub_vectors 3 does not divide the dimension 16"},
        RefusalCase{"PartitionFileWithoutCentroids",
                    [] { return with([](auto& i, auto&) { i.precomputed_partitons_file = "x"; }); },
                    "vec", ErrorKind::Index,
                    "precomputed_partitions_file requires centroids to be set"},
        RefusalCase{"ShuffleBuffersWithoutCodebook",
                    [] {
                      return with([](auto& i, auto&) {
                        // Centroids alone meet half of the requirement, so the refusal must come
                        // from the absent codebook.
                        i.centroids = eight_centroids();
                        i.precomputed_shuffle_buffers =
                            vrell_index::vector::ivf::shuffler::ShuffleBuffers{"/tmp", {"a"}};
                      });
                    },
                    "vec", ErrorKind::Index,
                    "precomputed_shuffle_buffers requires centroids AND codebook to be set"},
        RefusalCase{"ShuffleBuffersAndPartitionFile",
                    [] {
                      return with([](auto& i, auto& p) {
                        i.centroids = eight_centroids();
                        // 256 entries for each of 4 sub-vectors of 4 floats make 4 * 256 * 4 =
                        // 4096, the same as 256 * 16. With centroids and codebook both present,
                        // only the clash between the two precomputed inputs is left to refuse.
                        p.codebook = testing::ivf::floats(std::vector<float>(256 * kDim, 0.0f));
                        i.precomputed_partitons_file = "x";
                        i.precomputed_shuffle_buffers =
                            vrell_index::vector::ivf::shuffler::ShuffleBuffers{"/tmp", {"a"}};
                      });
                    },
                    "vec", ErrorKind::Index,
                    "precomputed_shuffle_buffers and precomputed_partitons_file are mutually "
                    "exclusive"},
        RefusalCase{"MissingColumn", [] { return with([](auto&, auto&) {}); }, "nothing",
                    ErrorKind::IO,
                    "Building index: column nothing does not exist in dataset: Dataset {", true},
        RefusalCase{"NotAListColumn", [] { return with([](auto&, auto&) {}); }, "id",
                    ErrorKind::Index,
                    "VectorIndex requires the column data type to be fixed size list of float32s, "
                    "got Int64"}),
    [](const auto& info) { return std::string(info.param.name); });

// The leading PQ stage asks for 8 sub-vectors and the last for 4. Both divide 16, so picking the
// wrong stage would still build, and only the value read back tells them apart.
TEST_F(VectorIndexBuild, AcceptsTheLastTwoStagesOfALongerList) {
  const auto params =
      stages({StageParams::pq(pq_of(8)), StageParams::ivf(ivf_of(8)), StageParams::pq(pq_of(4))});
  ASSERT_OK(build_vector_index(dataset_, "vec", "idx", kUuid, params));
  EXPECT_EQ(read_back().m, 4u);
}

// ---- what the built files answer when opened ----

std::shared_ptr<arrow::FloatArray> query_of(const std::vector<float>& values) {
  return testing::ivf::floats(values);
}

// Smaller means nearer for all three types, so the caller can sort ascending whatever the type.
float exact_distance(DistanceType metric, const std::vector<float>& q,
                     const std::vector<float>& v) {
  if (metric == DistanceType::L2) return squared_distance(q, v);
  float dot = 0;
  for (std::size_t i = 0; i < q.size(); ++i) dot += q[i] * v[i];
  // A larger dot product means more alike, so the sign is turned to keep nearest first.
  if (metric == DistanceType::Dot) return -dot;
  float qn = 0, vn = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    qn += q[i] * q[i];
    vn += v[i] * v[i];
  }
  // One minus the cosine of the angle: 0 for the same direction, 1 for a right angle, 2 for
  // opposite directions. One square root of the product of both squared lengths does for the two
  // norms.
  return 1 - dot / std::sqrt(qn * vn);
}

// Measures recall: for 20 noisy queries, the share of the ten true nearest rows that the index
// returns. The truth comes from comparing each query with every live vector.
TEST_P(EveryMetric, AnOpenedIndexRanksLikeTheVectors) {
  const DistanceType metric = GetParam();
  ASSERT_OK(build_vector_index(dataset_, "vec", "vec_idx", kUuid,
                               VectorIndexParams::ivf_pq(8, 8, 4, false, metric, 10)));
  ASSERT_OK_AND_ASSIGN(auto index, vrell::index::open_vector_index(dataset_, "vec", kUuid));
  const auto prefilter = prefilter::PreFilter::create(
      std::make_shared<const vrell::dataset::Dataset>(dataset_), {}, nullptr);
  const auto live = live_vectors();
  // The fixed seed gives the same noise on each run with the same standard library, so the
  // measured recall does not drift.
  std::mt19937 gen(11);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  double hits = 0;
  const int queries = 20;
  for (int q = 0; q < queries; ++q) {
    // Starts from stored vectors spread over the id order. The furthest step is 19 * 61 = 1159,
    // below the 1449 live rows, so the iterator stays inside the map.
    std::vector<float> query = std::next(live.begin(), q * 61)->second;
    // Moves the query off the stored vector, so the test is not just looking up an exact copy.
    for (float& x : query) x += noise(gen);
    vrell_index::vector::Query request{"vec", query_of(query), 10, 8, 4, metric, true};
    ASSERT_OK_AND_ASSIGN(auto found, index->search(request, prefilter));
    std::vector<std::pair<float, std::uint64_t>> exact;
    for (const auto& [id, v] : live) exact.push_back({exact_distance(metric, query, v), id});
    // Pairs sort by distance and then by id, which settles ties the same way each time.
    std::sort(exact.begin(), exact.end());
    std::set<std::uint64_t> answered;
    const auto& ids = static_cast<const arrow::UInt64Array&>(*found->GetColumnByName("_rowid"));
    for (std::int64_t r = 0; r < ids.length(); ++r) answered.insert(ids.Value(r));
    // `count` on a set is 0 or 1, so a query adds at most 10 and all twenty at most 200. The order
    // within the answer plays no part.
    for (int i = 0; i < 10; ++i) hits += answered.count(exact[i].second);
  }
  // At least 180 of the 200 true neighbours must be found. The codes are approximate, so a full
  // match is not demanded.
  EXPECT_GE(hits / (10.0 * queries), 0.9);
}

// Writes partitions from two sources, an opened index and a stream of new rows, and checks that
// each partition holds the old rows in their old order, followed by the new ones.
TEST_F(VectorIndexBuild, ExtendingPutsTheExistingRowsFirst) {
  ASSERT_OK(build_vector_index(dataset_, "vec", "vec_idx", kUuid,
                               VectorIndexParams::ivf_pq(4, 8, 4, false, DistanceType::L2, 5)));
  ASSERT_OK_AND_ASSIGN(auto opened, vrell::index::open_vector_index(dataset_, "vec", kUuid));
  // The cast is unchecked. It holds because the index just built has IVF as its first stage.
  auto existing = std::static_pointer_cast<const ivf::IVFIndex>(opened);
  // Read before the second write, to serve as the record of which ids each partition held and in
  // what order.
  const BuiltIndex built = read_back();

  // New rows 9000 and 9001 for partition 1, 9002 for partition 3.
  const auto schema =
      arrow::schema({arrow::field("__ivf_part_id", arrow::uint32()),
                     arrow::field("__pq_code", arrow::fixed_size_list(arrow::uint8(), 4)),
                     arrow::field("_rowid", arrow::uint64())});
  // Makes a batch whose rows all go to partition `p`. The code bytes are all 7, because only the
  // ids are checked, but there must be 4 per row to match the index's m.
  const auto batch = [&](std::uint32_t p, std::vector<std::uint64_t> ids) {
    arrow::UInt32Builder parts;
    EXPECT_TRUE(parts.AppendValues(std::vector<std::uint32_t>(ids.size(), p)).ok());
    return arrow::RecordBatch::Make(
        schema, static_cast<std::int64_t>(ids.size()),
        {parts.Finish().ValueOrDie(),
         testing::ivf::code_lists(std::vector<std::uint8_t>(ids.size() * 4, 7), 4),
         testing::ivf::u64s(ids)});
  };
  auto reader = arrow::RecordBatchReader::Make({batch(1, {9000, 9001}), batch(3, {9002})}, schema)
                    .ValueOrDie();
  // Presents an Arrow reader as the stream type the writer takes. Arrow marks the end with a null
  // batch, which `next` turns into an empty optional.
  class ReaderStream final : public vrell_io::stream::RecordBatchStream {
   public:
    explicit ReaderStream(std::shared_ptr<arrow::RecordBatchReader> r) : r_(std::move(r)) {}
    std::shared_ptr<arrow::Schema> schema() const override { return r_->schema(); }
    std::optional<vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>> next() override {
      auto b = r_->Next().ValueOrDie();
      if (b == nullptr) return std::nullopt;
      return b;
    }

   private:
    std::shared_ptr<arrow::RecordBatchReader> r_;
  };
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  streams.push_back(std::make_unique<ReaderStream>(reader));

  vrell_file::testing::MemoryWriter sink;
  // Takes only the centroids from the built index. The offsets and lengths read below are the ones
  // filled in by the write.
  ivf::Ivf model(built.model.centroids);
  ASSERT_OK(
      ivf::io::write_pq_partitions(sink, model, std::move(streams),
                                   std::vector<std::shared_ptr<const ivf::IVFIndex>>{existing}));
  for (std::size_t p = 0; p < 4; ++p) {
    const auto& old_ids = *built.partitions[p].row_ids;
    // Matches the batches above: two rows for partition 1, one for partition 3, none for 0 and 2.
    const std::size_t added = p == 1 ? 2 : (p == 3 ? 1 : 0);
    // Fatal because the code below sizes `ids` by this length and indexes it by the old rows.
    ASSERT_EQ(model.lengths[p], old_ids.length() + added) << p;
    std::vector<std::uint64_t> ids(model.lengths[p]);
    // A partition stores all its codes first, then its row ids. At offset 1200 with 100 rows, the
    // ids start at 1200 + 400 = 1600. Copying the bytes avoids reading 8-byte values from an
    // address that may not be aligned for them.
    std::memcpy(ids.data(), sink.bytes.data() + model.offsets[p] + model.lengths[p] * 4,
                ids.size() * 8);
    for (std::int64_t r = 0; r < old_ids.length(); ++r) EXPECT_EQ(ids[r], old_ids.Value(r));
    if (p == 1) { EXPECT_EQ(ids.back(), 9001u); }
    if (p == 3) { EXPECT_EQ(ids.back(), 9002u); }
  }

  // An index with fewer partitions than the model fails at its first missing partition.
  vrell_file::testing::MemoryWriter other;
  // Six partitions against the existing index's four. Ids 0 to 3 can be served, so 4 is the first
  // one to fail.
  ivf::Ivf wider(testing::ivf::spaced_centroids(6, kDim));
  const auto refused = ivf::io::write_pq_partitions(
      other, wider, std::nullopt, std::vector<std::shared_ptr<const ivf::IVFIndex>>{existing});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "partition id 4 is out of range of 4 partitions");
}

// ---- precomputed assignment of rows to partitions ----

/// A dataset of ("row_id", `partition_column`) pairs at `uri`.
void write_assignment(const std::string& uri, const std::vector<std::uint64_t>& rows,
                      const std::vector<std::uint32_t>& partitions,
                      const std::string& partition_column = "partition") {
  arrow::UInt64Builder ids;
  arrow::UInt32Builder parts;
  // These assertions leave only this helper. The calling test records the failure but carries on.
  ASSERT_TRUE(ids.AppendValues(rows).ok());
  ASSERT_TRUE(parts.AppendValues(partitions).ok());
  auto schema = arrow::schema(
      {arrow::field("row_id", arrow::uint64()), arrow::field(partition_column, arrow::uint32())});
  auto batch = arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(rows.size()),
                                        {ids.Finish().ValueOrDie(), parts.Finish().ValueOrDie()});
  auto reader = arrow::RecordBatchReader::Make({batch}, schema).ValueOrDie();
  ASSERT_OK(vrell::dataset::Dataset::write(reader, uri, std::nullopt));
}

// Builds with the row placement supplied by a second dataset, which sits next to the indexed one
// in the same temporary directory.
class PrecomputedPartitions : public VectorIndexBuild {
 protected:
  VectorIndexParams params_with_file(const std::string& uri) const {
    auto params = VectorIndexParams::ivf_pq(4, 8, 4, false, DistanceType::L2, 5);
    IvfBuildParams ivf = *params.stages[0].as_ivf();
    // A partition file is accepted only with centroids. These four are identical, so distance
    // cannot tell the partitions apart, and a correct placement must come from the file.
    ivf.centroids = float_lists(std::vector<float>(4 * kDim, 0.0f), kDim);
    ivf.precomputed_partitons_file = uri;
    return VectorIndexParams({StageParams::ivf(ivf), params.stages[1]}, DistanceType::L2);
  }

  std::string assignment_uri() const { return (dir_.path() / "assignment").string(); }

  /// Every live row id and the partition the test assigns it.
  std::map<std::uint64_t, std::uint32_t> assignment() const {
    std::map<std::uint64_t, std::uint32_t> out;
    // Spreads neighbouring ids over all four partitions: 50 goes to 350 % 4 = 2, 51 to 1, 52 to 0
    // and 53 to 3. The result depends only on the id, so calling this again gives the same map.
    for (const auto& [id, v] : live_vectors()) out[id] = static_cast<std::uint32_t>((id * 7) % 4);
    return out;
  }
};

TEST_F(PrecomputedPartitions, PutEveryRowWhereTheFileSays) {
  std::vector<std::uint64_t> rows;
  std::vector<std::uint32_t> parts;
  for (const auto& [row, part] : assignment()) {
    rows.push_back(row);
    parts.push_back(part);
  }
  write_assignment(assignment_uri(), rows, parts);
  // Drops the lines logged while the dataset and the assignment were written, leaving those of the
  // build.
  platform::testing::LogCapture::instance().take();
  ASSERT_OK(build_vector_index(dataset_, "vec", "idx", kUuid, params_with_file(assignment_uri())));
  // Requires exactly one matching line, so the file is loaded once and under the given path.
  EXPECT_THAT(
      platform::testing::LogCapture::instance().take_messages("Loading precomputed"),
      ::testing::ElementsAre("Loading precomputed partitions from file: " + assignment_uri()));
  const BuiltIndex built = read_back();
  const auto expected = assignment();
  std::size_t rows_seen = 0;
  for (std::size_t p = 0; p < built.partitions.size(); ++p) {
    const auto& ids = *built.partitions[p].row_ids;
    for (std::int64_t r = 0; r < ids.length(); ++r, ++rows_seen) {
      // `at` throws for an id that is not live, so a deleted row in the index also fails the test.
      EXPECT_EQ(expected.at(ids.Value(r)), p) << "row " << ids.Value(r);
    }
  }
  // The loop checks only rows that are present, so the count is needed to notice missing ones.
  EXPECT_EQ(rows_seen, expected.size());
}

TEST_F(PrecomputedPartitions, AFileWithoutAPartitionColumnStopsTheBuild) {
  // The column has the right type but the name `part`, so the lookup by name is what fails.
  write_assignment(assignment_uri(), {1, 2}, {0, 1}, "part");
  const auto refused =
      build_vector_index(dataset_, "vec", "idx", kUuid, params_with_file(assignment_uri()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Index);
  EXPECT_EQ(refused.error().message(), "malformed partition file: missing partition column");
}

TEST_F(PrecomputedPartitions, APartitionBeyondTheCountStopsTheLoad) {
  // Partition ids start at 0, so with four partitions the highest is 3. Row 1 in partition 0 is
  // acceptable, and the message must name row 2, the one out of range.
  write_assignment(assignment_uri(), {1, 2}, {0, 4});
  const auto refused =
      build_vector_index(dataset_, "vec", "idx", kUuid, params_with_file(assignment_uri()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(),
            "precomputed partition 4 of row 2 is not below num_partitions 4");
}

TEST_F(VectorIndexBuild, LogsTheShapeOfTheBuild) {
  platform::testing::LogCapture::instance().take();
  ASSERT_OK(build_vector_index(dataset_, "vec", "idx", kUuid,
                               VectorIndexParams::ivf_pq(4, 8, 4, true, DistanceType::Cosine, 3)));
  const auto lines = platform::testing::LogCapture::instance().take();
  std::vector<std::string> ivf_lines;
  std::size_t partition_lines = 0;
  for (const auto& line : lines) {
    // The target is compared in full, so lines from the nested `ivf::io` target are not counted
    // here and are checked separately below.
    if (line.target == "vrell::index::vector::ivf") ivf_lines.push_back(line.message);
    if (line.target == "vrell::index::vector::ivf::io") {
      // The pattern must match the whole message. It accepts partition ids 0 to 3 and leaves the
      // time open, as that varies between runs.
      EXPECT_THAT(line.message, ::testing::MatchesRegex("Wrote partition [0-3] in [0-9]+ ms"));
      // The line must also have been logged inside the `build_partitions` span, which ties it to
      // that phase of the build.
      EXPECT_THAT(line.spans, ::testing::Contains("build_partitions"));
      ++partition_lines;
    }
  }
  EXPECT_EQ(partition_lines, 4u);
  // Fatal because `front` and `back` on an empty vector are undefined.
  ASSERT_FALSE(ivf_lines.empty());
  // The text follows the parameters: 4 partitions give IVF4, and the `true` flag with 4
  // sub-vectors gives OPQ4. It must be the first line from this target, and the timing line the
  // last.
  EXPECT_EQ(ivf_lines.front(), "Building vector index: IVF4,OPQ4, metric=cosine");
  EXPECT_THAT(ivf_lines.back(), ::testing::MatchesRegex("Built IVF partitions: [0-9.]+s"));
}

}  // namespace
}  // namespace vrell::index::vector
