// Self-described data files: written with ManifestDescribing as their schema provider, reopened
// from the file alone with their schema, metadata and dictionaries.
#include "vrell_table/format/self_describing.hpp"

#include <gtest/gtest.h>

#include "vrell_io/object_writer.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/io/manifest.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::format::manifest {
namespace {

using testing::Backend;
using testing::TableLocation;
using vrell_core::error::ErrorKind;
using vrell_file::writer::FileWriter;
using vrell_io::client::Path;

// Covers a plain, a dictionary and a fixed-size list column. The dictionary matters most, as its
// values are stored apart from the rows. The "origin" entry shows that schema metadata reaches the
// file.
std::shared_ptr<arrow::Schema> file_schema() {
  return arrow::schema({arrow::field("id", arrow::int64(), false),
                        arrow::field("color", arrow::dictionary(arrow::int32(), arrow::utf8())),
                        arrow::field("vec", arrow::fixed_size_list(arrow::float32(), 2))},
                       arrow::key_value_metadata({"origin"}, {"test"}));
}

std::shared_ptr<arrow::RecordBatch> batch() {
  arrow::Int64Builder ids;
  EXPECT_TRUE(ids.AppendValues({1, 2, 3}).ok());
  arrow::StringBuilder words;
  // The keys 1, 0, 1 below pick blue, red, blue, so the dictionary has two values for three rows.
  EXPECT_TRUE(words.AppendValues(std::vector<std::string>{"red", "blue"}).ok());
  auto dictionary = words.Finish().ValueOrDie();
  arrow::Int32Builder keys;
  EXPECT_TRUE(keys.AppendValues({1, 0, 1}).ok());
  auto colors = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                   keys.Finish().ValueOrDie(), dictionary)
                    .ValueOrDie();
  arrow::FloatBuilder floats;
  // Six floats in lists of two give three rows, matching the other columns.
  EXPECT_TRUE(floats.AppendValues({1, 2, 3, 4, 5, 6}).ok());
  auto vectors =
      arrow::FixedSizeListArray::FromArrays(floats.Finish().ValueOrDie(), 2).ValueOrDie();
  return arrow::RecordBatch::Make(file_schema(), 3, {ids.Finish().ValueOrDie(), colors, vectors});
}

class SelfDescribingTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Writes one batch and returns its path. The provider decides whether the file describes itself.
  // Failures are recorded without stopping, since the function returns a value.
  Path write_file(std::unique_ptr<vrell_file::writer::ManifestProvider> provider) {
    const Path path = table_.at("data/f.vrell");
    auto schema = testing::schema_of(*file_schema());
    const auto b = batch();
    // The dictionary values come from the batch and must be in the schema before it is moved into
    // the writer.
    EXPECT_OK(schema.set_dictionary(*b));
    auto writer =
        FileWriter::try_new(table_.store, path, std::move(schema), {}, std::move(provider));
    EXPECT_OK(writer);
    EXPECT_OK(writer->write(std::vector{b}));
    // Added after the rows but before finish, and still expected in the reopened schema, so the
    // schema block must not be fixed before this call.
    writer->add_metadata("added", "later");
    EXPECT_OK(writer->finish());
    return path;
  }

  // Built anew for each test from the backend parameter, so the shared file name does not clash
  // between tests.
  TableLocation table_{GetParam()};
};

TEST_P(SelfDescribingTest, ReopensWithItsSchemaMetadataAndDictionaries) {
  // From here on just the store and the path are passed on; whatever the reader knows about the
  // schema comes from the file.
  const Path path = write_file(std::make_unique<io::manifest::ManifestDescribing>());
  ASSERT_OK_AND_ASSIGN(
      auto reader, SelfDescribingFileReader::try_new_self_described(table_.store, path, nullptr));
  const auto& schema = reader.schema();
  ASSERT_EQ(schema.fields.size(), 3u);
  EXPECT_EQ(schema.fields[0].name, "id");
  // The list column takes a single id, with none for its items, so three columns give ids 0 to 2.
  EXPECT_EQ(schema.field_ids(), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(schema.metadata.at("origin"), "test");
  EXPECT_EQ(schema.metadata.at("added"), "later");
  // Checks the loaded values as well as the dictionary entry, because the schema block alone holds
  // just their position and length.
  ASSERT_TRUE(schema.fields[1].dictionary && schema.fields[1].dictionary->values);
  EXPECT_EQ(schema.fields[1].dictionary->values->length(), 2);
  ASSERT_OK_AND_ASSIGN(auto read, reader.read_batch(0, vrell_io::ReadBatchParams::full(), schema));
  ASSERT_EQ(read->num_rows(), 3);
  EXPECT_TRUE(read->column(0)->Equals(*batch()->column(0)));
  EXPECT_TRUE(read->column(2)->Equals(*batch()->column(2)));
}

TEST_P(SelfDescribingTest, TheBlockIsAVersionOneManifestOfTheSchemaAlone) {
  const Path path = write_file(std::make_unique<io::manifest::ManifestDescribing>());
  // Goes below the self-describing reader: the file metadata gives the block's position, and the
  // message is read from there undecorated by any conversion.
  ASSERT_OK_AND_ASSIGN(const auto opened, table_.store.open(path));
  ASSERT_OK_AND_ASSIGN(const auto metadata,
                       vrell_file::reader::FileReader::read_metadata(*opened, nullptr));
  // Must stop the test when absent, as the position is used right after.
  ASSERT_TRUE(metadata->manifest_position.has_value());
  ASSERT_OK_AND_ASSIGN(const auto block, vrell_io::utils::read_message<pb::Manifest>(
                                             *opened, *metadata->manifest_position));
  EXPECT_EQ(block.version, 1u);
  EXPECT_EQ(block.writer_version, (pb::manifest::WriterVersion{"vrell", "0.10.6"}));
  EXPECT_TRUE(block.fragments.empty());
  // A data file has no commit, so neither an index section nor a time is set.
  EXPECT_FALSE(block.index_section || block.timestamp);
  EXPECT_EQ(block.fields.size(), 3u);
  EXPECT_NE(block.fields[1].dictionary->length, 0u);  // the positions written before it
}

/// A provider that stores no schema block.
class NoSchemaBlock final : public vrell_file::writer::ManifestProvider {
 public:
  // An empty position is a valid answer: the writer still finishes, and the file simply records no
  // manifest position.
  vrell_core::Result<std::optional<std::uint64_t>> store_schema(vrell_io::traits::Writer&,
                                                                const Schema&) override {
    return std::nullopt;
  }
};

TEST_P(SelfDescribingTest, FilesWithoutABlockOrMissingAreRefused) {
  // The file itself is complete, so the refusal comes from the absent block and not from a damaged
  // file.
  const Path path = write_file(std::make_unique<NoSchemaBlock>());
  auto r = SelfDescribingFileReader::try_new_self_described(table_.store, path, nullptr);
  EXPECT_ERROR_CODE(r, ErrorKind::Internal);
  // A local file is named by its file-system path.
  EXPECT_EQ(r.error().message(), "Attempt to open file at " + table_.store.display_path(path) +
                                     " as self-describing but it did not contain a manifest");
  // A missing file must also come back as an error value, not as a reader.
  EXPECT_FALSE(
      SelfDescribingFileReader::try_new_self_described(table_.store, table_.at("none"), nullptr)
          .has_value());
}

// Runs each test on both backends, with the backend's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Backends, SelfDescribingTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

TEST(ManifestDescribingTest, ASchemaWithoutFieldsStillGetsABlock) {
  std::vector<std::uint8_t> out;
  auto upload =
      std::make_shared<vrell_io::client::InMemory>()->put_multipart(Path::from_text("b").value());
  vrell_io::object_writer::ObjectWriter writer(upload->id, std::move(upload->sink));
  // Three bytes go in first, so the returned position must be the block's real start, 3, and not a
  // constant 0.
  ASSERT_OK(vrell_io::traits::write_all(writer, std::vector<std::uint8_t>{1, 2, 3}));
  io::manifest::ManifestDescribing provider;
  ASSERT_OK_AND_ASSIGN(auto position, provider.store_schema(writer, Schema()));
  EXPECT_EQ(position, 3u);
  // The block is a four-byte length followed by the message, and its size equals that of a fresh
  // manifest with no schema fields and no fragments. Nothing else may be written after it.
  EXPECT_EQ(*writer.tell(),
            3u + 4u + vrell_core::proto::encoded_len(Manifest::create({}, nullptr).to_proto()));
}

}  // namespace
}  // namespace vrell_table::format::manifest
