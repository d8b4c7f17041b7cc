// Manifest files: written by write_manifest_file, read back through read_manifest and through
// the storage layer's footer and framed-message readers (as a dataset opens a version), with
// dictionary blocks and index sections, the reads the 64 KiB tail needs, and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "vrell_file/reader.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/io/manifest.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::io::manifest {
namespace {

using testing::Backend;
using testing::RecordedTable;
using testing::TableLocation;
using vrell_core::error::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

/// The manifest of a table with two fragments.
Manifest two_fragment_manifest() {
  // The second fragment has a deletion file, which the BadDeletionFileType case further down
  // relies on when it changes the file type.
  Manifest m =
      Manifest::create(testing::table_schema(),
                       testing::fragments({testing::fragment(0, 10), testing::fragment(1, 5, 2)}));
  m.version = 4;
  // The final 1 keeps the value from being a whole number of microseconds, so a conversion to a
  // coarser unit would lose it.
  m.timestamp_nanos = 1'700'000'000'000'000'001ull;
  // This matches the highest fragment id above, 1.
  m.max_fragment_id = 1;
  return m;
}

std::vector<Index> three_indices() {
  std::vector<Index> out;
  for (int i = 0; i < 3; ++i) {
    Index index;
    // The ids are random, so two calls give different lists. A test that compares what it reads
    // back has to keep the list it wrote.
    index.uuid = format::uuid::Uuid::new_v4().value();
    index.fields = {i};
    index.name = "idx" + std::to_string(i);
    index.dataset_version = 3;
    // The middle entry alone gets a bitmap, so one section holds entries with and without one.
    if (i == 1) index.fragment_bitmap.emplace().add(1);
    out.push_back(std::move(index));
  }
  return out;
}

/// Reads the manifest through the framing alone: the footer's position from the last block, then
/// the framed message there (no footer check, no length check against the footer).
Result<Manifest> read_through_framing(const vrell_io::object_store::ObjectStore& store,
                                      const vrell_io::client::Path& path) {
  VRELL_ASSIGN_OR_RETURN(const auto reader, store.open(path));
  VRELL_ASSIGN_OR_RETURN(const auto tail, vrell_io::utils::read_last_block(*reader));
  // The tail block ends with the footer, and the frame's position is taken from there. The message
  // itself is then read through the reader, so it need not lie within this block.
  VRELL_ASSIGN_OR_RETURN(const auto position,
                         vrell_io::utils::read_metadata_offset(
                             {tail->data(), static_cast<std::size_t>(tail->size())}));
  return vrell_io::utils::read_struct<Manifest>(*reader, position);
}

// Each test runs once per backend, and gtest builds a new fixture for each run, so table_ does not
// carry over from one test to the next.
class ManifestFileTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The manifest is taken by reference because writing fills in positions: index_section when a
  // list is given, and the offset and length of dictionary values. The path is fixed, so a second
  // call in the same test replaces the first file.
  vrell_io::client::Path write(Manifest& m, const std::optional<std::vector<Index>>& indices) {
    const auto path = table_.at("_versions/4.manifest");
    EXPECT_OK(write_manifest_file(*table_.store.inner, m, indices, path));
    return path;
  }

  TableLocation table_{GetParam()};
};

TEST_P(ManifestFileTest, BothReadersGiveTheWrittenManifest) {
  Manifest m = two_fragment_manifest();
  const auto path = write(m, std::nullopt);
  ASSERT_OK_AND_ASSIGN(const Manifest read, read_manifest(table_.store, path));
  ASSERT_OK_AND_ASSIGN(const Manifest framed, read_through_framing(table_.store, path));
  // Comparing the debug texts covers the fields they print in one check and shows the difference
  // readably on failure.
  EXPECT_EQ(read.debug(), m.debug());
  EXPECT_EQ(framed.debug(), m.debug());
  EXPECT_FALSE(read.index_section.has_value());
  // A manifest without an index section gives an empty list, not an error.
  ASSERT_OK_AND_ASSIGN(auto indices, read_manifest_indexes(table_.store, path, read));
  EXPECT_TRUE(indices.empty());

  // Footer: position of the manifest's frame (here byte 0), major 0, minor 1, "VREL".
  const Bytes bytes = table_.read(path);
  // The smallest framed file is 20 bytes: a 4-byte length, an empty message and the 16-byte
  // footer.
  ASSERT_GE(bytes.size(), 20u);
  const Bytes footer(bytes.end() - 16, bytes.end());
  EXPECT_EQ(footer, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'V', 'R', 'E', 'L'}));
}

TEST_P(ManifestFileTest, IndexSectionsEmptyAndOfThree) {
  Manifest empty_indices = two_fragment_manifest();
  // An empty list is not the same as no list: it still writes a section and records its position,
  // whereas nullopt leaves index_section unset.
  const auto first = write(empty_indices, std::vector<Index>{});
  ASSERT_EQ(empty_indices.index_section, 0u);  // the section comes first in the file
  ASSERT_OK_AND_ASSIGN(auto read, read_manifest(table_.store, first));
  EXPECT_EQ(read.index_section, 0u);
  ASSERT_OK_AND_ASSIGN(auto none, read_manifest_indexes(table_.store, first, read));
  EXPECT_TRUE(none.empty());

  Manifest three = two_fragment_manifest();
  const auto indices = three_indices();
  const auto second = write(three, indices);
  // The path is the one used for the first file, so this reads the replacement with its three
  // entries.
  ASSERT_OK_AND_ASSIGN(read, read_manifest(table_.store, second));
  ASSERT_OK_AND_ASSIGN(auto back, read_manifest_indexes(table_.store, second, read));
  EXPECT_EQ(back, indices);
}

TEST_P(ManifestFileTest, DictionaryValuesComeFirstAndAreRecordedInTheSchema) {
  auto schema = testing::schema_of(
      *arrow::schema({arrow::field("id", arrow::int32()),
                      arrow::field("tag", arrow::dictionary(arrow::int32(), arrow::utf8()))}));
  arrow::StringBuilder b;
  ASSERT_TRUE(b.AppendValues(std::vector<std::string>{"red", "green", "blue"}).ok());
  // The values have to be attached to the field before the write, which refuses a dictionary field
  // without them.
  schema.fields[1].set_dictionary_values(b.Finish().ValueOrDie());
  Manifest m = Manifest::create(std::move(schema), nullptr);
  const auto path = write(m, std::nullopt);
  // The write records where the values went in the caller's manifest, so m can be compared with
  // what is read back.
  ASSERT_TRUE(m.schema.fields[1].dictionary.has_value());
  EXPECT_EQ(m.schema.fields[1].dictionary->length, 3u);

  ASSERT_OK_AND_ASSIGN(auto read, read_manifest(table_.store, path));
  auto& field = read.schema.fields[1];
  ASSERT_TRUE(field.dictionary.has_value());
  EXPECT_EQ(field.dictionary->offset, m.schema.fields[1].dictionary->offset);
  EXPECT_EQ(field.dictionary->length, 3u);
  EXPECT_EQ(field.dictionary->values, nullptr);  // not loaded by read_manifest
  ASSERT_OK_AND_ASSIGN(const auto reader, table_.store.open(path));
  // The loader gets the field and an open reader; the recorded offset and length say where the
  // values lie, and it fills in the null array.
  ASSERT_OK(vrell_file::reader::load_field_dictionary(field, *reader));
  EXPECT_TRUE(field.dictionary->values->Equals(*m.schema.fields[1].dictionary->values));
}

// Both types can be expressed in Arrow but are refused with a Schema error: a timestamp whose zone
// is a plain offset, and a fixed-size list of fixed-size binary values.
TEST_P(ManifestFileTest, SchemasThatWouldNotReadBackAreRefusedBeforeWriting) {
  for (const auto& type : {arrow::timestamp(arrow::TimeUnit::MICRO, "+05:30"),
                           arrow::fixed_size_list(arrow::fixed_size_binary(16), 4)}) {
    Manifest m =
        Manifest::create(testing::schema_of(*arrow::schema({arrow::field("t", type)})), nullptr);
    const auto path = table_.at("_versions/9.manifest");
    auto r = write_manifest_file(*table_.store.inner, m, std::nullopt, path);
    EXPECT_ERROR_CODE(r, ErrorKind::Schema);
    // The refusal has to come before the store is touched; otherwise a manifest that cannot be
    // read back would be left at a version path.
    EXPECT_FALSE(*table_.store.exists(path));
  }
}

TEST_P(ManifestFileTest, DictionaryFieldsWithoutValuesAreRefused) {
  Manifest m = Manifest::create(testing::schema_of(*arrow::schema({arrow::field(
                                    "d", arrow::dictionary(arrow::int8(), arrow::utf8()))})),
                                nullptr);
  const auto path = table_.at("_versions/5.manifest");
  auto r = write_manifest_file(*table_.store.inner, m, std::nullopt, path);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  EXPECT_EQ(r.error().message(), "Vrell field d misses dictionary info");
  // An empty dictionary record gets past the first check and reaches the second, which looks for
  // the value array. The two states have separate messages, so both are tried on the same
  // manifest.
  m.schema.fields[0].dictionary.emplace();
  r = write_manifest_file(*table_.store.inner, m, std::nullopt, path);
  EXPECT_EQ(r.error().message(),
            "Vrell field d is dictionary type, but misses the dictionary value array");
}

INSTANTIATE_TEST_SUITE_P(Backends, ManifestFileTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

// ---- Reads around the tail
// -----------------------------------------------------------------------

/// A file of `prefix` filler bytes, then the framed manifest whose tag makes the file exactly
/// `file_size` bytes, then the footer.
Bytes file_of_size(std::size_t prefix, std::size_t file_size) {
  // The 20 bytes are the 4-byte length before the message and the 16-byte footer after it.
  const std::size_t body = file_size - prefix - 20;
  // version 1 takes two bytes; the tag's key, length and text take the rest.
  std::size_t text = body - 3;
  while (3 + vrell_core::proto::varint_len(text) + text > body) --text;
  format::pb::Manifest message;
  message.version = 1;
  message.tag = std::string(text, 't');
  Bytes out(prefix, 0xEE);
  const Bytes encoded = vrell_core::proto::encode(message);
  // Some bodies cannot be hit exactly, because the length prefix grows by a byte at 128
  // characters: text 127 gives 131 bytes and text 128 gives 133, so 132 is out of reach. This
  // check catches a size chosen there.
  EXPECT_EQ(encoded.size(), body);
  // The length is written low byte first, as is the 8-byte position in the footer.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(encoded.size() >> (8 * i)));
  out.insert(out.end(), encoded.begin(), encoded.end());
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(prefix >> (8 * i)));
  out.insert(out.end(), {0, 0, 1, 0, 'V', 'R', 'E', 'L'});
  EXPECT_EQ(out.size(), file_size);
  return out;
}

struct TailCase {
  const char* name;
  std::size_t prefix;
  std::size_t size;
  // The expected byte ranges in the order they are requested, with the end not included.
  std::vector<std::string> reads;
};

class ManifestTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(ManifestTailTest, ReadsOnlyWhatTheTailMisses) {
  RecordedTable t;
  const auto path = t.base.known_child("m");
  // The file goes straight into the recording store, and the log is cleared afterwards so that it
  // holds the calls of the read alone.
  ASSERT_TRUE(t.recording->put(
      path, arrow::Buffer::FromVector(file_of_size(GetParam().prefix, GetParam().size))));
  t.recording->clear();
  ASSERT_OK_AND_ASSIGN(const Manifest m, read_manifest(t.store, path));
  EXPECT_EQ(m.version, 1u);
  // The size has to be known before the tail's range can be worked out, so a head request comes
  // first.
  std::vector<std::string> expected = {"head t/m"};
  for (const auto& r : GetParam().reads) expected.push_back("get_range t/m " + r);
  EXPECT_EQ(t.recording->calls(), expected);
}

// The first read covers the last 65536 bytes, or the whole file if it is smaller. For 70000 bytes
// it starts at 70000 - 65536 = 4464. A message at 1000 needs a second read for just 1000..4464,
// and one at 20000 needs none. At 65537 bytes a single byte is missing, hence 0..1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ManifestTailTest,
    ::testing::Values(TailCase{"Small", 0, 500, {"0..500"}},
                      TailCase{"ExactlyTheTail", 0, 65536, {"0..65536"}},
                      TailCase{"OneByteMore", 0, 65537, {"1..65537", "0..1"}},
                      TailCase{"MessageAtOffset1000", 1000, 70000, {"4464..70000", "1000..4464"}},
                      TailCase{"MessageInsideTheTail", 20000, 70000, {"4464..70000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestIndexReadTest, NoSectionNoReadLongSectionTwoReads) {
  RecordedTable t;
  const auto path = t.base.known_child("m");
  Manifest m = two_fragment_manifest();
  // Without an index section the function returns before it reaches the store, so the missing file
  // at this path does not matter.
  ASSERT_OK_AND_ASSIGN(auto none, read_manifest_indexes(t.store, path, m));  // nothing exists
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(t.recording->calls().empty());

  std::vector<Index> many;
  for (int i = 0; i < 200; ++i) many.push_back(three_indices()[0]);
  // The write sets m.index_section, which the read below depends on.
  ASSERT_OK(write_manifest_file(*t.recording, m, many, path));
  // This guards the setup: if the entries became shorter, the section might fit in one read and
  // the count below would no longer test the second. The sum leaves out each entry's key and
  // length, so the real section is larger still.
  ASSERT_GT(vrell_core::proto::encoded_len(many[0].to_proto()) * 200, 4092u);
  t.recording->clear();
  ASSERT_OK_AND_ASSIGN(auto back, read_manifest_indexes(t.store, path, m));
  EXPECT_EQ(back.size(), 200u);
  std::size_t ranged = 0;
  // Other requests may be in the log too, so the ranged reads are picked out by their prefix.
  for (const auto& call : t.recording->calls()) ranged += call.starts_with("get_range");
  EXPECT_EQ(ranged, 2u);
}

// ---- Damaged manifests -------------------------------------------------------------------------

/// A written manifest file with an index section of three entries.
Bytes good_file(std::uint64_t* index_section = nullptr) {
  RecordedTable t;
  Manifest m = two_fragment_manifest();
  const auto path = t.base.known_child("m");
  EXPECT_OK(write_manifest_file(*t.recording, m, three_indices(), path));
  // The position is known after the write has set it; the section tests need it to find the bytes
  // they damage.
  if (index_section != nullptr) *index_section = *m.index_section;
  auto got = t.recording->get(path);
  // The bytes are copied out because the table and the buffer it returned go out of scope here.
  return {got->bytes->data(), got->bytes->data() + got->bytes->size()};
}

// Writes low byte first and does not check the range: the caller makes sure that four bytes exist
// from at onwards.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t footer_position(const Bytes& b) {
  std::uint64_t v = 0;
  // Each byte is widened before the shift; as a plain int it could not be shifted by 32 or more.
  // The file must have at least the 16 footer bytes.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[b.size() - 16 + i]} << (8 * i);
  return v;
}

struct DamageCase {
  const char* name;
  // A function and not the bytes themselves, so a file is built when its test runs and not while
  // the cases are being registered.
  std::function<Bytes()> file;
  std::string message;  ///< the error's message, or its start when it ends in "..."
};

class DamagedManifestTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedManifestTest, GivesItsIoError) {
  RecordedTable t;
  const auto path = t.base.known_child("m");
  ASSERT_TRUE(t.recording->put(path, arrow::Buffer::FromVector(GetParam().file())));
  auto r = read_manifest(t.store, path);
  // This has to stop the test, since the lines below read the error and a successful result has
  // none.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  const std::string& want = GetParam().message;
  // Messages that contain a position or length depending on the written file are matched by their
  // start, after the three dots are cut off.
  if (want.ends_with("...")) {
    EXPECT_TRUE(r.error().message().starts_with(want.substr(0, want.size() - 3)))
        << r.error().message();
  } else {
    EXPECT_EQ(r.error().message(), want);
  }
}

// The cases follow the order of the checks: file size, magic, version, position, length, message,
// and last the conversion to a manifest. Each file is meant to pass the checks before its own.
// Fifteen bytes fail on size, while sixteen zeros pass that and fail on the magic.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedManifestTest,
    ::testing::Values(
        DamageCase{"Empty", [] { return Bytes{}; },
                   "Invalid format: file size is smaller than 16 bytes"},
        DamageCase{"FifteenBytes", [] { return Bytes(15, 0); },
                   "Invalid format: file size is smaller than 16 bytes"},
        DamageCase{"SixteenBytesWrongMagic", [] { return Bytes(16, 0); },
                   "Invalid format: magic number does not match"},
        DamageCase{"WrongMagic",
                   [] {
                     auto b = good_file();
                     b.back() = 'X';
                     return b;
                   },
                   "Invalid format: magic number does not match"},
        DamageCase{"UnknownVersion",
                   [] {
                     auto b = good_file();
                     // The version sits between the position and the magic: major in the two bytes
                     // from size - 8, minor in the two from size - 6. Setting their low bytes
                     // gives 7.9.
                     b[b.size() - 8] = 7;
                     b[b.size() - 6] = 9;
                     return b;
                   },
                   "Invalid format: manifest t/m is damaged or of a version this reader does not "
                   "know (its footer says version 7.9; this reader reads version 0.1)"},
        DamageCase{"DataFileVersion",
                   [] {
                     auto b = good_file();
                     b[b.size() - 6] = 2;
                     return b;
                   },
                   "Invalid format: manifest t/m is damaged or of a version this reader does not "
                   "know (its footer says version 0.2; this reader reads version 0.1)"},
        DamageCase{"NegativeVersion",
                   [] {
                     auto b = good_file();
                     // The two version numbers are read as signed 16-bit values, so bytes of 0xFF
                     // come out as -1. The range stops before the magic, which has to stay intact
                     // for the version check to be reached.
                     std::fill(b.end() - 8, b.end() - 4, 0xFF);
                     return b;
                   },
                   "Invalid format: manifest t/m is damaged or of a version this reader does not "
                   "know (its footer says version -1.-1; this reader reads version 0.1)"},
        DamageCase{"PositionPastTheEnd",
                   [] {
                     auto b = good_file();
                     put_u64(b, b.size() - 16, b.size() + 1);
                     return b;
                   },
                   "Invalid format: manifest position ..."},
        DamageCase{"PositionInTheLastTwentyBytes",
                   [] {
                     auto b = good_file();
                     // A frame needs at least 4 bytes for its length before the 16-byte footer. At
                     // size - 19 there are 3 left, one too few.
                     put_u64(b, b.size() - 16, b.size() - 19);
                     return b;
                   },
                   "Invalid format: manifest position ..."},
        DamageCase{"LengthLargerThanTheBody",
                   [] {
                     // A 116-byte file whose frame at 0 says 100 where 96 bytes lie before the
                     // footer.
                     Bytes b(116, 0);
                     // The file is 4 + 96 + 16 = 116 bytes. The footer starts at 100, so the
                     // position goes there, the low byte of the minor version at 110 and the magic
                     // at 112.
                     put_u32(b, 0, 100);
                     put_u64(b, 100, 0);
                     b[110] = 1;  // version 0.1
                     std::memcpy(b.data() + 112, "VREL", 4);
                     return b;
                   },
                   "Invalid format: manifest length does not match. Expected 100, got 96"},
        DamageCase{"LengthOneTooLarge",
                   [] {
                     auto b = good_file();
                     const auto at = footer_position(b);
                     // What remains between the 4-byte length and the footer is the true body
                     // size; one more than that is the smallest excess.
                     const auto body = b.size() - at - 20;
                     put_u32(b, at, static_cast<std::uint32_t>(body + 1));
                     return b;
                   },
                   "Invalid format: manifest length does not match. Expected ..."},
        DamageCase{"BodyNotAMessage",
                   [] {
                     auto b = good_file();
                     // The first byte after the length is a field key whose low three bits are the
                     // wire type, and 7 is not a defined one. The length is left alone so that the
                     // length check still passes.
                     b[footer_position(b) + 4] = 0x07;  // wire type 7
                     return b;
                   },
                   "failed to decode Protobuf message: invalid wire type value: 7"},
        DamageCase{"BadDeletionFileType",
                   [] {
                     RecordedTable t;
                     Manifest m = two_fragment_manifest();
                     auto message = m.to_proto();
                     // The message is valid Protobuf and its length is right, so the error can
                     // come only from converting the fragment.
                     message.fragments[1].deletion_file->file_type = 2;
                     const auto encoded = vrell_core::proto::encode(message);
                     Bytes b(4);
                     put_u32(b, 0, static_cast<std::uint32_t>(encoded.size()));
                     b.insert(b.end(), encoded.begin(), encoded.end());
                     // Position 0, where the length was put, then version 0.1 and the magic.
                     b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'V', 'R', 'E', 'L'});
                     return b;
                   },
                   "Invalid deletion file type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedManifestTest, MissingFileIsAnIoErrorOfTheStore) {
  RecordedTable t;
  auto r = read_manifest(t.store, t.base.known_child("none"));
  // The text comes from the store, so the kind alone is checked.
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
}

struct IndexDamageCase {
  const char* name;
  // The damage may change either side, because the section's position is held in the manifest and
  // its bytes in the file.
  std::function<void(Bytes& file, Manifest& manifest)> damage;
  std::string message_start;
};

class DamagedIndexSectionTest : public ::testing::TestWithParam<IndexDamageCase> {};

TEST_P(DamagedIndexSectionTest, GivesItsError) {
  RecordedTable t;
  std::uint64_t section = 0;
  Bytes file = good_file(&section);
  const auto path = t.base.known_child("m");
  // The manifest is built here and given the section's position instead of being read from the
  // file. The damage can therefore ruin the rest of the file without stopping the test early.
  Manifest m = two_fragment_manifest();
  m.index_section = section;
  GetParam().damage(file, m);
  ASSERT_TRUE(t.recording->put(path, arrow::Buffer::FromVector(file)));
  auto r = read_manifest_indexes(t.store, path, m);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  // An unexpected success has no error to read, so the message is looked at only on failure.
  if (!r) {
    EXPECT_TRUE(r.error().message().starts_with(GetParam().message_start)) << r.error().message();
  }
}

/// The index section written by good_file, rebuilt with its first entry changed.
void replace_section(Bytes& file, Manifest& m,
                     const std::function<void(format::pb::IndexSection&)>& change) {
  // This uses the old position, so it has to run before index_section is reset at the end.
  auto section = vrell_io::utils::read_message_from_buf<format::pb::IndexSection>(
                     std::span(file).subspan(*m.index_section))
                     .value();
  change(section);
  const auto encoded = vrell_core::proto::encode(section);
  Bytes out(4);
  // The changed section may have another size, so the length in front of it is written anew.
  put_u32(out, 0, static_cast<std::uint32_t>(encoded.size()));
  out.insert(out.end(), encoded.begin(), encoded.end());
  file = out;  // the index reader looks at nothing else
  // The section is now the whole file and starts at its first byte.
  m.index_section = 0;
}

// The first two cases ask for bytes beyond the end, by the position or by a length of 1 << 30 =
// 1073741824. In the third, 0x0F is field 1 with wire type 7. The others keep the framing valid
// and break one entry's contents.
INSTANTIATE_TEST_SUITE_P(
    Sections, DamagedIndexSectionTest,
    ::testing::Values(
        IndexDamageCase{"PositionPastTheEnd",
                        [](Bytes& f, Manifest& m) { m.index_section = f.size() + 1; },
                        "file size is too small"},
        IndexDamageCase{"SectionRunsPastTheEnd",
                        [](Bytes& f, Manifest& m) { put_u32(f, *m.index_section, 1u << 30); },
                        "file size is too small"},
        IndexDamageCase{"NotAMessage",
                        [](Bytes& f, Manifest& m) { f[*m.index_section + 4] = 0x0F; },
                        "failed to decode Protobuf message: invalid wire type value: 7"},
        IndexDamageCase{"EntryWithoutUuid",
                        [](Bytes& f, Manifest& m) {
                          // The broken entry is the last of three, so two good ones before it do
                          // not make the result a partial list.
                          replace_section(f, m, [](auto& s) { s.indices[2].uuid.reset(); });
                        },
                        "uuid field does not exist in Index metadata"},
        IndexDamageCase{"ShortUuid",
                        [](Bytes& f, Manifest& m) {
                          // One byte short of the 16 a uuid needs.
                          replace_section(f, m,
                                          [](auto& s) { s.indices[0].uuid->uuid.resize(15); });
                        },
                        "Protobuf UUID is malformed"},
        IndexDamageCase{"BadBitmap",
                        [](Bytes& f, Manifest& m) {
                          // Entry 1 is the one written with a bitmap; its bytes are replaced by
                          // three that do not decode.
                          replace_section(f, m, [](auto& s) {
                            s.indices[1].fragment_bitmap = {1, 2, 3};
                          });
                        },
                        ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedManifestTest, EveryCutAndFlippedByteGivesAValueOrAnIoError) {
  const Bytes file = good_file();
  RecordedTable t;
  const auto path = t.base.known_child("m");
  // The damaged file replaces the one before it at the same path. A failed ASSERT leaves this
  // function but not the test, so the remaining variants still run.
  auto check = [&](const Bytes& bytes) {
    ASSERT_TRUE(t.recording->put(path, arrow::Buffer::FromVector(bytes)));
    auto m = read_manifest(t.store, path);
    if (!m) {
      ASSERT_EQ(m.error().kind(), ErrorKind::IO) << m.error().to_string();
      // Without a manifest there is no index position to follow.
      return;
    }
    // The position may itself come from damaged bytes, so this read also has to cope with a
    // section that lies anywhere or makes no sense.
    auto indices = read_manifest_indexes(t.store, path, *m);
    if (!indices) {
      ASSERT_EQ(indices.error().kind(), ErrorKind::IO) << indices.error().to_string();
    }
  };
  testing::for_each_damage(file, check);
}

}  // namespace
}  // namespace vrell_table::io::manifest
