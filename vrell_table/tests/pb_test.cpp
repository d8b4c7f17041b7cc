// The table format's messages on the wire: exact bytes, the reading rules (packed and unpacked
// lists, unknown fields at every level, merging, the operation oneof, the nesting budget) and
// the engine's decode-error text with its chain of (message.field) pairs.
#include "vrell_table/format/pb.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/assert.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/format/pb_transaction.hpp"

namespace vrell_table::format::pb {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vrell_core::error::ErrorKind;

// Encodes a message and checks that the size computed beforehand matches the bytes written. A
// nested message's length goes ahead of its body, so a disagreement would corrupt the messages
// around it.
template <typename M>
Bytes bytes_of(const M& message) {
  const Bytes out = proto::encode(message);
  EXPECT_EQ(out.size(), proto::encoded_len(message));
  return out;
}

// Decodes through the engine's own helper, so its error wrapping is in the path too. A failure is
// recorded and a default message returned, because a fatal assertion cannot be used in a function
// that returns a value. The error text is built just on failure, when there is an error to read.
template <typename M>
M decoded(const Bytes& bytes) {
  auto m = vrell_io::utils::decode_message<M>(bytes);
  EXPECT_TRUE(m.has_value()) << m.error().to_string();
  return m ? std::move(*m) : M{};
}

// Joins pieces in the order given; an inner brace list becomes a Bytes of its own, so literal keys
// and built fields can be mixed.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/// A length-delimited field: key, length, body.
Bytes delimited(std::uint8_t key, const Bytes& body) {
  // Key and length take one byte each, so this works for tags up to 15 and bodies up to 127 bytes.
  // Longer bodies need a two-byte length, which the tests for deep nesting write by hand.
  Bytes out{key, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Opens all the groups, then closes them: three levels of 0x7B and 0x7C give 7B 7B 7B 7C 7C 7C.
// Both keys must be single bytes, and the result is twice as long as the number of levels.
Bytes nested_groups(std::uint8_t start, std::uint8_t end, int levels) {
  Bytes out(static_cast<std::size_t>(levels), start);
  out.insert(out.end(), static_cast<std::size_t>(levels), end);
  return out;
}

transaction::Operation restore_zero() { return transaction::Restore{}; }

// ---- Writing ----------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  // A function and not a finished message, so that encoding and its size check run inside the test
  // that reports them.
  std::function<Bytes()> encode;
  Bytes expected;
};

class PbWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Compares whole byte strings, so a change in field order, in how defaults are left out or in
// packing fails here even if the result would still decode to an equal message.
TEST_P(PbWriteTest, GivesTheExactBytes) { EXPECT_EQ(GetParam().encode(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Messages, PbWriteTest,
    ::testing::Values(WriteCase{"DefaultManifestIsEmpty", [] { return bytes_of(Manifest{}); }, {}},
                      WriteCase{"IndexSectionZeroIsWritten",
                                [] {
                                  Manifest m;
                                  // The field is optional, so a set zero is written. A key is tag
                                  // * 8 + wire type, here 6 * 8 + 0 = 0x30.
                                  m.index_section = 0;
                                  return bytes_of(m);
                                },
                                {0x30, 0x00}},
                      WriteCase{"EmptyWriterVersionIsWritten",
                                [] {
                                  Manifest m;
                                  // A message that is set but empty still writes its key and a
                                  // zero length, which is how a reader tells it from an absent
                                  // one.
                                  m.writer_version.emplace();
                                  return bytes_of(m);
                                },
                                {0x6A, 0x00}},
                      WriteCase{"EmptyFragmentIsKeyAndZeroLength",
                                [] {
                                  Manifest m;
                                  // Dropping an empty list entry would change the number of
                                  // fragments on reading.
                                  m.fragments.emplace_back();
                                  return bytes_of(m);
                                },
                                {0x12, 0x00}},
                      WriteCase{"ZeroDeletionFileIsStillWritten",
                                [] {
                                  DataFragment f;
                                  // The fragment's other fields are at their defaults and write
                                  // nothing, so the entry for the deletion file is all that
                                  // remains.
                                  f.deletion_file.emplace();
                                  return bytes_of(f);
                                },
                                {0x1A, 0x00}},
                      WriteCase{"FieldIdsArePacked",
                                [] {
                                  // A packed list has one key and one length for all its values,
                                  // and zeros inside it are kept because each stands for an
                                  // element.
                                  return bytes_of(DataFile{"", {0, 1, 2}});
                                },
                                {0x12, 0x03, 0x00, 0x01, 0x02}},
                      WriteCase{
                          "NegativeFieldIdTakesTenBytes",
                          [] {
                            // A negative int32 is widened to 64 bits before encoding. Sixty-four
                            // one bits fill nine groups of seven and leave one bit, hence nine
                            // 0xFF bytes and a final 0x01, ten in all.
                            return bytes_of(DataFile{"", {-1}});
                          },
                          {0x12, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
                      WriteCase{"EmptyListWritesNothing",
                                [] {
                                  // An empty packed list leaves out its key as well; a zero-length
                                  // entry here would change the bytes.
                                  return bytes_of(DataFile{"a", {}});
                                },
                                {0x0A, 0x01, 'a'}},
                      WriteCase{"LargestMaxFragmentIdTakesFiveBytes",
                                [] {
                                  Manifest m;
                                  // Thirty-two bits make four groups of seven plus four bits, so
                                  // the fifth byte is 0x0F.
                                  m.max_fragment_id = 4294967295u;
                                  return bytes_of(m);
                                },
                                {0x58, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
                      WriteCase{"FieldsInAscendingTagOrder",
                                [] {
                                  Manifest m;
                                  // Fields are assigned here in the tag order 13, 3, 8, 7 but must
                                  // come out as 3, 7, 8, 13. The writer version's empty second
                                  // string writes nothing, so its body is three bytes long.
                                  m.writer_version = manifest::WriterVersion{"v", ""};
                                  m.version = 2;
                                  m.tag = "t";
                                  m.timestamp = Timestamp{1, 2};
                                  return bytes_of(m);
                                },
                                {0x18, 0x02, 0x3A, 0x04, 0x08, 0x01, 0x10, 0x02, 0x42, 0x01, 't',
                                 0x6A, 0x03, 0x0A, 0x01, 'v'}},
                      WriteCase{"RestoreOfVersionZero",
                                [] {
                                  Transaction t;
                                  // Tag 106 needs a two-byte key: 106 * 8 + 2 = 850, or 0x52 + 6 *
                                  // 128, written as D2 06. The version 0 inside is left out, but
                                  // the entry stays because it names the operation.
                                  t.operation = restore_zero();
                                  return bytes_of(t);
                                },
                                {0xD2, 0x06, 0x00}},
                      WriteCase{"ReserveNoFragments",
                                [] {
                                  Transaction t;
                                  // Holds a zero count, so the operation is again a key with zero
                                  // length, one tag after the restore.
                                  t.operation = transaction::ReserveFragments{};
                                  return bytes_of(t);
                                },
                                {0xDA, 0x06, 0x00}},
                      WriteCase{"TransactionHeaderThenOperation",
                                [] {
                                  Transaction t;
                                  t.read_version = 3;
                                  t.uuid = "u";
                                  t.tag = "g";
                                  // The ids 7 and 300 pack into three bytes, as 300 = 0x2C + 2 *
                                  // 128 becomes AC 02. With key and length the body is five bytes;
                                  // the empty list and the empty predicate add none.
                                  t.operation = transaction::Delete{{}, {7, 300}, ""};
                                  return bytes_of(t);
                                },
                                {0x08, 0x03, 0x12, 0x01, 'u', 0x1A, 0x01, 'g', 0xAA, 0x06, 0x05,
                                 0x12, 0x03, 0x07, 0xAC, 0x02}},
                      WriteCase{"IndexMetadataAlwaysWithItsUuid",
                                [] {
                                  IndexMetadata m;
                                  // Two bytes are no valid UUID, but the encoder writes what it is
                                  // given; the length is checked on conversion, not here.
                                  m.uuid = Uuid{{1, 2}};
                                  m.fragment_bitmap = {9};
                                  return bytes_of(m);
                                },
                                {0x0A, 0x04, 0x0A, 0x02, 0x01, 0x02, 0x2A, 0x01, 0x09}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PbWriteTest, EveryOperationKindHasItsTwoByteKey) {
  // Ties each alternative's position in the variant to its tag, 100 + kind. The key's first byte
  // grows by 8 for each kind, from A2 for kind 0, while the second stays 06. Reordering the
  // variant without the tags would fail here.
  for (std::size_t kind = 0; kind < std::variant_size_v<transaction::Operation>; ++kind) {
    Transaction t;
    // Alternative `kind` at its defaults: built by decoding its own empty entry.
    const Bytes entry{static_cast<std::uint8_t>(0xA2 + 8 * kind), 0x06, 0x00};
    t = decoded<Transaction>(entry);
    ASSERT_TRUE(t.operation.has_value());
    EXPECT_EQ(t.operation->index(), kind);
    // Encoding must give back the same three bytes, so neither direction can use a wrong tag
    // unnoticed.
    EXPECT_EQ(bytes_of(t), entry);
  }
}

// ---- Reading ----------------------------------------------------------------------------------

TEST(PbReadTest, EmptyBytesGiveDefaults) {
  const auto m = decoded<Manifest>({});
  EXPECT_EQ(m, Manifest{});
  EXPECT_FALSE(m.index_section.has_value());
  // No operation is a state of its own, different from an operation with default fields.
  EXPECT_FALSE(decoded<Transaction>({}).operation.has_value());
}

TEST(PbReadTest, UnpackedFieldIdsEqualPacked) {
  // Each value has its own key here, 0x10 for tag 2 as a varint, where the packed form uses 0x12.
  EXPECT_EQ(decoded<DataFile>({0x10, 0x00, 0x10, 0x01, 0x10, 0x02}).fields,
            (std::vector<std::int32_t>{0, 1, 2}));
  // One list mixes both forms: a single 5, then a packed pair. Values are appended in the order
  // they arrive, and the packed part does not replace the earlier value.
  EXPECT_EQ(decoded<transaction::Update>({0x08, 0x05, 0x0A, 0x02, 0x06, 0x07}).removed_fragment_ids,
            (std::vector<std::uint64_t>{5, 6, 7}));
}

TEST(PbReadTest, UnknownFieldsAreSkippedAtEveryLevel) {
  // The same manifest with an unknown field of each wire type in the manifest, its fragment,
  // the fragment's data file and deletion file, and in the writer version.
  const Bytes unknown = {0x78, 0x05, 0x79, 1,    2,    3,    4,    5, 6, 7, 8, 0x7A,
                         0x01, 9,    0x7B, 0x08, 0x01, 0x7C, 0x7D, 1, 2, 3, 4};
  const Bytes plain_file = {0x0A, 0x01, 'p', 0x12, 0x01, 0x04};
  const Bytes plain_fragment =
      cat({{0x08, 0x03}, delimited(0x12, plain_file), delimited(0x1A, {0x10, 0x02})});
  const Bytes plain =
      cat({delimited(0x12, plain_fragment), {0x18, 0x09}, delimited(0x6A, {0x0A, 0x01, 'v'})});
  // Unknown data stands before, between and after the known fields, so skipping one must stop
  // exactly at the next key. The last two bytes are a further unknown field, tag 9.
  const Bytes noisy_fragment = cat({{0x08, 0x03},
                                    unknown,
                                    delimited(0x12, cat({plain_file, unknown})),
                                    delimited(0x1A, cat({unknown, {0x10, 0x02}})),
                                    {0x48, 0x01}});
  Bytes noisy = cat({unknown, {0x72, 0x01, 'x'}});  // tag 14 of the manifest
  // The fragment comes to 85 bytes, so its length still fits in the single byte written here.
  noisy = cat({noisy,
               {0x12, static_cast<std::uint8_t>(noisy_fragment.size())},
               noisy_fragment,
               {0x18, 0x09},
               delimited(0x6A, cat({{0x0A, 0x01, 'v'}, unknown}))});
  const auto expected = decoded<Manifest>(plain);
  // Guards the comparison below: if both inputs decoded to empty manifests they would be equal and
  // prove nothing.
  ASSERT_EQ(expected.fragments.size(), 1u);
  EXPECT_EQ(expected.fragments[0].deletion_file->read_version, 2u);
  EXPECT_EQ(decoded<Manifest>(noisy), expected);
}

TEST(PbReadTest, SingularValuesKeepTheLastAndMessagesMerge) {
  // max_fragment_id 2^32 + 5 keeps its low 32 bits; version twice keeps the last; two
  // writer_version entries merge field by field; a map key twice keeps the last value.
  const Bytes bytes = cat({{0x58, 0x85, 0x80, 0x80, 0x80, 0x10, 0x18, 0x01, 0x18, 0x02},
                           delimited(0x6A, {0x0A, 0x01, 'a'}),
                           delimited(0x6A, {0x12, 0x01, 'b'}),
                           delimited(0x2A, {0x0A, 0x01, 'k', 0x12, 0x01, '1'}),
                           delimited(0x2A, {0x0A, 0x01, 'k', 0x12, 0x01, '2'})});
  const auto m = decoded<Manifest>(bytes);
  // The varint is 5 + 16 * 2^28 = 2^32 + 5. Reading cuts it to 32 bits without an error.
  EXPECT_EQ(m.max_fragment_id, 5u);
  EXPECT_EQ(m.version, 2u);
  // Had the second entry replaced the first, "a" would be gone, since that entry carries just the
  // second field.
  EXPECT_EQ(m.writer_version, (manifest::WriterVersion{"a", "b"}));
  EXPECT_EQ(m.metadata.at("k"), Bytes{'2'});
}

TEST(PbReadTest, ModelRefusalsStillDecode) {
  // The message layer checks the wire form, not the meaning. A 15-byte UUID and the deletion file
  // type 2 decode here and are refused later, when they are converted to the model's types.
  EXPECT_EQ(decoded<Uuid>(delimited(0x0A, Bytes(15, 7))).uuid.size(), 15u);
  EXPECT_EQ(decoded<DeletionFile>({0x08, 0x02}).file_type, 2);
  EXPECT_EQ(decoded<IndexMetadata>(delimited(0x2A, {0xFF, 0xFE})).fragment_bitmap,
            (Bytes{0xFF, 0xFE}));  // bytes are not UTF-8-checked
}

TEST(PbReadTest, OperationOneofMergesSameKindAndReplacesOthers) {
  const Bytes fragment_a = delimited(0x0A, {0x08, 0x01});
  const Bytes fragment_b = delimited(0x0A, {0x08, 0x02});
  auto two_appends =
      decoded<Transaction>(cat({{0xA2, 0x06, static_cast<std::uint8_t>(fragment_a.size())},
                                fragment_a,
                                {0xA2, 0x06, static_cast<std::uint8_t>(fragment_b.size())},
                                fragment_b}));
  // Both entries are of the same kind, so the second one's fragment joins the first one's, as it
  // would in any repeated message field.
  const auto& append = std::get<transaction::Append>(*two_appends.operation);
  ASSERT_EQ(append.fragments.size(), 2u);
  EXPECT_EQ(append.fragments[1].id, 2u);

  // A different kind starts from defaults, so the fragment read for the append must not reach the
  // delete that follows it.
  auto replaced =
      decoded<Transaction>(cat({{0xA2, 0x06, static_cast<std::uint8_t>(fragment_a.size())},
                                fragment_a,
                                {0xAA, 0x06, 0x00}}));
  EXPECT_TRUE(std::holds_alternative<transaction::Delete>(*replaced.operation));
  EXPECT_TRUE(std::get<transaction::Delete>(*replaced.operation).updated_fragments.empty());

  // Tag 110 is no operation: skipped, and the one before stays.
  auto unknown = decoded<Transaction>({0xD2, 0x06, 0x02, 0x08, 0x04, 0xF2, 0x06, 0x00});
  // If an unknown tag had cleared the operation, this would read an empty optional instead of
  // version 4.
  EXPECT_EQ(std::get<transaction::Restore>(*unknown.operation).version, 4u);
}

TEST(PbReadTest, EveryOperationRoundTrips) {
  // The values are mostly not defaults, so a field that either direction drops makes the compared
  // transactions differ.
  DataFragment f;
  f.id = 9;
  f.files.push_back(DataFile{"a.vrell", {0, 1}});
  f.deletion_file = DeletionFile{1, 2, 3, 4};
  f.physical_rows = 100;
  vrell_file::format::pb::Field field;
  field.name = "x";
  field.logical_type = "int32";
  IndexMetadata index;
  index.uuid = Uuid{Bytes(16, 1)};
  index.name = "idx";
  // One entry for each operation kind used by the format's tests. The merge carries a metadata key
  // with an empty value, which must survive as a key and not vanish.
  const std::vector<transaction::Operation> operations = {
      transaction::Append{{f}},
      transaction::Delete{{f}, {1, 2}, "x > 1"},
      transaction::Overwrite{{f}, {field}, {{"k", {'v'}}}},
      transaction::CreateIndex{{index}, {index}},
      transaction::Rewrite{{f}, {f}, {{{f}, {f}}}, {{Uuid{Bytes(16, 2)}, Uuid{Bytes(16, 3)}}}},
      transaction::Merge{{f}, {field}, {{"k", {}}}},
      transaction::Restore{7},
      transaction::ReserveFragments{3},
      transaction::Update{{1}, {f}, {f}},
      transaction::Project{{field}}};
  for (const auto& op : operations) {
    Transaction t;
    t.read_version = 5;
    t.uuid = "0f3c-uuid";
    t.operation = op;
    // The printed index tells which operation failed, since all of them share this line.
    EXPECT_EQ(decoded<Transaction>(bytes_of(t)), t) << op.index();
  }
}

// ---- Decode errors ---------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  Bytes bytes;
  std::string chain;  ///< the text after "failed to decode Protobuf message: "
  // Selects the message type to decode as: Transaction when true, otherwise Manifest.
  bool transaction = false;
};

class PbDecodeErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PbDecodeErrorTest, IsAnIoErrorNamingTheFields) {
  const auto& c = GetParam();
  // Starts out as success, so an input that wrongly decodes is caught by the assertion after the
  // branches. Both message types end in this one result, which lets them share the checks.
  vrell_core::Result<void> outcome;
  if (c.transaction) {
    auto r = vrell_io::utils::decode_message<Transaction>(c.bytes);
    if (!r) outcome = std::unexpected(std::move(r).error());
  } else {
    auto r = vrell_io::utils::decode_message<Manifest>(c.bytes);
    if (!r) outcome = std::unexpected(std::move(r).error());
  }
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::IO);
  // The chain starts at the innermost field and moves outward, then gives the cause. Comparing the
  // whole text also catches a missing or doubled link.
  EXPECT_EQ(outcome.error().message(), "failed to decode Protobuf message: " + c.chain);
}

// 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The bytes are a fragment's
// body with one data file, so each case adds its own outer key: 0x12 for a manifest, 0x0A for an
// append.
const Bytes kBadPathFile = delimited(0x12, delimited(0x0A, {0xC3, 0x28}));  // DataFile.path

// Errors in a key name no field, because none is known yet; errors in a value do. A varint has at
// most ten bytes, and the tenth may add one bit, as nine already hold 63. A key of 0x20 * 2^28 =
// 8589934592 exceeds 32 bits. Running out of input differs from reading past an enclosing length:
// a fragment of length 2 that holds 08 80 needs the byte after its end. A group opened with tag 15
// cannot be closed with tag 16.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PbDecodeErrorTest,
    ::testing::Values(
        ErrorCase{"PathNotUtf8", delimited(0x12, kBadPathFile),
                  "DataFile.path: DataFragment.files: Manifest.fragments: invalid string value: "
                  "data is not UTF-8 encoded"},
        ErrorCase{"InsideAnOperation",
                  cat({{0xA2, 0x06, static_cast<std::uint8_t>(kBadPathFile.size() + 2)},
                       delimited(0x0A, kBadPathFile)}),
                  "DataFile.path: DataFragment.files: Append.fragments: Transaction.operation: "
                  "invalid string value: data is not UTF-8 encoded",
                  true},
        ErrorCase{"RewrittenIndexUuid",
                  cat({{0xC2, 0x06, 0x06}, delimited(0x22, delimited(0x0A, {0x0A, 0x05}))}),
                  "Uuid.uuid: RewrittenIndex.old_id: Rewrite.rewritten_indices: "
                  "Transaction.operation: buffer underflow",
                  true},
        ErrorCase{"TruncatedVarint", {0x18, 0x80}, "Manifest.version: invalid varint"},
        ErrorCase{"ElevenByteVarint",
                  {0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                  "Manifest.version: invalid varint"},
        ErrorCase{"TenthByteAboveOne",
                  {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
                  "Manifest.version: invalid varint"},
        ErrorCase{"LengthPastTheEnd", {0x42, 0x05, 't'}, "Manifest.tag: buffer underflow"},
        ErrorCase{"FieldPastItsMessage", cat({{0x12, 0x02}, {0x08, 0x80, 0x01}}),
                  "Manifest.fragments: delimited length exceeded"},
        ErrorCase{"PackedListPastItsLength",
                  delimited(0x12, delimited(0x12, {0x12, 0x01, 0x80, 0x01})),
                  "DataFile.fields: DataFragment.files: Manifest.fragments: delimited length "
                  "exceeded"},
        ErrorCase{"TagZero", {0x00, 0x00}, "invalid tag value: 0"},
        ErrorCase{
            "KeyAbove32Bits", {0x80, 0x80, 0x80, 0x80, 0x20}, "invalid key value: 8589934592"},
        ErrorCase{"WireTypeSix", {0x1E}, "invalid wire type value: 6"},
        ErrorCase{"WireTypeSeven", {0x1F}, "invalid wire type value: 7"},
        ErrorCase{"WrongWireTypeForVersion",
                  {0x1A, 0x00},
                  "Manifest.version: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"WrongWireTypeForFragments",
                  {0x10, 0x00},
                  "Manifest.fragments: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"FixedForTimestamp",
                  {0x39, 0, 0, 0, 0, 0, 0, 0, 0},
                  "Manifest.timestamp: invalid wire type: SixtyFourBit (expected LengthDelimited)"},
        ErrorCase{"StrayEndGroup", {0x7C}, "unexpected end group tag"},
        ErrorCase{"MismatchedEndGroup", {0x7B, 0x84, 0x01}, "unexpected end group tag"},
        ErrorCase{"GroupsPastTheBudget", nested_groups(0x7B, 0x7C, 101), "recursion limit reached"},
        ErrorCase{"GroupsPastTheBudgetInAFragment",
                  cat({{0x12, 0xC8, 0x01}, nested_groups(0x7B, 0x7C, 100)}),  // length 200
                  "Manifest.fragments: recursion limit reached"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PbDecodeErrorTest, GroupsWithinTheBudgetAreSkipped) {
  // One hundred nested groups use up the budget exactly; the error cases show that 101 fail. Tag
  // 15 is unknown to the manifest, so nothing of them remains.
  EXPECT_EQ(decoded<Manifest>(nested_groups(0x7B, 0x7C, 100)), Manifest{});
  // One level is the fragment itself: 99 groups fit inside it.
  const auto m = decoded<Manifest>(cat({{0x12, 0xC6, 0x01}, nested_groups(0x7B, 0x7C, 99)}));
  // The length C6 01 is 198, two bytes for each of the 99 groups. The fragment counts as an entry
  // although all its content was skipped.
  EXPECT_EQ(m.fragments.size(), 1u);
}

}  // namespace
}  // namespace vrell_table::format::pb
