// Opening vector indexes of a dataset: footer versions, stage lists, the checks of untrusted
// files, the session cache, and damaged files (truncated in every region, flipped bytes).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell_index/ivf_pq_file.hpp"
#include "vrell_index/vector/pq/builder.hpp"

namespace vrell::index::vector {
namespace {

using vrell_core::error::ErrorKind;
namespace pb = vrell_index::pb;
namespace tivf = testing::ivf;
using traits::DistanceType;
using traits::Query;

// Both the directory under _indices that put() writes to and the id handed to open_vector_index,
// so one constant serves for storing, opening and asking the cache.
constexpr const char* kUuid = "3c9d2e1f-0a4b-4c5d-8e6f-7a8b9c0d1e2f";

// Three partitions of 3, 0 and 2 rows over 8-d centroids, m = 4; codes 0x80 + r, row ids in
// fragment 0xABC.
struct Sample {
  // The whole file in stored order: the partition region, the message frame from region_end, and
  // the footer as the last 16 bytes.
  tivf::Bytes bytes;
  std::size_t region_end = 0;   // where the message frame starts
  std::size_t message_end = 0;  // where the footer starts
  std::vector<std::uint64_t> row_ids;
};

pb::Index described(const index::vector::ivf::Ivf& model,
                    DistanceType distance = DistanceType::L2) {
  auto meta = tivf::metadata_of(model.centroids, tivf::ramp_quantizer(4, 8), distance);
  // The metadata is built from the centroids alone; the model itself is put in afterwards so that
  // the message also tells where the partitions lie.
  meta.ivf = model;
  return meta.to_proto().value();
}

// Builds the file in memory. `edit` runs on the message after the partitions are written and
// before finish() stores it, so a case can make the message disagree with the bytes in front of it
// while the file stays well framed. An empty function leaves the message alone.
Sample sample_file(const std::function<void(pb::Index&)>& edit = {}) {
  Sample s;
  std::vector<tivf::Rows> partitions(3);
  // Partition 1 is not in the list and stays empty, which puts an empty partition between two
  // filled ones.
  for (const auto& [p, n] : {std::pair{0, 3}, std::pair{2, 2}}) {
    for (int r = 0; r < n; ++r) {
      partitions[p].codes.insert(partitions[p].codes.end(), 4, static_cast<std::uint8_t>(0x80 + r));
      // The fragment goes in the high 32 bits and the row's place in the low ones. With p = 2 and
      // r = 1 the low half is 10 * 2 + 1 = 21, so partition 0 holds 0, 1, 2 and partition 2 holds
      // 20, 21, and no id repeats.
      partitions[p].row_ids.push_back((std::uint64_t{0xABC} << 32) | (10 * p + r));
      s.row_ids.push_back(partitions[p].row_ids.back());
    }
  }
  vrell_file::testing::MemoryWriter sink;
  index::vector::ivf::Ivf model(tivf::spaced_centroids(3, 8));
  // The model has to pass through here before described() copies it, because the message's offsets
  // and lengths come from the model and must match the partitions just written.
  tivf::write_partitions(sink, partitions, 4, model);
  // Taken before finish() appends to the sink, so it counts the partition data alone.
  s.region_end = sink.bytes.size();
  pb::Index index = described(model);
  if (edit) edit(index);
  EXPECT_OK(vrell_index::ivf_pq_file::finish(sink, index));
  s.bytes = sink.bytes;
  s.message_end = s.bytes.size() - 16;
  return s;
}

// A dataset with one fragment, and helpers that store index bytes under it and open them. SetUp
// gives the manifest no entry for kUuid, so an index opens here from its file alone unless a test
// commits an entry itself.
class VectorOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.commit({data_.fragment(0, {4})});
    dataset_ = data_.open();
  }

  // Stores the bytes where open_vector_index looks for `uuid`. The loops below call it again and
  // again with the same uuid, each time replacing the file of the round before.
  void put(const tivf::Bytes& bytes, const std::string& uuid = kUuid) {
    const auto path =
        dataset_->base.known_child("_indices").known_child(uuid).known_child("index.idx");
    ASSERT_OK(dataset_->object_store->inner->put(path, arrow::Buffer::FromVector(bytes)));
  }

  // Opens `uuid` in a session of its own (kept until the next call: opened indexes hold their
  // session weakly), so that nothing comes from an earlier open.
  vrell_core::Result<traits::VectorIndexPtr> open_fresh(const std::string& uuid = kUuid) {
    dataset::Dataset fresh = *dataset_;
    // The copied dataset keeps the object store and manifest of dataset_, so a file stored by
    // put() is found; only the session differs. Assigning the member lets go of the session of the
    // call before, so an index must be searched before the next open_fresh().
    fresh.session = fresh_session_ = std::make_shared<session::Session>();
    return index::open_vector_index(fresh, "vector", uuid);
  }

  // A query that reaches every stored row: k = 100 is above the five rows and nprobes = 3 covers
  // the three partitions. A working search therefore returns five rows whatever the distances are.
  // The key has 8 values to fit the centroids.
  static Query everything() {
    Query q;
    q.column = "vector";
    q.key = tivf::floats(std::vector<float>(8, 1.0f));
    q.k = 100;
    q.nprobes = 3;
    return q;
  }

  testing::VectorDataset data_;
  // A test that commits again has to open this anew, since put() and open_fresh() both work
  // through it.
  std::shared_ptr<const dataset::Dataset> dataset_;
  session::SessionPtr fresh_session_;
};

TEST_F(VectorOpenTest, OpensAnIvfPqFileOnceAndSearchesIt) {
  const Sample s = sample_file();
  put(s.bytes);
  ASSERT_OK_AND_ASSIGN(auto first, index::open_vector_index(*dataset_, "vector", kUuid));
  ASSERT_NE(first->as_any().downcast<ivf::IVFIndex>(), nullptr);
  EXPECT_EQ(first->debug(), "Ivf(l2) -> PQ(m=4, nbits=8, l2)");
  // The cached entry is compared by pointer: the session must hand back the very object that was
  // opened, not an equal one.
  EXPECT_EQ(cache::IndexCache(*dataset_->session).get_vector(kUuid), first);
  // The second open in the session is answered from the cache: the file is not needed.
  ASSERT_OK(dataset_->object_store->inner->delete_object(
      dataset_->base.known_child("_indices").known_child(kUuid).known_child("index.idx")));
  ASSERT_OK_AND_ASSIGN(auto second, index::open_vector_index(*dataset_, "vector", kUuid));
  EXPECT_EQ(second, first);
  EXPECT_FALSE(open_fresh().has_value());  // and a session of its own finds no file
}

// Changes the version in an otherwise good file, so the footer alone decides the outcome. The
// accepted versions are searched as well, which shows that the rest of the file is still read in
// the same way.
TEST_F(VectorOpenTest, FooterVersions) {
  const Sample s = sample_file();
  struct Case {
    std::int16_t major;
    std::int16_t minor;
    std::optional<ErrorKind> error;
  };
  for (const Case& c :
       {Case{0, 0, std::nullopt}, Case{0, 1, std::nullopt}, Case{0, 2, ErrorKind::IO},
        Case{0, 3, ErrorKind::Index}, Case{1, 1, ErrorKind::Index}}) {
    tivf::Bytes bytes = s.bytes;
    // The major version is the 2 bytes that start 8 from the end and the minor the 2 bytes after
    // it. Copying with memcpy avoids an unaligned write, as the position depends on the file's
    // length.
    std::memcpy(bytes.data() + bytes.size() - 8, &c.major, 2);
    std::memcpy(bytes.data() + bytes.size() - 6, &c.minor, 2);
    put(bytes);
    auto opened = open_fresh();
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    if (!c.error) {
      ASSERT_OK(opened);
      ASSERT_OK_AND_ASSIGN(auto found, (*opened)->search(everything(), nullptr));
      EXPECT_EQ(found->num_rows(), 5);
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), *c.error);
    // Version 0.2 fails with another kind of error and is checked by kind alone; 0.3 and 1.1 must
    // also carry the text about upgrading.
    if (*c.error == ErrorKind::Index) {
      EXPECT_TRUE(opened.error().message().starts_with(
          "unsupported index version (maybe need to upgrade your vrell version): "))
          << opened.error().message();
    }
  }
}

// One edit of the index message and what opening must make of it. Without an error the file has to
// open. An empty message_prefix fits any message, so such a case checks the kind only.
struct StageCase {
  const char* name;
  std::function<void(pb::Index&)> edit;
  std::optional<ErrorKind> error;
  std::string message_prefix;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from VectorOpenTest.
class VectorOpenStages : public VectorOpenTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(VectorOpenStages, WalksTheStages) {
  const auto& c = GetParam();
  put(sample_file(c.edit).bytes);
  auto opened = open_fresh();
  if (!c.error) {
    ASSERT_OK(opened);
    return;
  }
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), *c.error) << opened.error().to_string();
  // A backward search from position 0 can match only at the start, so this is a prefix test; an
  // empty prefix gives 0 and passes.
  EXPECT_EQ(opened.error().message().rfind(c.message_prefix, 0), 0u) << opened.error().message();
}

// Returns a reference into the message so that the edits reach it. The implementation must be
// present and hold a VectorIndex, so it can't be called once implementation has been reset.
std::vector<pb::VectorIndexStage>& stages(pb::Index& index) {
  return std::get<pb::VectorIndex>(*index.implementation).stages;
}

// Most edits keep the message decodable and break one rule between its stages, or between the
// message and the partition region. For OffsetPastTheRegion, a row takes 4 code bytes and an
// 8-byte id, so partition 2 starts at 3 * 12 = 36 and ends at 60, exactly the end of the region;
// one byte more runs past it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorOpenStages,
    ::testing::Values(
        StageCase{"IvfOverPq", {}, std::nullopt, ""},
        StageCase{"TransformBeforeIvfIsRefused",
                  [](pb::Index& i) {
                    // The list becomes Transform, Ivf, Pq. The place matters: a transform ahead of
                    // Ivf is reported as not supported, while TransformLast gets the error for an
                    // invalid stage order.
                    stages(i).insert(stages(i).begin(), {pb::Transform{0, {8, 8}, 0}});
                  },
                  ErrorKind::NotSupported, "Vector index transform Opq is not supported"},
        StageCase{"FlatAndEmptyStagesAreSkipped",
                  [](pb::Index& i) {
                    // One stage to skip goes in front of Ivf and one behind Pq, so both ends of
                    // the walk are covered.
                    stages(i).insert(stages(i).begin(), {pb::Flat{}});
                    stages(i).push_back({});
                  },
                  std::nullopt, ""},
        StageCase{"PqAboveIvf", [](pb::Index& i) { std::swap(stages(i)[0], stages(i)[1]); },
                  ErrorKind::Index, "Invalid vector index stages: "},
        StageCase{"IvfAlone", [](pb::Index& i) { stages(i).pop_back(); }, ErrorKind::Index,
                  "Invalid vector index stages: "},
        StageCase{"TransformLast", [](pb::Index& i) { stages(i).push_back({pb::Transform{}}); },
                  ErrorKind::Index, "Invalid vector index stages: "},
        StageCase{"DiskAnn",
                  [](pb::Index& i) { stages(i).insert(stages(i).begin(), {pb::DiskAnn{}}); },
                  ErrorKind::Index, "DiskANN support is removed from Vrell."},
        StageCase{"NoStages", [](pb::Index& i) { stages(i).clear(); }, ErrorKind::Index,
                  "Invalid index stages: "},
        StageCase{"NoImplementation", [](pb::Index& i) { i.implementation.reset(); },
                  ErrorKind::Internal, "Index proto was missing implementation field"},
        StageCase{
            "UnknownMetric",
            [](pb::Index& i) { std::get<pb::VectorIndex>(*i.implementation).metric_type = 7; },
            ErrorKind::IO, "failed to decode Protobuf message"},
        StageCase{"DimensionDiffersFromCentroids",
                  [](pb::Index& i) { std::get<pb::VectorIndex>(*i.implementation).dimension = 16; },
                  ErrorKind::Index, "Ivf stage has centroids of 8 values"},
        StageCase{"OffsetPastTheRegion",
                  [](pb::Index& i) { std::get<pb::Ivf>(*stages(i)[0].stage).offsets[2] += 1; },
                  ErrorKind::Index, "partition 2 of 2 rows"},
        StageCase{"FewerOffsetsThanLengths",
                  [](pb::Index& i) { std::get<pb::Ivf>(*stages(i)[0].stage).offsets.pop_back(); },
                  ErrorKind::Index, "Ivf stage has 2 offsets for 3 partitions"},
        StageCase{"CodebookTooShort",
                  [](pb::Index& i) {
                    auto& pq = std::get<pb::Pq>(*stages(i)[1].stage);
                    // 8-bit codes need 256 entries per sub-vector. Only the shape is lowered and
                    // the tensor's data stays, so the two no longer agree.
                    pq.codebook_tensor->shape[0] = 255;
                  },
                  ErrorKind::Index, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The manifest entry's fragment list against the manifest: the fragments an entry lists that the
// dataset never had would be searched twice (by the index and as unindexed fragments).
struct FragmentListCase {
  const char* name;
  std::vector<std::uint64_t> written;  // the fragments of the version the index was built on
  std::vector<std::uint64_t> now;      // the fragments of the version searched
  // nullopt leaves the entry without a bitmap, and such an index must still open.
  std::optional<std::vector<std::uint32_t>> listed;  // the entry's fragment list
  // nullopt where the open must succeed. With several unknown ids it is the lowest: a list of 5
  // and 6 names 5.
  std::optional<std::string> unknown;                // the id the error names
};

// gtest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FragmentListCase& c, std::ostream* os) { *os << c.name; }

class VectorOpenFragmentList : public VectorOpenTest,
                               public ::testing::WithParamInterface<FragmentListCase> {};

// Two commits make the history: the first writes the fragments the index was built on, the second
// sets the current ones and adds the entry. Going from {0, 1, 2} to {0, 2} with 1 still listed is
// accepted, because 1 was once written; 7 was in no commit and is refused.
TEST_P(VectorOpenFragmentList, NamesAnIdTheDatasetNeverHad) {
  const auto& c = GetParam();
  const auto fragments = [&](const std::vector<std::uint64_t>& ids) {
    // decltype names the element type without running the call inside it.
    std::vector<decltype(data_.fragment(0, {4}))> out;
    for (const auto id : ids) out.push_back(data_.fragment(id, {4}));
    return out;
  };
  data_.commit(fragments(c.written));
  vrell_table::format::index::Index entry;
  entry.uuid = vrell_table::format::uuid::Uuid::parse(kUuid).value();
  entry.name = "vector_idx";
  entry.fields = {dataset_->manifest->schema.field("vector")->id};
  if (c.listed) {
    entry.fragment_bitmap.emplace();
    for (const auto id : *c.listed) entry.fragment_bitmap->add(id);
  }
  data_.commit(fragments(c.now), std::vector{entry});
  // The dataset opened in SetUp has a manifest without the entry, so the list would not be looked
  // at; open_fresh() copies whatever is held here.
  dataset_ = data_.open();
  put(sample_file().bytes);
  const auto opened = open_fresh();
  if (!c.unknown) {
    EXPECT_OK(opened);
    return;
  }
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ErrorKind::Index);
  EXPECT_EQ(opened.error().message(),
            fmt::format("Index {} lists fragment {}, which this dataset has never had", kUuid,
                        *c.unknown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorOpenFragmentList,
    ::testing::Values(
        FragmentListCase{"EveryListedIdIsAFragment", {0, 1}, {0, 1}, {{0, 1}}, std::nullopt},
        FragmentListCase{"AnIdNeverWritten", {0, 1}, {0, 1}, {{0, 1, 7}}, "7"},
        FragmentListCase{"OnlyIdsNeverWritten", {0}, {0}, {{5, 6}}, "5"},
        // Deleting every row of a fragment takes it out of the manifest, not out of the index.
        FragmentListCase{"AFragmentRemovedSince", {0, 1, 2}, {0, 2}, {{0, 1, 2}}, std::nullopt},
        FragmentListCase{"NoListAtAll", {0}, {0}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the Ivf stage, Pq is the only one left. Nothing then says where the partitions lie, so
// the index opens with its quantiser but has no codes to search.
TEST_F(VectorOpenTest, APqOnlyFileOpensAsATemplateThatCannotSearch) {
  put(sample_file([](pb::Index& i) { stages(i).erase(stages(i).begin()); }).bytes);
  ASSERT_OK_AND_ASSIGN(auto opened, open_fresh());
  ASSERT_NE(opened->as_any().downcast<pq::PQIndex>(), nullptr);
  auto searched = opened->search(everything(), nullptr);
  ASSERT_FALSE(searched.has_value());
  EXPECT_EQ(searched.error().message(), "PQIndex::search: PQ is not initialized");
}

// Works in the one session of dataset_ rather than through open_fresh(), since a new session for
// each open could not show that a failure had been remembered. The first open fails for want of a
// file, the second on the file's content.
TEST_F(VectorOpenTest, AFailedOpenCachesNothing) {
  EXPECT_FALSE(index::open_vector_index(*dataset_, "vector", kUuid).has_value());  // no file
  put(sample_file([](pb::Index& i) { stages(i).clear(); }).bytes);
  EXPECT_FALSE(index::open_vector_index(*dataset_, "vector", kUuid).has_value());
  EXPECT_EQ(cache::IndexCache(*dataset_->session).get_vector(kUuid), nullptr);
  // An id that is not a path segment never reaches the store.
  EXPECT_FALSE(index::open_vector_index(*dataset_, "vector", "../x/y").has_value());
}

// Every truncation fails; flipped bytes of the footer and the message fail or open an index
// that still searches without reading outside the file; flipped code bytes change distances
// but never which rows exist.
TEST_F(VectorOpenTest, DamagedFilesGiveErrorsNotCrashes) {
  const Sample s = sample_file();
  // Runs from an empty file to one byte short of the whole. A cut file may still open, but then
  // its search has to fail.
  for (std::size_t length = 0; length < s.bytes.size(); ++length) {
    put(tivf::Bytes(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    auto opened = open_fresh();
    if (opened) {
      EXPECT_FALSE((*opened)->search(everything(), nullptr).has_value()) << "length " << length;
    }
  }
  int failures = 0;
  // Covers the message frame and the footer. XOR with 0xFF changes all eight bits, so each round
  // really damages its byte. Which bytes are fatal is left open: the loop must finish without a
  // crash, and at least one round must fail.
  for (std::size_t at = s.region_end; at < s.bytes.size(); ++at) {
    // Starts from the intact bytes each time, so the damage never adds up.
    tivf::Bytes bytes = s.bytes;
    bytes[at] ^= 0xFF;
    put(bytes);
    auto opened = open_fresh();
    if (!opened) {
      ++failures;
      continue;
    }
    auto searched = (*opened)->search(everything(), nullptr);
    if (!searched) ++failures;
  }
  EXPECT_GT(failures, 0);
  // The region holds only codes and row ids, so the open and the search must both succeed. A code
  // byte 0x80 becomes 0xDA, still a valid code, as 8-bit codes use every value from 0 to 255. A
  // damaged row id still counts as a row, because only the number of rows is compared.
  for (std::size_t at = 0; at < s.region_end; ++at) {
    tivf::Bytes bytes = s.bytes;
    bytes[at] ^= 0x5A;
    put(bytes);
    ASSERT_OK_AND_ASSIGN(auto opened, open_fresh());
    ASSERT_OK_AND_ASSIGN(auto searched, opened->search(everything(), nullptr));
    EXPECT_EQ(searched->num_rows(), 5);
  }
}

}  // namespace
}  // namespace vrell::index::vector
