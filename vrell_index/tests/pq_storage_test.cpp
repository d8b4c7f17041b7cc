// PQ storage: the refusals of a storage's rows and sizes, distances by table look-up, partition
// writes in bounded batches, and the auxiliary file opened, loaded per partition and refused when
// an entry is missing or damaged.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/testing/assert.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/pb.hpp"
#include "vrell_index/tests/storage_fixtures.hpp"
#include "vrell_index/vector/pq/distance.hpp"
#include "vrell_index/vector/pq/storage.hpp"

namespace vrell_index::vector::pq::storage {
namespace {

using vrell_core::Result;
using vrell_core::error::ErrorKind;

// Two sub-vectors of 4 / 2 = 2 values each, with 256 centroids apiece, so a complete codebook
// holds 256 × 4 = 1024 values.
constexpr std::size_t kDim = 4;
constexpr std::size_t kM = 2;

// The length is a parameter so that tests can ask for a codebook that is too short or empty.
// Values run from 0 to 24 in steps of 0.25, which floats hold exactly, and start over after 97
// entries.
std::shared_ptr<arrow::FloatArray> codebook(std::size_t values = 256 * kDim) {
  arrow::FloatBuilder builder;
  for (std::size_t i = 0; i < values; ++i) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns something.
    EXPECT_TRUE(builder.Append(static_cast<float>(i % 97) * 0.25F).ok());
  }
  return std::static_pointer_cast<arrow::FloatArray>(builder.Finish().ValueOrDie());
}

// The bytes follow from first_id and the position within the batch, so the same arguments give the
// same codes again. With first_id 0 and m = 2 the rows are {0, 31}, {62, 93} and so on; with
// first_id 103 the first code is 721 % 256 = 209.
std::shared_ptr<arrow::Array> code_lists(std::int64_t rows, std::int32_t m,
                                         std::uint64_t first_id) {
  arrow::UInt8Builder codes;
  // r counts single codes here, not rows: rows × m of them are packed into lists of m below.
  for (std::int64_t r = 0; r < rows * m; ++r) {
    EXPECT_TRUE(codes.Append(static_cast<std::uint8_t>((first_id * 7 + r * 31) % 256)).ok());
  }
  return arrow::FixedSizeListArray::FromArrays(codes.Finish().ValueOrDie(), m).ValueOrDie();
}

// Builds rows with the ids first_id, first_id + 1 and so on. The column order matters to the tests
// below, which remove _rowid as column 0 and __pq_code as column 1.
std::shared_ptr<arrow::RecordBatch> pq_rows(std::int64_t rows, std::uint64_t first_id = 0,
                                            std::int32_t m = kM) {
  arrow::UInt64Builder ids;
  for (std::int64_t r = 0; r < rows; ++r) EXPECT_TRUE(ids.Append(first_id + r).ok());
  auto codes = code_lists(rows, m, first_id);
  // The code field takes its type from the array, so the list size in the schema follows m even
  // when a test asks for a wrong one.
  const auto schema = arrow::schema({arrow::field("_rowid", arrow::uint64(), false),
                                     arrow::field("__pq_code", codes->type(), false)});
  return arrow::RecordBatch::Make(schema, rows, {ids.Finish().ValueOrDie(), codes});
}

// Passes a complete codebook and matching sizes, so a refusal can come from the batch or the
// metric alone.
Result<std::shared_ptr<ProductQuantizationStorage>> storage_of(
    std::shared_ptr<arrow::RecordBatch> batch, DistanceType metric = DistanceType::L2) {
  return ProductQuantizationStorage::make(codebook(), std::move(batch), 8, kM, kDim, metric);
}

// The construction is stored as a function, so it runs inside the test body and its expectations
// are reported for that test, not while gtest is still listing the cases.
struct MakeErrorCase {
  std::string name;
  std::function<Result<std::shared_ptr<ProductQuantizationStorage>>()> make;
  ErrorKind kind;
  std::string text;
};

class PqStorageMakeErrorTest : public ::testing::TestWithParam<MakeErrorCase> {};

// The text is matched as a part of the message, while the kind must match exactly.
TEST_P(PqStorageMakeErrorTest, Refused) {
  const auto made = GetParam().make();
  EXPECT_ERROR_CODE(made, GetParam().kind);
  EXPECT_ERROR_CONTAINS(made, GetParam().text);
}

// Swaps one column of a two-row batch and leaves the other valid. The replacement must have two
// rows too, since Arrow refuses a column whose length differs from the batch, and the name must be
// one of the two existing fields.
std::shared_ptr<arrow::RecordBatch> with_column(const std::string& name,
                                                std::shared_ptr<arrow::Array> column) {
  const auto base = pq_rows(2);
  const int at = base->schema()->GetFieldIndex(name);
  return base->SetColumn(at, arrow::field(name, column->type()), std::move(column)).ValueOrDie();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PqStorageMakeErrorTest,
    ::testing::Values(
        MakeErrorCase{"NoRowIds",
                      [] { return storage_of(pq_rows(2)->RemoveColumn(0).ValueOrDie()); },
                      ErrorKind::Index, "Row ID column not found from PQ storage"},
        MakeErrorCase{"SignedRowIds",
                      [] {
                        // Signed ids of the same 64-bit width: the name and length are right, so
                        // the type check is what refuses them.
                        arrow::Int64Builder ids;
                        EXPECT_TRUE(ids.AppendValues({1, 2}).ok());
                        return storage_of(with_column("_rowid", ids.Finish().ValueOrDie()));
                      },
                      ErrorKind::Index, "Row ID column is not of type UInt64"},
        MakeErrorCase{"NoCodes",
                      [] { return storage_of(pq_rows(2)->RemoveColumn(1).ValueOrDie()); },
                      ErrorKind::Index, "__pq_code column not found from PQ storage"},
        MakeErrorCase{"WideCodes",
                      [] {
                        // Four values in lists of 2 give the two rows the batch needs and the
                        // right list size, which leaves the element type as the one thing wrong.
                        arrow::UInt16Builder codes;
                        EXPECT_TRUE(codes.AppendValues({1, 2, 3, 4}).ok());
                        return storage_of(with_column(
                            "__pq_code",
                            arrow::FixedSizeListArray::FromArrays(codes.Finish().ValueOrDie(), 2)
                                .ValueOrDie()));
                      },
                      ErrorKind::Index,
                      "__pq_code column is not of type UInt8: fixed_size_list<item: uint16>[2]"},
        MakeErrorCase{"CodeListSize", [] { return storage_of(pq_rows(2, 0, 3)); }, ErrorKind::Index,
                      "__pq_code lists hold 3 codes, expected num_sub_vectors 2"},
        MakeErrorCase{"ShortCodebook",
                      [] {
                        // One centroid row short: 255 × 4 = 1020 values instead of 1024.
                        return ProductQuantizationStorage::make(codebook(255 * kDim), pq_rows(2), 8,
                                                                kM, kDim, DistanceType::L2);
                      },
                      ErrorKind::Index, "codebook holds 1020 values, expected 1024"},
        MakeErrorCase{"NoSubVectors",
                      [] {
                        // A size of zero is reported as InvalidInput, unlike the mismatches
                        // between data and sizes above, which are Index errors.
                        return ProductQuantizationStorage::make(codebook(), pq_rows(2), 8, 0, kDim,
                                                                DistanceType::L2);
                      },
                      ErrorKind::InvalidInput, "num_sub_vectors must be positive"},
        MakeErrorCase{"NoDimension",
                      [] {
                        // An empty codebook fits dimension 0, as 256 × 0 = 0, so its length cannot
                        // be what is refused here.
                        return ProductQuantizationStorage::make(codebook(0), pq_rows(2), 8, kM, 0,
                                                                DistanceType::L2);
                      },
                      ErrorKind::InvalidInput, "dimension must be positive"},
        MakeErrorCase{"FourBits",
                      [] {
                        return ProductQuantizationStorage::make(codebook(), pq_rows(2), 4, kM, kDim,
                                                                DistanceType::L2);
                      },
                      ErrorKind::Index, "nbits can only be 8"}),
    [](const auto& info) { return info.param.name; });

// Entry (j, c) is j + c / 1000, so a sum shows which entries went into it. Row 0 has codes {200,
// 1} and gives 0.200 + 1.001 = 1.201; row 1 has {3, 7} and gives 0.003 + 1.007 = 1.010.
TEST(PqDistCalculatorTest, SumsTableEntriesInSubVectorOrder) {
  std::vector<float> table(2 * 256);
  for (std::size_t j = 0; j < 2; ++j) {
    for (std::size_t c = 0; c < 256; ++c) {
      table[j * 256 + c] = static_cast<float>(j) + static_cast<float>(c) / 1000.0F;
    }
  }
  arrow::UInt8Builder codes;
  ASSERT_TRUE(codes.AppendValues({200, 1, 3, 7}).ok());
  const auto code_array =
      std::static_pointer_cast<const arrow::UInt8Array>(codes.Finish().ValueOrDie());
  const PQDistCalculator calculator(table, code_array, 2, 256, 2);
  // Ids out of order and repeated: results come back in the order asked for, one per id, without
  // sorting or merging.
  ASSERT_OK_AND_ASSIGN(const auto distances,
                       calculator.distance(std::vector<std::uint32_t>{1, 0, 1}));
  ASSERT_EQ(distances.size(), 3U);
  // Decimal fractions such as 0.003 are not exact in binary, hence the tolerance. The repeated id
  // must give exactly the same value, so that check has none.
  EXPECT_NEAR(distances[0], 1.010F, 1e-6);
  EXPECT_NEAR(distances[1], 1.201F, 1e-6);
  EXPECT_EQ(distances[0], distances[2]);
  // Id 2 is the first one past the two rows. One bad id fails the whole call, even though id 0 is
  // valid.
  EXPECT_ERROR_CODE(calculator.distance(std::vector<std::uint32_t>{0, 2}), ErrorKind::Index);
}

// A Cosine storage measures with the L2 table. The expected table is built from the query as it
// stands, which is not of unit length, so equality also shows that the calculator does not
// normalise it.
TEST(PqStorageTest, CalculatorMatchesTheQuantiserTable) {
  ASSERT_OK_AND_ASSIGN(const auto storage, storage_of(pq_rows(5, 40), DistanceType::Cosine));
  EXPECT_EQ(storage->len(), 5U);
  // Ids start at 40, so the fifth row has id 44. Positions and ids differ on purpose: the
  // calculator is asked for positions 0 to 4.
  EXPECT_EQ(storage->row_ids()[4], 44U);
  const std::vector<float> query = {0.5F, -1.0F, 2.0F, 3.25F};
  ASSERT_OK_AND_ASSIGN(const auto calculator, storage->dist_calculator(query));
  const auto cb = storage->codebook();
  const auto table = distance::l2_distance_table<arrow::FloatType>(
      std::span<const float>(cb->raw_values(), cb->length()), 8, kM, query);
  // Compared for exact equality, so a look-up per row must add the entries in an order that rounds
  // like the bulk sum over all rows.
  const auto expected = distance::compute_l2_distance(table, 8, kM, storage->pq_codes());
  ASSERT_OK_AND_ASSIGN(const auto got,
                       calculator->distance(std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(got, expected);
}

// A Dot storage can be built, and the refusal comes when a calculator is asked for. For L2 the
// query length is checked: 5 values against a dimension of 4.
TEST(PqStorageTest, CalculatorRefusals) {
  ASSERT_OK_AND_ASSIGN(const auto dot, storage_of(pq_rows(2), DistanceType::Dot));
  const std::vector<float> query(kDim, 1.0F);
  EXPECT_ERROR_CODE(dot->dist_calculator(query), ErrorKind::NotSupported);
  EXPECT_ERROR_CONTAINS(dot->dist_calculator(query),
                        "not implemented: Metric type not supported: Dot");
  ASSERT_OK_AND_ASSIGN(const auto l2, storage_of(pq_rows(2)));
  EXPECT_ERROR_CODE(l2->dist_calculator(std::vector<float>(kDim + 1, 1.0F)), ErrorKind::Index);
}

// The one row is there just to obtain the schema, which does not depend on the number of rows.
std::shared_ptr<arrow::Schema> pq_schema() { return pq_rows(1)->schema(); }

// The expected batch sizes leave out the marker batch that the test itself adds.
struct WriteCase {
  std::string name;
  std::int64_t rows;
  std::vector<std::int64_t> batches;
};

class PqStorageWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PqStorageWriteTest, SlicesOfAtMost10240Rows) {
  // The marker is a second storage of one row written after the first. It lets the case without
  // rows produce a complete file, and it shows that the next partition starts a new batch instead
  // of filling up the last one.
  testing::MemoryFiles files;
  ASSERT_OK_AND_ASSIGN(const auto storage, storage_of(pq_rows(GetParam().rows)));
  ASSERT_OK_AND_ASSIGN(const auto marker, storage_of(pq_rows(1, 999999)));
  ASSERT_OK(files.write("part.vrell", pq_schema(), [&](auto& writer) -> Result<void> {
    VRELL_TRY(storage->write_partition(writer));
    return marker->write_partition(writer);  // a file needs one batch to finish
  }));
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("part.vrell"));
  // The marker's batch comes last. For NoRows it is the one batch in the file, which shows that an
  // empty storage writes nothing, not even an empty batch.
  auto expected = GetParam().batches;
  expected.push_back(1);
  ASSERT_EQ(reader.num_batches(), static_cast<std::int32_t>(expected.size()));
  for (std::size_t b = 0; b < expected.size(); ++b) {
    EXPECT_EQ(reader.num_rows_in_batch(static_cast<std::int32_t>(b)),
              static_cast<std::uint64_t>(expected[b]));
  }
  if (GetParam().rows > 0) {
    // Reads just the storage's own rows, leaving the marker out, and compares them as one batch,
    // so the slices must join up without a gap or overlap.
    ASSERT_OK_AND_ASSIGN(const auto back, reader.read_range(0, GetParam().rows, reader.schema()));
    EXPECT_TRUE(back->Equals(*storage->batch()));
  }
}

// 25000 rows split into 10240 + 10240 + 4520. Exactly 10240 rows must give one batch and no empty
// one after it.
INSTANTIATE_TEST_SUITE_P(Rows, PqStorageWriteTest,
                         ::testing::Values(WriteCase{"Rows25000", 25000, {10240, 10240, 4520}},
                                           WriteCase{"Rows10240", 10240, {10240}},
                                           WriteCase{"NoRows", 0, {}}),
                         [](const auto& info) { return info.param.name; });

/// What an auxiliary file is made of; each test damages one part.
struct AuxiliaryParts {
  // The empty partition in the middle checks that it keeps its number although it has no rows. The
  // lengths sum to 8 rows.
  std::vector<std::uint32_t> lengths = {3, 0, 5};
  std::optional<std::string> index = R"({"type":"IVF_HNSW","distance_type":"l2"})";
  bool ivf = true;
  std::optional<std::string> pq{};  ///< none: the true metadata
  // Separate from pq, because an empty pq already means that the true metadata is written; this
  // flag leaves the key out altogether.
  bool drop_pq = false;
  // Held as a plain array rather than a float array so that a test can put in another element
  // type.
  std::shared_ptr<arrow::Array> codebook_values = codebook();
  std::int32_t code_list_size = kM;
  std::uint32_t layout_extra = 0;  ///< rows the layout claims beyond the written ones
};

// Writes the rows, then the codebook, then the layout, and adds the metadata last. The codebook
// has to come before the PQ metadata, which records the position that writing it returned.
Result<void> write_auxiliary(vrell_file::writer::FileWriter& writer, const AuxiliaryParts& parts) {
  ivf::storage::IvfData ivf = ivf::storage::IvfData::empty();
  // Ids run on across partitions. With lengths {3, 0, 5} partition 0 has ids 100 to 102, partition
  // 1 has none and partition 2 has 103 to 107.
  std::uint64_t first_id = 100;
  for (const std::uint32_t n : parts.lengths) {
    const auto rows = pq_rows(n, first_id, parts.code_list_size);
    first_id += n;
    // No batch is written for an empty partition, but it is still added to the layout below;
    // without that the later partitions would move down by one.
    if (n > 0) {
      VRELL_TRY(writer.write(std::span(&rows, 1)));
    }
    ivf.add_partition(n);
  }
  // Adds a partition with no rows behind it, so the layout's total exceeds the rows in the file: 8
  // + 1 = 9 against 8.
  if (parts.layout_extra > 0) ivf.add_partition(parts.layout_extra);
  // The codebook is stored as rows of the full dimension, so a length that is a multiple of 4 can
  // be written even when there are too few rows.
  const auto lists =
      arrow::FixedSizeListArray::FromArrays(parts.codebook_values, kDim).ValueOrDie();
  VRELL_ASSIGN_OR_RETURN(const auto tensor,
                         pb::tensor_from(static_cast<const arrow::FixedSizeListArray&>(*lists)));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer.write_protobuf(tensor));
  if (parts.ivf) {
    VRELL_TRY(ivf.write(writer));
  }
  if (parts.index) writer.add_metadata(std::string(kIndexMetadataKey), *parts.index);
  if (!parts.drop_pq) {
    writer.add_metadata(
        std::string(kPqMetadataKey),
        parts.pq.value_or(ProductQuantizationMetadata{position, 8, kM, kDim}.to_json()));
  }
  return {};
}

// The schema is built with the same list size as the rows. A wrong size therefore gets past the
// writer and is left for opening to refuse. An error from writing is returned in the same way as
// one from opening.
Result<IvfProductQuantizationStorage> open_auxiliary(testing::MemoryFiles& files,
                                                     const AuxiliaryParts& parts) {
  const auto schema = pq_rows(1, 0, parts.code_list_size)->schema();
  VRELL_TRY(files.write("aux.idx", schema, [&](auto& w) { return write_auxiliary(w, parts); }));
  VRELL_ASSIGN_OR_RETURN(auto reader, files.open("aux.idx"));
  return IvfProductQuantizationStorage::open(std::move(reader));
}

TEST(IvfPqStorageTest, LoadsEachPartitionFromItsRows) {
  testing::MemoryFiles files;
  ASSERT_OK_AND_ASSIGN(const auto opened, open_auxiliary(files, {}));
  EXPECT_EQ(opened.num_partitions(), 3U);
  EXPECT_EQ(opened.metric_type(), DistanceType::L2);
  // Partition 2 starts after 3 + 0 rows. Its ids therefore begin at 103, and since the codes
  // depend on that first id, the comparison covers both columns.
  ASSERT_OK_AND_ASSIGN(const auto last, opened.load_partition(2));
  ASSERT_EQ(last->len(), 5U);
  EXPECT_TRUE(last->batch()->Equals(*pq_rows(5, 103)));
  // Loading again gives equal rows, so the first load uses nothing up.
  ASSERT_OK_AND_ASSIGN(const auto again, opened.load_partition(2));
  EXPECT_TRUE(again->batch()->Equals(*last->batch()));
  // An empty partition loads as an empty storage, not as an error; index 3, one past the last, is
  // an error.
  ASSERT_OK_AND_ASSIGN(const auto empty, opened.load_partition(1));
  EXPECT_TRUE(empty->is_empty());
  EXPECT_ERROR_CODE(opened.load_partition(3), ErrorKind::Index);
}

// Rebuilds the file from what was loaded, with the steps in the same order as write_auxiliary.
// Equal bytes then show that loading loses nothing that gets written. The partitions are far below
// 10240 rows, so each non-empty one is a single batch in both files.
TEST(IvfPqStorageTest, RewrittenFileIsTheSameByteForByte) {
  testing::MemoryFiles files;
  const AuxiliaryParts parts{.lengths = {4, 0, 2, 7}};
  ASSERT_OK_AND_ASSIGN(const auto opened, open_auxiliary(files, parts));
  const auto schema = pq_rows(1)->schema();
  ASSERT_OK(files.write("copy.idx", schema, [&](auto& writer) -> Result<void> {
    auto ivf = ivf::storage::IvfData::empty();
    for (std::size_t p = 0; p < opened.num_partitions(); ++p) {
      VRELL_ASSIGN_OR_RETURN(const auto partition, opened.load_partition(p));
      VRELL_TRY(partition->write_partition(writer));
      // Added for empty partitions too, so that partition numbers and lengths match those of the
      // source file.
      ivf.add_partition(static_cast<std::uint32_t>(partition->len()));
    }
    const auto lists = arrow::FixedSizeListArray::FromArrays(opened.codebook(), kDim).ValueOrDie();
    VRELL_ASSIGN_OR_RETURN(const auto tensor,
                           pb::tensor_from(static_cast<const arrow::FixedSizeListArray&>(*lists)));
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer.write_protobuf(tensor));
    VRELL_TRY(ivf.write(writer));
    writer.add_metadata(std::string(kIndexMetadataKey), *parts.index);
    // A copy of the loaded metadata with the position from this write. Keeping the old one would
    // tie the copy to the place of the codebook in another file.
    auto metadata = opened.metadata();
    metadata.codebook_position = position;
    writer.add_metadata(std::string(kPqMetadataKey), metadata.to_json());
    return {};
  }));
  EXPECT_EQ(files.bytes("copy.idx"), files.bytes("aux.idx"));
}

// 40 loads over 5 partitions ask for each partition 8 times through one shared const object. The
// lengths are all different, so a result returned in the wrong place shows up as a wrong length.
TEST(IvfPqStorageTest, PartitionsLoadConcurrently) {
  testing::MemoryFiles files;
  ASSERT_OK_AND_ASSIGN(const auto opened, open_auxiliary(files, {.lengths = {4, 0, 2, 7, 1}}));
  const auto loaded = vrell_core::utils::fan_out::in_order(
      vrell_core::utils::runtime::blocking_pool(), 40, 8,
      [&](std::size_t i) { return opened.load_partition(i % opened.num_partitions()); });
  ASSERT_OK(loaded);
  for (std::size_t i = 0; i < loaded->size(); ++i) {
    EXPECT_EQ((*loaded)[i]->len(), opened.ivf().lengths()[i % opened.num_partitions()]);
  }
}

/// Damage done to the bytes of a good auxiliary file.
struct Damage {
  // Edits the bytes in place and may shorten them, even to nothing.
  std::string name;
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

class IvfPqStorageDamageTest : public ::testing::TestWithParam<Damage> {};

// Whatever the damage, opening and loading every partition ends in a value or an error.
TEST_P(IvfPqStorageDamageTest, NeverCrashes) {
  testing::MemoryFiles files;
  // Checks first that the undamaged file opens, so the cases below start from a good file. It also
  // writes the aux.idx that is read next.
  ASSERT_OK(open_auxiliary(files, {}));
  auto bytes = files.bytes("aux.idx");
  GetParam().apply(bytes);
  files.put("damaged.idx", bytes);
  auto reader = files.open("damaged.idx");
  // A refusal at this point or at a later step passes the test; what counts is that it arrives as
  // an error value.
  if (!reader) return;
  const auto opened = IvfProductQuantizationStorage::open(std::move(*reader));
  if (!opened) return;
  // Goes one past the last partition on purpose, so the range check is exercised with damaged
  // layouts as well.
  for (std::size_t p = 0; p <= opened->num_partitions(); ++p) {
    const auto storage = opened->load_partition(p);
    // An empty partition has no row 0 to measure, so it is skipped along with those that fail to
    // load.
    if (!storage || (*storage)->is_empty()) continue;
    const std::vector<float> query(kDim, 1.0F);
    if (auto calculator = (*storage)->dist_calculator(query)) {
      (void)(*calculator)->distance(std::vector<std::uint32_t>{0});
    }
  }
}

// Builds 7 truncations and, at 27 positions, one flip and one overwrite: 61 cases. Positions are
// counted back from the end of the file, 1, 24, 47 and so on up to 599. The rows are written
// first, so the end is where the later parts lie.
std::vector<Damage> damages() {
  std::vector<Damage> out;
  for (const std::size_t cut : {1, 9, 16, 17, 40, 120, 400}) {
    // A cut as long as the file or longer leaves an empty file, since the unsigned subtraction
    // would otherwise wrap round. The lambda copies cut because it runs long after the loop has
    // ended.
    out.push_back({"Truncated" + std::to_string(cut), [cut](auto& bytes) {
                     bytes.resize(bytes.size() > cut ? bytes.size() - cut : 0);
                   }});
  }
  for (std::size_t back = 1; back <= 600; back += 23) {
    out.push_back({"Flipped" + std::to_string(back), [back](auto& bytes) {
                     // XOR with a non-zero mask changes the byte whatever it held, so the damage
                     // is real at each position the file has.
                     if (back <= bytes.size()) bytes[bytes.size() - back] ^= 0xA5;
                   }});
    out.push_back({"Huge" + std::to_string(back), [back](auto& bytes) {
                     // Sets up to four neighbouring bytes to 0xFF, moving towards the start of the
                     // file, so that a length or offset stored there becomes very large. The bound
                     // stops at the first byte; for back = 1 it covers the last four bytes.
                     for (std::size_t k = 0; k < 4 && back + k <= bytes.size(); ++k) {
                       bytes[bytes.size() - back - k] = 0xFF;
                     }
                   }});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Bytes, IvfPqStorageDamageTest, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return info.param.name; });

// The right number of values, 1024, in the wrong type, so the length check cannot be the one that
// refuses it. Append takes the raw 16 bits, and zero bits mean 0.0.
std::shared_ptr<arrow::Array> half_codebook() {
  arrow::HalfFloatBuilder builder;
  for (int i = 0; i < 256 * static_cast<int>(kDim); ++i) EXPECT_TRUE(builder.Append(0).ok());
  return builder.Finish().ValueOrDie();
}

// The parts differ from the defaults in one member, so the expected message can be traced to that
// change.
struct OpenErrorCase {
  std::string name;
  AuxiliaryParts parts;
  ErrorKind kind;
  std::string text;
};

class IvfPqStorageOpenErrorTest : public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(IvfPqStorageOpenErrorTest, Refused) {
  testing::MemoryFiles files;
  const auto opened = open_auxiliary(files, GetParam().parts);
  EXPECT_ERROR_CODE(opened, GetParam().kind);
  EXPECT_ERROR_CONTAINS(opened, GetParam().text);
}

// ShortCodebook has 128 × 4 = 512 values, still whole lists of 4, so it can be written and fails
// on opening. LengthsPastTheRows claims 3 + 0 + 5 + 1 = 9 rows against 8 written. The kind differs
// with the failure: an unknown distance name is an Arrow error and a position past the end an IO
// error, while the rest are Index errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, IvfPqStorageOpenErrorTest,
    ::testing::Values(
        OpenErrorCase{"NoIndexKey",
                      {.index = std::nullopt},
                      ErrorKind::Index,
                      "Reading PQ storage: index key vrell:index not found"},
        OpenErrorCase{
            "IndexNotJson", {.index = "{"}, ErrorKind::Index, "Failed to parse index metadata: "},
        OpenErrorCase{"UnknownDistance",
                      {.index = R"({"type":"IVF_HNSW","distance_type":"manhattan"})"},
                      ErrorKind::Arrow,
                      "manhattan"},
        OpenErrorCase{
            "NoIvfKey", {.ivf = false}, ErrorKind::Index, "vrell:ivf not found during search"},
        OpenErrorCase{"NoPqKey",
                      {.drop_pq = true},
                      ErrorKind::Index,
                      "Reading PQ storage: metadata key vrell:pq not found"},
        OpenErrorCase{
            "EmptyPqObject", {.pq = "{}"}, ErrorKind::Index, "Failed to parse PQ metadata: {}"},
        OpenErrorCase{
            "CodebookPastTheEnd",
            {.pq =
                 R"({"codebook_position":99999999,"num_bits":8,"num_sub_vectors":2,"dimension":4})"},
            ErrorKind::IO,
            "file size is too small"},
        OpenErrorCase{"HalfFloatCodebook",
                      {.codebook_values = half_codebook()},
                      ErrorKind::Index,
                      "PQ codebook is not of type Float32: halffloat"},
        OpenErrorCase{"ShortCodebook",
                      {.codebook_values = codebook(128 * kDim)},
                      ErrorKind::Index,
                      "codebook holds 512 values, expected 1024"},
        OpenErrorCase{"LengthsPastTheRows",
                      {.layout_extra = 1},
                      ErrorKind::Index,
                      "partition lengths sum to 9 rows, but the file has 8"},
        OpenErrorCase{"CodeListSize",
                      {.code_list_size = 3},
                      ErrorKind::Index,
                      "__pq_code lists hold 3 codes, expected num_sub_vectors 2"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vrell_index::vector::pq::storage
