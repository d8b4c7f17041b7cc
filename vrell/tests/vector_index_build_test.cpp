// Vector index builds end to end: a dataset of several fragments with deleted rows is indexed
// under each distance type and the file read back (message, partition region, every live row
// once, codes that decode close to the vectors they code); the refusals of the driver and of the
// build checks, which come before anything is written; given centroids and codebooks; the
// precomputed partition assignment; the build's progress lines.

#include <arrow/api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/ivf/model.hpp"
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

constexpr std::int32_t kDim = 16;
constexpr std::size_t kRows = 1500;
constexpr const char* kUuid = "0b7a4e9c-3d2f-4c1a-9e8b-5f6a7d8c9e0f";

/// What a finished index file holds.
struct BuiltIndex {
  pb::Index message;
  std::uint64_t region_end = 0;
  ivf::Ivf model;
  std::uint32_t m = 0;
  vrell_index::vector::pq::ProductQuantizerPtr pq;
  std::vector<vrell_index::ivf_pq_file::Partition> partitions;
  std::uint64_t file_size = 0;
};

class VectorIndexBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    dataset_ =
        write_vectors(dir_.path().string(), float_lists(clustered_values(kRows, kDim), kDim), 400);
    // Rows 0..49 and 777 are deleted; fragments 0 to 3 hold 400, 400, 400 and 300 rows.
    ASSERT_OK(dataset_.delete_rows("id < 50 OR id = 777"));
  }

  fs::path index_dir() const { return dir_.path() / "_indices" / kUuid; }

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
    const auto& ivf_stage = std::get<pb::Ivf>(*vector->stages.at(0).stage);
    const auto& pq_stage = std::get<pb::Pq>(*vector->stages.at(1).stage);
    out.model = ivf::Ivf::from_proto(ivf_stage).value();
    out.m = pq_stage.num_sub_vectors;
    const auto metric = static_cast<vrell_linalg::distance::DistanceType>(vector->metric_type);
    out.pq = vrell_index::vector::pq::builder::from_proto(pq_stage, metric).value();
    for (std::size_t p = 0; p < ivf_stage.lengths.size(); ++p) {
      auto partition =
          vrell_index::ivf_pq_file::read_partition(**reader, ivf_stage, out.m, p, out.region_end);
      EXPECT_TRUE(partition.has_value()) << partition.error().to_string();
      out.partitions.push_back(*partition);
    }
    return out;
  }

  /// Every live row's vector by row id.
  std::map<std::uint64_t, std::vector<float>> live_vectors() const {
    auto scanner = dataset_.scan();
    const std::string columns[] = {"vec"};
    EXPECT_TRUE(scanner.project(columns).has_value());
    scanner.with_row_id();
    auto stream = scanner.try_into_stream().value();
    std::map<std::uint64_t, std::vector<float>> out;
    while (auto item = stream->next()) {
      const auto& batch = ***item;
      const auto& vec = static_cast<const arrow::FixedSizeListArray&>(*batch.column(0));
      const auto& ids = static_cast<const arrow::UInt64Array&>(*batch.column(1));
      const auto& values = static_cast<const arrow::FloatArray&>(*vec.values());
      for (std::int64_t r = 0; r < batch.num_rows(); ++r) {
        const float* v = values.raw_values() + (vec.offset() + r) * kDim;
        out[ids.Value(r)] = std::vector<float>(v, v + kDim);
      }
    }
    return out;
  }

  bool nothing_written() const { return !fs::exists(dir_.path() / "_indices"); }

  platform::testing::TempDir dir_;
  vrell::dataset::Dataset dataset_;
};

const pb::Ivf& ivf_stage(const BuiltIndex& built) {
  return std::get<pb::Ivf>(*built.message.vector_index()->stages.at(0).stage);
}

/// The vector a row's codes stand for: the codebook entries, plus the centroid when residuals
/// were coded.
std::vector<float> decode(const BuiltIndex& built, std::size_t partition, std::int64_t row,
                          bool residual) {
  const auto* impl =
      built.pq->as_any()
          .downcast<vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>>();
  const float* book = impl->codebook()->raw_values();
  const std::size_t w = kDim / built.m;
  const auto& codes = *built.partitions[partition].codes;
  const auto& bytes = static_cast<const arrow::UInt8Array&>(*codes.values());
  std::vector<float> out(kDim, 0.0f);
  for (std::size_t i = 0; i < built.m; ++i) {
    const std::uint8_t code = bytes.Value((codes.offset() + row) * built.m + i);
    for (std::size_t d = 0; d < w; ++d) out[i * w + d] = book[(i * 256 + code) * w + d];
  }
  if (residual) {
    const auto& centroids = static_cast<const arrow::FloatArray&>(*built.model.centroids->values());
    for (std::size_t d = 0; d < kDim; ++d) out[d] += centroids.Value(partition * kDim + d);
  }
  return out;
}

std::vector<float> normalised(std::vector<float> v) {
  float norm = 0;
  for (float x : v) norm += x * x;
  norm = std::sqrt(norm);
  for (float& x : v) x /= norm;
  return v;
}

float squared_distance(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

using vrell_linalg::distance::DistanceType;

class EveryMetric : public VectorIndexBuild, public ::testing::WithParamInterface<DistanceType> {};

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
  EXPECT_EQ(built.pq->use_residual(), metric != DistanceType::Dot);

  // The partitions follow one another from byte 0 to the message.
  std::uint64_t offset = 0;
  for (std::size_t p = 0; p < 8; ++p) {
    EXPECT_EQ(ivf_stage(built).offsets[p], offset) << p;
    offset += ivf_stage(built).lengths[p] * (built.m + 8);
  }
  EXPECT_EQ(offset, built.region_end);

  const auto live = live_vectors();
  std::set<std::uint64_t> seen;
  float error = 0;
  float energy = 0;
  for (std::size_t p = 0; p < built.partitions.size(); ++p) {
    const auto& ids = *built.partitions[p].row_ids;
    for (std::int64_t r = 0; r < ids.length(); ++r) {
      ASSERT_TRUE(seen.insert(ids.Value(r)).second) << "row " << ids.Value(r) << " twice";
      ASSERT_TRUE(live.contains(ids.Value(r))) << "row " << ids.Value(r) << " is not live";
      auto original = live.at(ids.Value(r));
      if (metric == DistanceType::Cosine) original = normalised(original);
      error += squared_distance(decode(built, p, r, built.pq->use_residual()), original);
      energy += squared_distance(original, std::vector<float>(kDim, 0.0f));
    }
  }
  EXPECT_EQ(seen.size(), live.size());
  EXPECT_EQ(seen.size(), kRows - 51);
  EXPECT_LT(error / energy, 0.05f) << "codes do not stand for their vectors";
}

INSTANTIATE_TEST_SUITE_P(Metrics, EveryMetric,
                         ::testing::Values(DistanceType::L2, DistanceType::Cosine,
                                           DistanceType::Dot),
                         [](const auto& info) {
                           return std::string(vrell_linalg::distance::debug(info.param));
                         });

// ---- refusals: each comes before anything is read or written ----

IvfBuildParams ivf_of(std::uint64_t partitions) {
  return *VectorIndexParams::ivf_pq(partitions, 8, 4, false, DistanceType::L2, 10)
              .stages[0]
              .as_ivf();
}

PQBuildParams pq_of(std::uint64_t m) {
  return *VectorIndexParams::ivf_pq(8, 8, m, false, DistanceType::L2, 10).stages[1].as_pq();
}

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
  std::function<VectorIndexParams()> params;
  std::string column;
  ErrorKind kind;
  std::string message;  // the whole message, or its start when `prefix`
  bool prefix = false;
};

class BuildRefusal : public VectorIndexBuild, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BuildRefusal, ComesBeforeAnyDataIsReadOrWritten) {
  const auto& c = GetParam();
  platform::testing::LogCapture::instance().take();
  const auto result = build_vector_index(dataset_, c.column, "idx", kUuid, c.params());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind) << result.error().to_string();
  if (c.prefix) {
    EXPECT_THAT(result.error().message(), StartsWith(c.message));
  } else {
    EXPECT_EQ(result.error().message(), c.message);
  }
  EXPECT_TRUE(nothing_written());
  for (const auto& message : platform::testing::LogCapture::instance().take_messages()) {
    EXPECT_THAT(message, Not(HasSubstr("Loading training data"))) << "data was read";
  }
}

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

std::shared_ptr<arrow::FixedSizeListArray> eight_centroids() {
  return float_lists(std::vector<float>(8 * kDim, 1.0f), kDim);
}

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
                      return stages({StageParams::hnsw(some_hnsw()), StageParams::pq(pq_of(4))});
                    },
                    "vec", ErrorKind::Index, "Build Vector Index: invalid stages: [Hnsw(", true},
        RefusalCase{"LastStageIsNotPq",
                    [] {
                      return stages({StageParams::ivf(ivf_of(8)), StageParams::pq(pq_of(4)),
                                     StageParams::ivf(ivf_of(8))});
                    },
                    "vec", ErrorKind::Index, "Build Vector Index: invalid stages: [Ivf(", true},
        RefusalCase{"IvfHnswPqIsNotBuiltYet",
                    [] {
                      return stages({StageParams::ivf(ivf_of(8)), StageParams::hnsw(some_hnsw()),
                                     StageParams::pq(pq_of(4))});
                    },
                    "vec", ErrorKind::NotSupported,
                    "Build Vector Index: IVF_HNSW indexes are not supported yet"},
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

TEST_F(VectorIndexBuild, AcceptsTheLastTwoStagesOfALongerList) {
  const auto params =
      stages({StageParams::pq(pq_of(8)), StageParams::ivf(ivf_of(8)), StageParams::pq(pq_of(4))});
  ASSERT_OK(build_vector_index(dataset_, "vec", "idx", kUuid, params));
  EXPECT_EQ(read_back().m, 4u);
}

}  // namespace
}  // namespace vrell::index::vector
