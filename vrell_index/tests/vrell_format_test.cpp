// The index store over data files: write positions, batch counts, whole-batch reads, copies into
// stores over the same object store, over another object store and of another kind, and the
// framed messages that index files keep in their byte stream beside their batches.
#include "vrell_index/scalar/vrell_format.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_core/error.hpp"
#include "vrell_file/format/pb.hpp"
#include "vrell_file/tests/memory_io.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell_index::scalar::vrell_format {
namespace {

using vrell_core::error::ErrorKind;
using vrell_io::client::Path;
using vrell_io::object_store::ObjectStore;

std::shared_ptr<arrow::Schema> value_schema() {
  return arrow::schema(
      {arrow::field("value", arrow::int64()), arrow::field("_rowid", arrow::uint64())});
}

// Values count up from first and row ids are the same numbers plus 1000: rows(3, 2) holds values 3
// and 4 with ids 1003 and 1004. A test can therefore build an expected batch again instead of
// keeping the written one. The appends use EXPECT because the ASSERT macros only work in functions
// that return void.
std::shared_ptr<arrow::RecordBatch> rows(std::int64_t first, std::int64_t count) {
  arrow::Int64Builder values;
  arrow::UInt64Builder ids;
  for (std::int64_t i = 0; i < count; ++i) {
    EXPECT_TRUE(values.Append(first + i).ok());
    EXPECT_TRUE(ids.Append(static_cast<std::uint64_t>(1000 + first + i)).ok());
  }
  return arrow::RecordBatch::Make(value_schema(), count,
                                  {values.Finish().ValueOrDie(), ids.Finish().ValueOrDie()});
}

// Each call makes a separate store that shares nothing with earlier ones. Tests that need two
// index stores over the same data must call this once and pass the result to both.
ObjectStore memory_store() { return ObjectStore::from_uri("memory:///").value().first; }

/// A self-described data file without batches, which the data-file writer never makes (it
/// refuses to finish an empty file) but a reader accepts: a byte, the schema block, the metadata
/// and the footer.
std::shared_ptr<arrow::Buffer> zero_batch_file() {
  vrell_file::testing::MemoryWriter sink;
  // This byte comes first so that the schema block does not start at offset 0.
  EXPECT_OK(vrell_io::traits::write_all(sink, std::vector<std::uint8_t>{0}));
  const auto schema = vrell_core::datatypes::schema::Schema::from_arrow(*value_schema()).value();
  vrell_file::format::pb::Metadata metadata;
  // The position of the schema block is known only once it has been written, so the block goes out
  // before the metadata that points to it. The two value() calls unwrap the result and then the
  // position inside it.
  metadata.manifest_position =
      vrell_table::io::manifest::ManifestDescribing().store_schema(sink, schema).value().value();
  // Taken before the metadata is appended. With no batches there are no pages, so the position is
  // simply the current end of the file.
  metadata.page_table_position = sink.bytes.size();
  const auto position = vrell_io::traits::write_protobuf(sink, metadata).value();
  // The footer comes last and records where the metadata starts; a reader begins here and works
  // back to the metadata and then the schema.
  EXPECT_OK(vrell_io::traits::write_magics(sink, position, 0, 2, vrell_io::traits::kMagic));
  return arrow::Buffer::FromVector(std::move(sink.bytes));
}

/// Writes `sizes.size()` batches of the given row counts into `name` and finishes the file; no
/// sizes: puts the file without batches there.
void write_file(const VrellIndexStore& store, std::string_view name,
                std::vector<std::int64_t> sizes) {
  // The writer cannot finish a file without batches, so the prepared bytes are put straight into
  // the object store, at the path that the index store uses for this name.
  if (sizes.empty()) {
    ASSERT_OK(
        store.object_store().inner->put(store.index_dir().child(name).value(), zero_batch_file()));
    return;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test would run on
  // with the file missing or incomplete.
  ASSERT_OK_AND_ASSIGN(auto writer, store.new_index_file(name, value_schema()));
  // Carries the values on across batches: sizes {3, 2} write rows(0, 3) and then rows(3, 2), so no
  // two batches of a file are equal.
  std::int64_t first = 0;
  for (std::int64_t n : sizes) {
    ASSERT_OK(writer->write_record_batch(rows(first, n)));
    first += n;
  }
  ASSERT_OK(writer->finish());
}

/// The batches of a file, read back through the store.
std::vector<std::shared_ptr<arrow::RecordBatch>> read_file(const IndexStore& store,
                                                           std::string_view name) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  auto reader = store.open_index_file(name);
  // The streamed message is evaluated only when the check fails, so error() is never called on a
  // reader that opened. The check does not stop the function, hence the separate return below.
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  if (!reader) return out;
  for (std::uint32_t b = 0; b < (*reader)->num_batches(); ++b) {
    out.push_back((*reader)->read_record_batch(b).value());
  }
  return out;
}

/// A store of another kind: batches kept in memory by file name.
class BatchStore final : public IndexStore {
 public:
  std::map<std::string, std::vector<std::shared_ptr<arrow::RecordBatch>>, std::less<>> files;

  std::string debug() const override { return "BatchStore"; }
  AnyRef as_any() const override { return AnyRef(*this); }
  vrell_core::Result<std::unique_ptr<IndexWriter>> new_index_file(
      std::string_view name, const std::shared_ptr<arrow::Schema>&) const override {
    // The interface makes this method const, yet the map has to grow. Casting the const away is
    // defined behaviour only while the store object itself is not const, so tests must not declare
    // a const BatchStore. Opening a name a second time appends to its old batches, since nothing
    // clears them.
    auto& file = const_cast<BatchStore*>(this)->files[std::string(name)];
    return std::make_unique<Writer>(file);
  }
  // Batches cannot be read back through the interface, so tests look into files directly. It also
  // means that a copy into this store can only succeed by writing through new_index_file.
  vrell_core::Result<std::shared_ptr<IndexReader>> open_index_file(
      std::string_view) const override {
    return std::unexpected(vrell_core::Error::not_supported("reading a BatchStore"));
  }
  vrell_core::Result<void> copy_index_file(std::string_view, const IndexStore&) const override {
    return std::unexpected(vrell_core::Error::not_supported("copying out of a BatchStore"));
  }

 private:
  struct Writer final : IndexWriter {
    explicit Writer(std::vector<std::shared_ptr<arrow::RecordBatch>>& file) : file_(file) {}
    vrell_core::Result<std::uint64_t> write_record_batch(
        const std::shared_ptr<arrow::RecordBatch>& batch) override {
      file_.push_back(batch);
      // The position is the batch's index in the vector, so the first batch gets 0. Other stores
      // may return something else, such as a place in a file.
      return file_.size() - 1;
    }
    vrell_core::Result<void> finish() override { return {}; }
    // Refers to the vector inside the store's map. Map elements do not move when other names are
    // added, but the store has to outlive the writer.
    std::vector<std::shared_ptr<arrow::RecordBatch>>& file_;
  };
};

TEST(VrellIndexStore, WritesBatchesAtIncreasingPositionsAndReadsThemWhole) {
  const VrellIndexStore store(memory_store(), Path::from_text("ds/_indices/abc").value());
  ASSERT_OK_AND_ASSIGN(auto writer, store.new_index_file("page_data.vrell", value_schema()));
  ASSERT_OK_AND_ASSIGN(const std::uint64_t first, writer->write_record_batch(rows(0, 3)));
  ASSERT_OK_AND_ASSIGN(const std::uint64_t second, writer->write_record_batch(rows(3, 2)));
  ASSERT_OK_AND_ASSIGN(const std::uint64_t third, writer->write_record_batch(rows(5, 4)));
  // Only the first position is fixed. The later ones depend on the encoded size of the batches, so
  // the test asks only that they increase.
  EXPECT_EQ(first, 0u);
  EXPECT_GT(second, 0u);
  EXPECT_GT(third, second);
  ASSERT_OK(writer->finish());

  ASSERT_OK_AND_ASSIGN(const auto reader, store.open_index_file("page_data.vrell"));
  EXPECT_EQ(reader->num_batches(), 3u);
  // Reads the middle batch, which has neighbours on both sides, so a wrong start or length would
  // bring in rows of another batch.
  ASSERT_OK_AND_ASSIGN(const auto batch, reader->read_record_batch(1));
  EXPECT_TRUE(batch->Equals(*rows(3, 2))) << batch->ToString();
  EXPECT_EQ(batch->num_columns(), 2);
  // With three batches the valid indices are 0 to 2, so 3 is the first one past the end and must
  // give an error.
  EXPECT_ERROR_CODE(reader->read_record_batch(3), ErrorKind::IO);
  // The file sits below the index directory, under its own name.
  ASSERT_OK_AND_ASSIGN(
      const bool there,
      store.object_store().exists(Path::from_text("ds/_indices/abc/page_data.vrell").value()));
  EXPECT_TRUE(there);
}

TEST(VrellIndexStore, RefusesNamesThatAreNotOnePathComponentAndMissingFiles) {
  const VrellIndexStore store(memory_store(), Path::from_text("idx").value());
  // A name has to be a single path component. Otherwise a/b would reach into a subdirectory and ..
  // would leave the index directory.
  EXPECT_ERROR_CODE(store.new_index_file("a/b", value_schema()), ErrorKind::InvalidInput);
  EXPECT_ERROR_CODE(store.new_index_file("..", value_schema()), ErrorKind::InvalidInput);
  EXPECT_FALSE(store.open_index_file("missing.vrell").has_value());
  // An unfinished file has no footer and cannot be opened.
  ASSERT_OK_AND_ASSIGN(auto writer, store.new_index_file("partial.vrell", value_schema()));
  // The writer is not finished and still in scope at the open below, so the result does not depend
  // on what its destructor does.
  ASSERT_OK(writer->write_record_batch(rows(0, 1)));
  EXPECT_FALSE(store.open_index_file("partial.vrell").has_value());
}

TEST(VrellIndexStore, DebugFormNamesItsTwoFields) {
  const VrellIndexStore store(ObjectStore::local(), Path::from_text("tmp/idx").value());
  EXPECT_EQ(store.debug(), "VrellIndexStore { object_store: " + ObjectStore::local().debug() +
                               ", index_dir: Path { raw: \"tmp/idx\" } }");
}

struct CopyCase {
  const char* name;
  // One row count per batch, so the length of the vector is also the number of batches expected
  // after a copy.
  std::vector<std::int64_t> sizes;
};

class VrellIndexStoreCopy : public ::testing::TestWithParam<CopyCase> {};

// Both index stores hold the same object store and differ only in their directory, so the copy
// goes from a/f.vrell to b/f.vrell within it.
TEST_P(VrellIndexStoreCopy, WithinOneMemoryStoreTheBytesAreCopied) {
  const ObjectStore shared = memory_store();
  const VrellIndexStore from(shared, Path::from_text("a").value());
  const VrellIndexStore to(shared, Path::from_text("b").value());
  // Makes sure that the case tests what it names: if sharing were not detected, the copy could
  // take another route and still give equal bytes.
  ASSERT_TRUE(from.shares_object_store(to));
  write_file(from, "f.vrell", GetParam().sizes);
  ASSERT_OK(from.copy_index_file("f.vrell", to));
  ASSERT_OK_AND_ASSIGN(const auto original,
                       shared.inner->get(Path::from_text("a/f.vrell").value()));
  ASSERT_OK_AND_ASSIGN(const auto copy, shared.inner->get(Path::from_text("b/f.vrell").value()));
  EXPECT_TRUE(original.bytes->Equals(*copy.bytes));
}

// The destination has an object store of its own, so the bytes must be read from one and written
// to the other. A copy made inside the source store would leave b/f.vrell there, which the stray
// check would find.
TEST_P(VrellIndexStoreCopy, BetweenTwoMemoryStoresTheFileLandsInTheDestination) {
  const VrellIndexStore from(memory_store(), Path::from_text("a").value());
  const VrellIndexStore to(memory_store(), Path::from_text("b").value());
  ASSERT_FALSE(from.shares_object_store(to));
  write_file(from, "f.vrell", GetParam().sizes);
  ASSERT_OK(from.copy_index_file("f.vrell", to));
  ASSERT_OK_AND_ASSIGN(const auto original,
                       from.object_store().inner->get(Path::from_text("a/f.vrell").value()));
  ASSERT_OK_AND_ASSIGN(const auto copy,
                       to.object_store().inner->get(Path::from_text("b/f.vrell").value()));
  EXPECT_TRUE(original.bytes->Equals(*copy.bytes));
  // Nothing was written beside the source.
  ASSERT_OK_AND_ASSIGN(const bool stray,
                       from.object_store().exists(Path::from_text("b/f.vrell").value()));
  EXPECT_FALSE(stray);
  // Opening the copy shows that it is a readable file. For the case without batches this expects a
  // reader that opens and reports zero batches.
  EXPECT_EQ(read_file(to, "f.vrell").size(), GetParam().sizes.size());
}

TEST_P(VrellIndexStoreCopy, BetweenTwoLocalStoresTheBytesAreCopied) {
  platform::testing::TempDir dir;
  // Object store paths have their own form, so the directory is converted before children are
  // added. dir removes nothing until the end of the test and therefore has to be declared before
  // the stores that use it.
  const auto base = Path::from_filesystem_path(dir.path()).value();
  const VrellIndexStore from(ObjectStore::local(), base.known_child("a"));
  const VrellIndexStore to(ObjectStore::local(), base.known_child("b"));
  // Sharing is not decided by the identity of the client object: two separate calls of local()
  // count as one store.
  ASSERT_TRUE(from.shares_object_store(to));  // two clients, one file system
  write_file(from, "f.vrell", GetParam().sizes);
  ASSERT_OK(from.copy_index_file("f.vrell", to));
  EXPECT_EQ(read_file(to, "f.vrell").size(), GetParam().sizes.size());
}

// This destination has no object store to copy bytes into, so the file is read batch by batch and
// written again through the interface. Sizes {1, 4, 2} must arrive as three batches, not merged or
// split.
TEST_P(VrellIndexStoreCopy, IntoAnotherKindOfStoreBatchBoundariesAreKept) {
  const VrellIndexStore from(memory_store(), Path::from_text("a").value());
  write_file(from, "f.vrell", GetParam().sizes);
  BatchStore to;
  const auto copied = from.copy_index_file("f.vrell", to);
  // The new file is created with a schema, which this route takes from a batch. With no batch
  // there is none to take, so the copy is refused, although both byte copies above accept the same
  // file.
  if (GetParam().sizes.empty()) {
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(copied.error().message(),
              "Cannot copy an empty index file because the schema cannot be determined");
    return;
  }
  ASSERT_OK(copied);
  const auto original = read_file(from, "f.vrell");
  const auto& copy = to.files.at("f.vrell");
  ASSERT_EQ(copy.size(), original.size());
  // The sizes were compared first with ASSERT, so indexing original with the same b stays in
  // range.
  for (std::size_t b = 0; b < copy.size(); ++b) EXPECT_TRUE(copy[b]->Equals(*original[b]));
}

// The two non-empty cases use uneven row counts, so batches that were swapped or cut at a fixed
// size would show up in the comparisons.
INSTANTIATE_TEST_SUITE_P(Files, VrellIndexStoreCopy,
                         ::testing::Values(CopyCase{"ZeroBatches", {}},
                                           CopyCase{"TwoBatches", {3, 2}},
                                           CopyCase{"ThreeBatches", {1, 4, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VrellIndexStore, ByteCopiesSpanSeveralPieces) {
  const VrellIndexStore from(memory_store(), Path::from_text("a").value());
  const VrellIndexStore to(memory_store(), Path::from_text("b").value());
  const auto path = Path::from_text("a/big.bin").value();
  // Two full pieces and 17 bytes more, so the copy has to handle both a full piece in the middle
  // and a short one at the end.
  std::vector<std::uint8_t> bytes(kCopyPieceBytes * 2 + 17);
  // Neighbouring bytes differ and wrap at 256: 0, 7, 14 and so on, with index 37 giving 259 - 256
  // = 3. Bytes shifted by one place would therefore not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // The content is not a data file and has no footer, so the copy succeeds only if it moves the
  // bytes without trying to open them.
  ASSERT_OK(from.object_store().inner->put(path, arrow::Buffer::FromVector(bytes)));
  ASSERT_OK(from.copy_index_file("big.bin", to));
  ASSERT_OK_AND_ASSIGN(const auto copy,
                       to.object_store().inner->get(Path::from_text("b/big.bin").value()));
  EXPECT_TRUE(
      copy.bytes->Equals(arrow::Buffer(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
}

// An index file in the IVF_HNSW shape: a framed codebook before the batches, a framed IVF model
// after them, and schema metadata entries pointing at both.
TEST(VrellIndexStore, FramedMessagesInAFileReadBackAtTheirRecordedPositions) {
  const VrellIndexStore store(memory_store(), Path::from_text("idx").value());
  ASSERT_OK_AND_ASSIGN(auto writer, store.new_file_writer("auxiliary.idx", value_schema()));
  auto& file = writer->file_writer();
  const pb::Tensor codebook{2, {2, 1}, {0, 0, 128, 63, 0, 0, 0, 64}};
  // Written before any batch, so the message sits at position 0, a valid position that must not be
  // mistaken for an absent one.
  ASSERT_OK_AND_ASSIGN(const std::uint64_t codebook_position, file.write_protobuf(codebook));
  EXPECT_EQ(codebook_position, 0u);
  ASSERT_OK(writer->write_record_batch(rows(0, 3)));
  ASSERT_OK(writer->write_record_batch(rows(3, 2)));
  pb::Ivf ivf;
  // One length per batch written above, 3 and 2 rows.
  ivf.lengths = {3, 2};
  ASSERT_OK_AND_ASSIGN(const std::uint64_t ivf_position, file.write_protobuf(ivf));
  // The entries go in after the messages, because their positions are known only then, and before
  // finish, which completes the file.
  file.add_metadata(std::string(kIndexMetadataKey), IndexMetadata{"PQ", "l2"}.to_json().value());
  file.add_metadata(std::string(vector::ivf::storage::kIvfMetadataKey),
                    vector::ivf::storage::IvfMetadata{ivf_position}.to_json());
  file.add_metadata(
      std::string(vector::pq::storage::kPqMetadataKey),
      vector::pq::storage::ProductQuantizationMetadata{codebook_position, 8, 1, 1}.to_json());
  ASSERT_OK(writer->finish());

  ASSERT_OK_AND_ASSIGN(const auto opened, store.open_index_file("auxiliary.idx"));
  // Casting the reference throws if the store returns another kind of reader, which fails the
  // test. The inner reader belongs to opened and may be used only while opened is alive.
  const auto& reader = dynamic_cast<const FileIndexReader&>(*opened).file_reader();
  // The two framed messages share the byte stream with the batches but are not counted among them.
  EXPECT_EQ(opened->num_batches(), 2u);
  const auto& metadata = reader.schema().metadata;
  ASSERT_OK_AND_ASSIGN(const auto pq,
                       vector::pq::storage::ProductQuantizationMetadata::from_json(
                           metadata.at(std::string(vector::pq::storage::kPqMetadataKey))));
  ASSERT_OK_AND_ASSIGN(const auto ivf_meta,
                       vector::ivf::storage::IvfMetadata::from_json(
                           metadata.at(std::string(vector::ivf::storage::kIvfMetadataKey))));
  // The position comes from the parsed metadata and not from the local variable, so the JSON form,
  // the stored entry and the message are checked together.
  ASSERT_OK_AND_ASSIGN(const auto read_codebook, vrell_io::utils::read_message<pb::Tensor>(
                                                     reader.object_reader(), pq.codebook_position));
  EXPECT_EQ(read_codebook, codebook);
  ASSERT_OK_AND_ASSIGN(const auto read_ivf, vrell_io::utils::read_message<pb::Ivf>(
                                                reader.object_reader(), ivf_meta.pb_position));
  EXPECT_EQ(read_ivf, ivf);
  ASSERT_OK_AND_ASSIGN(const auto index_meta,
                       IndexMetadata::from_json(metadata.at(std::string(kIndexMetadataKey))));
  EXPECT_EQ(index_meta, (IndexMetadata{"PQ", "l2"}));
  // The second batch lies between the first batch and the IVF message. Reading it whole shows that
  // writing messages around the batches does not disturb their recorded offsets.
  ASSERT_OK_AND_ASSIGN(const auto second, opened->read_record_batch(1));
  EXPECT_TRUE(second->Equals(*rows(3, 2)));
}

}  // namespace
}  // namespace vrell_index::scalar::vrell_format
