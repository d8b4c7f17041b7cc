// The IVF_HNSW partition build over hand-made shuffled streams: partitions merged in partition
// order whatever order their builds end in, the stream order within a partition, one
// partition's files (PQ storage slices, its level rows), no auxiliary writer, the refusals of
// streams, columns and empty partitions, and the temporary folder removed in every case.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/index/vector/ivf/hnsw_partitions.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/hnsw/level.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_table/format/self_describing.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::index::vector::ivf::io {
namespace {

namespace fs = std::filesystem;
namespace vb = testing::vector_build;
using vrell_core::error::ErrorKind;
using vrell_file::writer::FileWriter;
using Batch = std::shared_ptr<arrow::RecordBatch>;

// Must be a multiple of kM, as the product quantizer cuts each vector into kM sub-vectors: 16 / 4
// = 4 values apiece.
constexpr std::int32_t kDim = 16;
// One code byte per sub-vector, so a row of __pq_code is a list of 4 bytes. shuffled_schema(),
// aux_schema() and pq_ all have to agree on it.
constexpr std::int32_t kM = 4;

// Column order matters here: shuffled() fills the columns by position, and
// OnePartitionsFilesAndLevelRows picks the row ids as column 1 and the codes as column 2.
std::shared_ptr<arrow::Schema> shuffled_schema() {
  return arrow::schema({arrow::field("__ivf_part_id", arrow::uint32()),
                        arrow::field("_rowid", arrow::uint64()),
                        arrow::field("__pq_code", arrow::fixed_size_list(arrow::uint8(), kM))});
}

// A shuffled batch of partition p holding row ids [first, first + n).
Batch shuffled(std::uint32_t p, std::uint64_t first, std::uint64_t n) {
  arrow::UInt32Builder parts;
  arrow::UInt64Builder ids;
  arrow::UInt8Builder codes;
  for (std::uint64_t i = 0; i < n; ++i) {
    EXPECT_TRUE(parts.Append(p).ok());
    EXPECT_TRUE(ids.Append(first + i).ok());
    // Codes follow from the row id, so each row's bytes can be told from its id: row id 300 gets
    // 44, 45, 46, 47, since 300 % 256 = 44. The modulo keeps the value within a byte.
    for (std::int32_t j = 0; j < kM; ++j) EXPECT_TRUE(codes.Append((first + i + j) % 256).ok());
  }
  // The flat byte array is cut into lists of kM, so n rows need exactly n * kM appended bytes.
  auto lists = arrow::FixedSizeListArray::FromArrays(codes.Finish().ValueOrDie(), kM).ValueOrDie();
  // RecordBatch::Make does not check the arrays against the schema, so their order has to follow
  // shuffled_schema() by hand.
  return arrow::RecordBatch::Make(shuffled_schema(), static_cast<std::int64_t>(n),
                                  {parts.Finish().ValueOrDie(), ids.Finish().ValueOrDie(), lists});
}

// The schema is given apart from the batches, so a stream made from no batches at all still
// declares its columns and gets as far as the first read.
vrell_io::stream::BoxedRecordBatchStream stream_of(std::vector<Batch> batches) {
  return vrell_index::scalar::testing::engine_stream(shuffled_schema(), std::move(batches));
}

// What a partition's storage rows look like: row ids first, which is why the tests read ids from
// column 0, then the codes as a non-null list.
std::shared_ptr<arrow::Schema> aux_schema() {
  return arrow::schema(
      {vrell_core::row_id_field(),
       arrow::field("__pq_code", arrow::fixed_size_list(arrow::field("item", arrow::uint8()), kM),
                    false)});
}

// Each test gets its own folder, dataset and writers. A test calls build(), finishes the writers
// it wants to read back, and opens those files with reader(). The members depend on their order of
// declaration: tmp_ is derived from dir_, and tmpdir_ from tmp_.
class HnswPartitionBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // One fragment: row ids are row offsets.
    dataset_ = vb::write_vectors(dir_.path().string() + "/t",
                                 vb::float_lists(vb::clustered_values(kRows, kDim), kDim), kRows);
    // TMPDIR already names this folder, but nothing has created it yet. temporary_folder_gone()
    // needs it to exist too, because fs::is_empty throws for a missing path.
    fs::create_directories(tmp_);
  }

  // Opens a new file directly under dir_, not under tmp_, so that output files never count as
  // leftovers of the build. A schema that cannot be converted comes back as an error, not as a
  // writer.
  Result<FileWriter> writer(const std::string& name, const std::shared_ptr<arrow::Schema>& schema) {
    VRELL_ASSIGN_OR_RETURN(auto engine, vrell_core::datatypes::schema::Schema::from_arrow(*schema));
    return FileWriter::try_new(store_, path(name), std::move(engine), {},
                               std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
  }

  // Expects a complete file: a writer held by the test must have been finished first. value()
  // leaves no room for a soft failure.
  vrell_file::reader::FileReader reader(const std::string& name) const {
    return vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described(
               store_, path(name), nullptr)
        .value();
  }

  // The single place where names become paths, so writer() and reader() given the same name meet
  // at the same file.
  vrell_io::client::Path path(const std::string& name) const {
    return vrell_io::client::Path::from_filesystem_path(dir_.path()).value().child(name).value();
  }

  // Builds partitions of the streams into index.idx / aux.idx (aux optional).
  Result<HnswPartitions> build(std::size_t partitions,
                               std::vector<vrell_io::stream::BoxedRecordBatchStream> streams,
                               bool with_aux = true) {
    // The writers are kept in the fixture, not in a local, because the tests call finish() on them
    // after the build has returned.
    VRELL_ASSIGN_OR_RETURN(index_writer_,
                           writer("index.idx", vrell_index::vector::hnsw::level_schema()));
    if (with_aux) {
      VRELL_ASSIGN_OR_RETURN(auto aux, writer("aux.idx", aux_schema()));
      // When with_aux is false the optional stays empty, and the call below then passes a null
      // auxiliary writer.
      aux_writer_.emplace(std::move(aux));
    }
    // partitions * kDim zeros are cut into one zero centroid per partition. The values need not
    // match the data, as each row already carries its partition number. A fresh model also means
    // that the lengths the tests read were filled by this build.
    ivf_ = Ivf(vb::float_lists(std::vector<float>(partitions * kDim, 0.0F), kDim));
    return write_hnsw_index_partitions(dataset_, "vec", *index_writer_,
                                       aux_writer_ ? &*aux_writer_ : nullptr, ivf_, pq_,
                                       DistanceType::L2, params_, std::move(streams));
  }

  // The dataset and the output files lie beside tmp_, not in it, so anything found here was left
  // behind by a build.
  bool temporary_folder_gone() const { return fs::is_empty(tmp_); }

  // Must exceed every row id handed to a build on dataset_, since ids are offsets into it; the
  // highest is 3060 + 29 = 3089. It is also passed as the rows per fragment, which gives the
  // single fragment.
  static constexpr std::uint64_t kRows = 4000;
  platform::testing::TempDir dir_;
  fs::path tmp_ = dir_.path() / "tmp";
  platform::testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  vrell_io::object_store::ObjectStore store_ = vrell_io::object_store::ObjectStore::local();
  vrell::dataset::Dataset dataset_;
  // Any codebook: the codes of the streams are given, only their storage is built.
  vrell_index::vector::pq::ProductQuantizerPtr pq_ =
      vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>::try_new(
          kM, 8, kDim, testing::ivf::floats(std::vector<float>(256 * kDim, 0.5F)), DistanceType::L2)
          .value();
  HnswBuildParams params_{2, 4, 8, 16, false, 4.0F, true};
  std::optional<FileWriter> index_writer_;
  std::optional<FileWriter> aux_writer_;
  // Holds no centroids until build() replaces it.
  Ivf ivf_{nullptr};
};

TEST_F(HnswPartitionBuild, MergesInPartitionOrderWhateverOrderBuildsEnd) {
  // Partition 0 is by far the largest, so the later ones finish first.
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  streams.push_back(stream_of(
      {shuffled(0, 0, 3000), shuffled(1, 3000, 30), shuffled(2, 3030, 30), shuffled(3, 3060, 30)}));
  ASSERT_OK_AND_ASSIGN(const auto built, build(4, std::move(streams)));
  // Both files have to be finished before reader() can open them below.
  ASSERT_OK(index_writer_->finish());
  ASSERT_OK(aux_writer_->finish());
  const auto index = reader("index.idx");
  const auto aux = reader("aux.idx");
  ASSERT_EQ(index.num_batches(), 4);
  ASSERT_EQ(aux.num_batches(), 4);
  ASSERT_EQ(built.metadata.size(), 4U);
  ASSERT_EQ(built.aux.lengths(), (std::vector<std::uint32_t>{3000, 30, 30, 30}));
  // The merged index file has one batch per partition with all its levels together, so its row
  // count is the last level offset, and the model records the same number. The auxiliary file
  // counts vectors instead, so its batch p has built.aux.lengths()[p] rows.
  for (std::int32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(index.num_rows_in_batch(p), built.metadata[p].level_offsets.back()) << p;
    EXPECT_EQ(ivf_.lengths[p], built.metadata[p].level_offsets.back()) << p;
    EXPECT_EQ(aux.num_rows_in_batch(p), built.aux.lengths()[p]) << p;
  }
  // Node i of partition 3 is its i-th row id.
  ASSERT_OK_AND_ASSIGN(const auto rows,
                       aux.read_batch(3, vrell_io::ReadBatchParams::full(), aux.schema()));
  // Partition 3 was streamed with ids 3060 to 3089. Finding 3060 in batch 3 shows that the batch
  // belongs to that partition and not merely that the sizes fit, as partitions 1 to 3 all have 30
  // rows.
  EXPECT_EQ(vrell_index::testing::u64_values(*rows->column(0)).front(), 3060U);
  EXPECT_TRUE(temporary_folder_gone());
}

// Position means the place in the vector of streams. Both streams feed partition 0, and the rows
// of stream 1 are stored ahead of those of stream 0.
TEST_F(HnswPartitionBuild, StreamsOfOnePartitionComeLargestPositionFirst) {
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  streams.push_back(stream_of({shuffled(0, 0, 40)}));
  streams.push_back(stream_of({shuffled(0, 100, 40)}));
  ASSERT_OK(build(1, std::move(streams)));
  ASSERT_OK(aux_writer_->finish());
  const auto aux = reader("aux.idx");
  ASSERT_OK_AND_ASSIGN(const auto rows,
                       aux.read_batch(0, vrell_io::ReadBatchParams::full(), aux.schema()));
  const auto ids = vrell_index::testing::u64_values(*rows->column(0));
  EXPECT_EQ(ids.front(), 100U);
  // Stream 1 fills rows 0 to 39 with ids 100 to 139, so row 40 is the first one of stream 0.
  EXPECT_EQ(ids[40], 0U);
}

TEST_F(HnswPartitionBuild, WithoutAnAuxiliaryWriterNoStorageIsBuilt) {
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  streams.push_back(stream_of({shuffled(0, 0, 50), shuffled(1, 50, 50)}));
  // The graphs are still built and described, one metadata entry per partition; only the storage
  // side stays at zero partitions.
  ASSERT_OK_AND_ASSIGN(const auto built, build(2, std::move(streams), /*with_aux=*/false));
  EXPECT_EQ(built.metadata.size(), 2U);
  EXPECT_EQ(built.aux.num_partitions(), 0U);
  EXPECT_TRUE(temporary_folder_gone());
}

TEST_F(HnswPartitionBuild, APartitionWithoutVectorsGetsAnEmptyGraph) {
  auto& capture = platform::testing::LogCapture::instance();
  // The capture is one shared instance, so whatever was logged earlier is taken out first.
  // Otherwise the line searched for below could come from another test.
  capture.take();
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  // Partition 1 is simply absent from the stream; there is no batch of zero rows for it.
  streams.push_back(stream_of({shuffled(0, 0, 50), shuffled(2, 50, 50)}));
  ASSERT_OK_AND_ASSIGN(const auto built, build(3, std::move(streams)));
  ASSERT_OK(index_writer_->finish());
  ASSERT_OK(aux_writer_->finish());
  ASSERT_EQ(built.metadata.size(), 3U);
  // A single offset of 0 means no levels. Its last element is then 0 rows, which is why the
  // model's length for this partition is 0 as well.
  EXPECT_EQ(built.metadata[1].level_offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(ivf_.lengths[1], 0U);
  EXPECT_EQ(built.aux.lengths(), (std::vector<std::uint32_t>{50, 0, 50}));
  // An empty partition writes no file batch: partitions are found by their row ranges.
  EXPECT_EQ(reader("index.idx").num_batches(), 2);
  EXPECT_EQ(reader("aux.idx").num_batches(), 2);
  // Partition 2 is the second batch of the file although its number is 2, so its length is checked
  // through the model and not through a batch number.
  EXPECT_EQ(ivf_.lengths[2], built.metadata[2].level_offsets.back());
  const auto lines =
      capture.take_messages("vrell::index::vector::ivf::io", platform::log::Level::kDebug);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Finished building HNSW partition 1"),
            lines.end());
  EXPECT_TRUE(temporary_folder_gone());
}

// Two ways for the first read to give no batch: the stream ends, or it yields an error. Both get
// the same prefix, and the part after it tells them apart.
TEST_F(HnswPartitionBuild, RefusesStreamsThatFailOrEndAtOnce) {
  std::vector<vrell_io::stream::BoxedRecordBatchStream> empty;
  empty.push_back(stream_of({}));
  EXPECT_ERROR_CONTAINS(build(1, std::move(empty)), "failed to read batch: end of stream");
  std::vector<vrell_core::Result<Batch>> items;
  items.push_back(std::unexpected(vrell_core::Error::io("disk gone")));
  std::vector<vrell_io::stream::BoxedRecordBatchStream> failing;
  failing.push_back(std::make_unique<vrell_index::scalar::testing::ItemStream>(shuffled_schema(),
                                                                               std::move(items)));
  EXPECT_ERROR_CONTAINS(build(1, std::move(failing)), "failed to read batch: ");
  // Checked once after both refusals, so a folder left by either build would show.
  EXPECT_TRUE(temporary_folder_gone());
}

TEST_F(HnswPartitionBuild, OnePartitionsFilesAndLevelRows) {
  // More than two slices of 10240 rows, so that the storage is written as two full slices and a
  // remainder. dataset_ has only 4000 rows, hence a larger dataset of its own.
  constexpr std::uint64_t kBig = 25000;
  auto big = vb::write_vectors(dir_.path().string() + "/big",
                               vb::float_lists(vb::clustered_values(kBig, kDim), kDim), kBig);
  const auto batch = shuffled(0, 0, kBig);
  // The build takes lists of arrays; here each list has one array with all 25000 rows. Ids and
  // codes must line up row by row.
  const RowIdArrays ids{std::static_pointer_cast<arrow::UInt64Array>(batch->column(1))};
  const CodeArrays codes{std::static_pointer_cast<arrow::FixedSizeListArray>(batch->column(2))};
  ASSERT_OK_AND_ASSIGN(auto levels, writer("levels", vrell_index::vector::hnsw::level_schema()));
  ASSERT_OK_AND_ASSIGN(auto rows, writer("rows", aux_schema()));
  // Both writers are handed over, and the files are opened right afterwards with no finish() here:
  // completing them is part of this call.
  ASSERT_OK_AND_ASSIGN(const std::size_t level_rows,
                       build_hnsw_partition(big, "vec", DistanceType::L2, params_,
                                            std::move(levels), std::move(rows), pq_, ids, codes));
  const auto level_file = reader("levels");
  const auto row_file = reader("rows");
  // A partition's own level file carries its graph description as JSON in the schema metadata,
  // under this key.
  ASSERT_OK_AND_ASSIGN(const auto metadata, vrell_index::vector::hnsw::HnswMetadata::from_json(
                                                level_file.schema().metadata.at("vrell:hnsw")));
  EXPECT_EQ(level_rows, metadata.level_offsets.back());
  EXPECT_EQ(level_file.num_batches(), 2);  // one per level
  // Level 0 contains every vector. The rows of the second batch come on top, so level_rows is
  // larger than kBig whenever that level has any.
  EXPECT_EQ(level_file.num_rows_in_batch(0), kBig);
  ASSERT_EQ(row_file.num_batches(), 3);
  EXPECT_EQ(row_file.num_rows_in_batch(0), 10240U);
  EXPECT_EQ(row_file.num_rows_in_batch(1), 10240U);
  // 25000 - 2 * 10240 = 4520.
  EXPECT_EQ(row_file.num_rows_in_batch(2), 4520U);
}

TEST_F(HnswPartitionBuild, TheStreamMustHoldTheColumnAndRowIds) {
  ASSERT_OK_AND_ASSIGN(auto index, writer("index.idx", vrell_index::vector::hnsw::level_schema()));
  // Two zero centroids, to go with the partition range {0, 2} passed below.
  Ivf model(vb::float_lists(std::vector<float>(2 * kDim, 0.0F), kDim));
  const auto no_vectors = arrow::schema({arrow::field("_rowid", arrow::uint64())});
  const auto no_ids = arrow::schema({arrow::field("vec", vb::vector_type(kDim))});
  // Each schema lacks one of the two columns the message names: the first has row ids but no vec,
  // the second vec but no row ids.
  for (const auto& [schema, error] :
       {std::pair{no_vectors, "column vec does not exist in data stream"},
        std::pair{no_ids, "ROW ID is not set when building index partitions"}}) {
    // No batches at all: the error has to come from the schema, as reading would only reach the
    // end of the stream.
    auto stream = vrell_index::scalar::testing::engine_stream(schema, {});
    const auto got = builder::build_hnsw_partitions(dataset_, index, nullptr, *stream, "vec", model,
                                                    pq_, DistanceType::L2, params_, {0, 2}, nullptr,
                                                    10240, 2, std::nullopt);
    EXPECT_ERROR_CODE(got, ErrorKind::Schema);
    EXPECT_ERROR_CONTAINS(got, error);
  }
}

}  // namespace
}  // namespace vrell::index::vector::ivf::io
