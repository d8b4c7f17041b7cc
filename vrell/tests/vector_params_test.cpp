// Vector index parameters: what ivf_pq fills in, and the debug forms that build errors and logs
// print (one line, several lines, arrays as their Arrow text).

#include <gtest/gtest.h>

#include <string>

#include "vrell/index/vector/params.hpp"
#include "vrell/tests/ivf_fixtures.hpp"

namespace vrell::index::vector {
namespace {

namespace dt = vrell_core::utils::debug_text;

// The two arguments of ivf_pq that vary between cases; the others are fixed in the test body.
struct DefaultsCase {
  const char* name;
  // 50 is also the Ivf stage's own count, so only the case with 10 can show that the argument goes
  // to the Pq stage and leaves Ivf alone.
  std::size_t max_iterations;
  bool use_opq;
};

class IvfPqDefaults : public ::testing::TestWithParam<DefaultsCase> {};

// The call passes 256 partitions, 8 bits and 16 sub-vectors in that order, and each must turn up
// in its own stage. The other values checked are the ones ivf_pq fills in by itself.
TEST_P(IvfPqDefaults, FillsTwoStagesAndSendsTheIterationsToThePqStage) {
  const auto& c = GetParam();
  const auto params =
      VectorIndexParams::ivf_pq(256, 8, 16, c.use_opq, DistanceType::Cosine, c.max_iterations);
  // Fatal, because the lines below index the stages; the null checks on ivf and pq are fatal for
  // the same reason.
  ASSERT_EQ(params.stages.size(), 2u);
  EXPECT_EQ(params.metric_type, DistanceType::Cosine);
  const auto* ivf = params.stages[0].as_ivf();
  ASSERT_NE(ivf, nullptr);
  EXPECT_EQ(ivf->num_partitions, 256u);
  // Stays at 50 in both cases, also when the caller asks for 10 iterations.
  EXPECT_EQ(ivf->max_iters, 50u);
  EXPECT_EQ(ivf->centroids, nullptr);
  EXPECT_EQ(ivf->sample_rate, 256u);
  EXPECT_FALSE(ivf->precomputed_partitons_file.has_value());
  EXPECT_FALSE(ivf->precomputed_shuffle_buffers.has_value());
  EXPECT_EQ(ivf->shuffle_partition_batches, 10240u);
  EXPECT_EQ(ivf->shuffle_partition_concurrency, 2u);
  EXPECT_TRUE(ivf->use_residual);
  const auto* pq = params.stages[1].as_pq();
  ASSERT_NE(pq, nullptr);
  EXPECT_EQ(pq->num_sub_vectors, 16u);
  EXPECT_EQ(pq->num_bits, 8u);
  EXPECT_EQ(pq->use_opq, c.use_opq);
  // The one argument sets both counts, and max_opq_iters follows it even in the case where use_opq
  // is false.
  EXPECT_EQ(pq->max_iters, c.max_iterations);
  EXPECT_EQ(pq->max_opq_iters, c.max_iterations);
  EXPECT_EQ(pq->codebook, nullptr);
  EXPECT_EQ(pq->sample_rate, 256u);
  EXPECT_NE(params.as_any().downcast<VectorIndexParams>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, IvfPqDefaults,
                         ::testing::Values(DefaultsCase{"FiftyIterations", 50, false},
                                           DefaultsCase{"TenIterationsWithOpq", 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets every printed field but extend_candidates, which keeps its default and appears as false in
// the expected texts.
HnswBuildParams hnsw() {
  HnswBuildParams h;
  h.max_level = 7;
  h.m = 20;
  h.m_max = 40;
  h.ef_construction = 100;
  // A whole number that must still print with its decimal part, as 10.0.
  h.log_base = 10.0f;
  h.use_select_heuristic = true;
  return h;
}

// Fills the optional inputs that ivf_pq leaves empty, so that the debug text shows the Some(...)
// form. use_residual is the opposite of what ivf_pq gives, so the printed value can't be mistaken
// for that one.
IvfBuildParams precomputed_ivf() {
  IvfBuildParams ivf;
  ivf.num_partitions = 4;
  ivf.precomputed_partitons_file = "part.vrell";
  // A path with a list of names. It prints as a pair inside Some, hence the doubled parentheses in
  // the expected text.
  ivf.precomputed_shuffle_buffers =
      vrell_index::vector::ivf::shuffler::ShuffleBuffers{"/tmp/shuffle", {"a.vrell", "b.vrell"}};
  ivf.use_residual = false;
  return ivf;
}

// `text` is rendered while the cases are set up, so the test body only compares two strings, and
// one suite can cover whole parameters, single stages, stage lists and the several-line form.
struct DebugCase {
  const char* name;
  std::string text;
  std::string expected;
};

class DebugForms : public ::testing::TestWithParam<DebugCase> {};

// Compares the whole text, so adding, renaming or moving a field of these records, or changing a
// default, means updating the strings below.
TEST_P(DebugForms, PrintTheRecordsFieldsInDeclarationOrder) {
  EXPECT_EQ(GetParam().text, GetParam().expected);
}

// Unset optional values print as None and set ones as Some(...), with strings in quotes. Each
// stage is wrapped in the name of its kind, such as Ivf(...) or PQ(...). The several-line form
// indents by four spaces and puts a comma after the last field too, which the one-line form leaves
// out.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugForms,
    ::testing::Values(
        DebugCase{"IvfPq",
                  VectorIndexParams::ivf_pq(256, 8, 16, false, DistanceType::L2, 50).debug(),
                  "VectorIndexParams { stages: [Ivf(IvfBuildParams { num_partitions: 256, "
                  "max_iters: 50, centroids: None, sample_rate: 256, precomputed_partitons_file: "
                  "None, precomputed_shuffle_buffers: None, shuffle_partition_batches: 10240, "
                  "shuffle_partition_concurrency: 2, use_residual: true }), PQ(PQBuildParams { "
                  "num_sub_vectors: 16, num_bits: 8, use_opq: false, max_iters: 50, "
                  "max_opq_iters: 50, codebook: None, sample_rate: 256 })], metric_type: L2 }"},
        DebugCase{"HnswStage", StageParams::hnsw(hnsw()).debug(),
                  "Hnsw(HnswBuildParams { max_level: 7, m: 20, m_max: 40, ef_construction: 100, "
                  "extend_candidates: false, log_base: 10.0, use_select_heuristic: true })"},
        DebugCase{"PrecomputedInputs", StageParams::ivf(precomputed_ivf()).debug(),
                  "Ivf(IvfBuildParams { num_partitions: 4, max_iters: 50, centroids: None, "
                  "sample_rate: 256, precomputed_partitons_file: Some(\"part.vrell\"), "
                  "precomputed_shuffle_buffers: Some((\"/tmp/shuffle\", [\"a.vrell\", "
                  "\"b.vrell\"])), shuffle_partition_batches: 10240, "
                  "shuffle_partition_concurrency: 2, use_residual: false })"},
        DebugCase{"StageList",
                  stages_debug({StageParams::pq(PQBuildParams{}), StageParams::hnsw(hnsw())}),
                  "[PQ(PQBuildParams { num_sub_vectors: 16, num_bits: 8, use_opq: false, "
                  "max_iters: 50, max_opq_iters: 50, codebook: None, sample_rate: 256 }), "
                  "Hnsw(HnswBuildParams { max_level: 7, m: 20, m_max: 40, ef_construction: 100, "
                  "extend_candidates: false, log_base: 10.0, use_select_heuristic: true })]"},
        DebugCase{"PrettyPq", dt::render(pq_params_node(PQBuildParams{}), /*pretty=*/true),
                  "PQBuildParams {\n    num_sub_vectors: 16,\n    num_bits: 8,\n    use_opq: "
                  "false,\n    max_iters: 50,\n    max_opq_iters: 50,\n    codebook: None,\n    "
                  "sample_rate: 256,\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected text is taken from ToString() of the same array, so the test doesn't depend on how
// Arrow lays out its output. That text has line breaks of its own, so debug() is no longer a
// single line once an array is set.
TEST(StageDebugForm, ArraysPrintAsTheirArrowText) {
  IvfBuildParams ivf;
  // Four values in lists of 2 make two centroids of two values each.
  ivf.centroids = testing::ivf::float_lists({1, 2, 3, 4}, 2);
  PQBuildParams pq;
  pq.codebook = testing::ivf::floats({0.5f});
  const std::string ivf_text = StageParams::ivf(ivf).debug();
  const std::string pq_text = StageParams::pq(pq).debug();
  // Looks for the field anywhere in the text; the fields around it are compared in full by
  // DebugForms.
  EXPECT_NE(ivf_text.find("centroids: Some(" + ivf.centroids->ToString() + ")"), std::string::npos)
      << ivf_text;
  EXPECT_NE(pq_text.find("codebook: Some(" + pq.codebook->ToString() + ")"), std::string::npos)
      << pq_text;
}

}  // namespace
}  // namespace vrell::index::vector
