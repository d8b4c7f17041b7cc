// Transaction files: names, the bytes written, every kind written and read back, and the
// errors of reading.

#include "vrell/io/commit/transaction_file.hpp"

#include <arrow/buffer.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/tests/transaction_fixtures.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell::testing {
namespace {

using vrell::io::commit::read_transaction_file;
using vrell::io::commit::write_transaction_file;
using vrell_core::error::ErrorKind;
using vrell_io::client::Path;
namespace pb = vrell_table::format::pb;

class TransactionFileTest : public ::testing::Test {
 protected:
  TransactionFileTest() {
    auto opened = vrell_io::object_store::ObjectStore::from_uri("memory:///t");
    EXPECT_TRUE(opened.has_value());
    // from_uri gives a pair: the store, and the path within it under which the tests keep their
    // files.
    store_ = std::move(opened->first);
    base_ = std::move(opened->second);
  }

  /// Puts raw bytes as _transactions/<name>.
  void put(std::string_view name, std::vector<std::uint8_t> bytes) {
    const Path path = base_.known_child("_transactions").known_child(name);
    // A failed ASSERT returns from this helper alone. The calling test goes on with the failure
    // already recorded.
    ASSERT_TRUE(store_.inner->put(path, arrow::Buffer::FromVector(std::move(bytes))));
  }
  // Encoding the message directly, without going through Transaction, lets a test store files with
  // required parts left out.
  void put_message(std::string_view name, const pb::Transaction& message) {
    put(name, vrell_core::proto::encode(message));
  }
  std::vector<std::uint8_t> bytes_of(std::string_view name) {
    auto got = store_.inner->get(base_.known_child("_transactions").known_child(name));
    EXPECT_TRUE(got.has_value());
    // ASSERT cannot be used in a function that returns a value, so a failed read is recorded above
    // and gives an empty vector here.
    if (!got) return {};
    // The bytes are copied out because the buffer is held by the local result.
    return {got->bytes->data(), got->bytes->data() + got->bytes->size()};
  }
  vrell_core::Result<Transaction> read(std::string_view name) {
    return read_transaction_file(store_, base_, name);
  }
  Transaction round_trip(const Transaction& t) {
    auto name = write_transaction_file(store_, base_, t);
    EXPECT_TRUE(name.has_value()) << platform::testing::describe_result(name);
    // If the write failed, the empty name is refused by read as well, so the helper ends with a
    // default Transaction and recorded failures instead of dereferencing an empty result.
    auto back = read(name ? *name : "");
    EXPECT_TRUE(back.has_value()) << platform::testing::describe_result(back);
    return back ? std::move(*back) : Transaction{};
  }

  vrell_io::object_store::ObjectStore store_;
  Path base_;
};

TEST_F(TransactionFileTest, NameIsReadVersionUuidAndExtension) {
  const Transaction t = Transaction::create(0, op::Append{}, std::nullopt);
  ASSERT_OK_AND_ASSIGN(const std::string name, write_transaction_file(store_, base_, t));
  EXPECT_EQ(name, "0-" + t.uuid + ".txn");
  // The 7 is for the rest of the name at read version 12: three characters for "12-" and four for
  // ".txn". With the 36 characters of the UUID that makes 43.
  EXPECT_EQ(Transaction::create(12, op::Append{}, std::nullopt).uuid.size() + 7, 43u);
}

TEST_F(TransactionFileTest, RestoreFileIsFortyThreeBytes) {
  // The UUID is fixed instead of drawn, so that the file can be compared byte for byte.
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  ASSERT_OK_AND_ASSIGN(const std::string name,
                       write_transaction_file(store_, base_, {1, uuid, op::Restore{0}, {}}));
  std::vector<std::uint8_t> expected = {0x08, 0x01, 0x12, 0x24};
  expected.insert(expected.end(), uuid.begin(), uuid.end());
  // The absent tag adds nothing: 4 bytes, the 36 of the UUID and these 3 make 43. Although the
  // version to restore is 0, the operation must stay in the file, since it has to read back as
  // Restore and not as a message without an operation.
  expected.insert(expected.end(), {0xD2, 0x06, 0x00});
  EXPECT_EQ(bytes_of(name), expected);
  EXPECT_EQ(expected.size(), 43u);
  ASSERT_OK_AND_ASSIGN(const Transaction back, read(name));
  EXPECT_EQ(back, (Transaction{1, uuid, op::Restore{0}, std::nullopt}));
}

// Every kind with non-empty lists, and what it reads back as.
struct RoundTripCase {
  std::string name;
  tx::Operation written;
  // This differs from what was written where the file does not keep everything, as with the
  // metadata of a schema.
  tx::Operation read_back;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. It keeps failure output to the case name.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// The base already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class TransactionRoundTripTest : public TransactionFileTest,
                                 public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TransactionRoundTripTest, ReadsBackWhatWasWritten) {
  const Transaction t = Transaction::create(7, GetParam().written, std::string("tag"));
  const Transaction back = round_trip(t);
  EXPECT_EQ(back.read_version, 7u);
  // create draws the UUID anew for each call, so it is compared with the transaction that was
  // written and not with a literal.
  EXPECT_EQ(back.uuid, t.uuid);
  EXPECT_EQ(back.tag, "tag");
  EXPECT_EQ(back.operation, GetParam().read_back) << back.operation.debug();
}

// The schema is taken by value, so the caller's copy keeps its metadata and can serve as the
// written side of a case.
Schema without_metadata(Schema s) {
  s.metadata.clear();
  return s;
}

std::vector<RoundTripCase> round_trip_cases() {
  // The second fragment has no row count but has a deletion file with 3 rows, so both states of
  // these optional fields go through the file. The line below gives it a second data file.
  std::vector<Fragment> fs = {frag(1), frag(2, std::nullopt, 3)};
  fs[1].files.emplace_back("2b.vrell", std::vector<std::int32_t>{4});
  const Schema s = test_schema();
  const Schema bare = without_metadata(s);
  // One index has a fragment bitmap and the other has none, which must come back as absent and not
  // as an empty bitmap.
  const std::vector<Index> is = {index_meta(1, "a", {0}, bitmap({1, 5})),
                                 index_meta(2, "b", {2, 3})};
  // The second group has old fragments but no new ones, so an empty list inside a group is covered
  // too.
  const tx::Operation rewrite =
      op::Rewrite{{tx::RewriteGroup{fs, {frag(9)}}, tx::RewriteGroup{{frag(3)}, {}}},
                  {tx::RewrittenIndex{uuid_of(1), uuid_of(2)}}};
  // RewriteWithoutGroups comes back with one empty group: when a message has no groups, reading
  // builds a single group from its flat fragment lists, and here those are empty. RestoreOfZero
  // and ReserveNoFragments check that a zero value does not make the operation itself disappear.
  return {
      {"Append", op::Append{fs}, op::Append{fs}},
      {"Delete", op::Delete{fs, {4, 9}, "id > 3"}, op::Delete{fs, {4, 9}, "id > 3"}},
      {"OverwriteLosesSchemaMetadata", op::Overwrite{fs, s}, op::Overwrite{fs, bare}},
      {"CreateIndex", op::CreateIndex{is, {is[1]}}, op::CreateIndex{is, {is[1]}}},
      {"Rewrite", rewrite, rewrite},
      {"RewriteWithoutGroups", op::Rewrite{{}, {}}, op::Rewrite{{tx::RewriteGroup{}}, {}}},
      {"MergeLosesSchemaMetadata", op::Merge{fs, s}, op::Merge{fs, bare}},
      {"Restore", op::Restore{42}, op::Restore{42}},
      {"RestoreOfZero", op::Restore{0}, op::Restore{0}},
      {"ReserveFragments", op::ReserveFragments{5}, op::ReserveFragments{5}},
      {"ReserveNoFragments", op::ReserveFragments{0}, op::ReserveFragments{0}},
      {"Update", op::Update{{8}, fs, {frag(0)}}, op::Update{{8}, fs, {frag(0)}}},
      {"ProjectLosesSchemaMetadata", op::Project{s}, op::Project{bare}},
  };
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransactionRoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TransactionFileTest, EmptyTagReadsBackAbsentAndSchemaMetadataIsNotWritten) {
  // The message holds the tag as a plain string in which empty stands for absent, so an empty tag
  // cannot be told from no tag after reading.
  const Transaction back = round_trip({3, "u", op::Overwrite{{}, test_schema()}, std::string()});
  EXPECT_FALSE(back.tag.has_value());
  const pb::Transaction message =
      Transaction{3, "u", op::Overwrite{{}, test_schema()}, {}}.to_proto();
  const auto& member = std::get<pb::transaction::Overwrite>(*message.operation);
  EXPECT_TRUE(member.schema_metadata.empty());
  // The schema is stored as a flat list with nested fields counted: id, name, point, x and y.
  EXPECT_EQ(member.schema.size(), 5u);
}

TEST_F(TransactionFileTest, BareMessagesRead) {
  // This message sets no read version, UUID or tag. Reading accepts that and gives 0, an empty
  // string and no tag; the operation is the part that cannot be left out.
  put("append", {0xA2, 0x06, 0x00});
  ASSERT_OK_AND_ASSIGN(const Transaction append, read("append"));
  EXPECT_EQ(append, (Transaction{0, "", op::Append{}, std::nullopt}));

  // A Rewrite message can list its fragments directly or in groups. With no groups, the two direct
  // lists become the old and new side of one group.
  pb::transaction::Rewrite flat;
  flat.old_fragments = {frag(1).to_proto()};
  flat.new_fragments = {frag(2).to_proto()};
  put_message("flat", {0, "u", "", flat});
  ASSERT_OK_AND_ASSIGN(const Transaction from_flat, read("flat"));
  EXPECT_EQ(from_flat.operation,
            tx::Operation(op::Rewrite{{tx::RewriteGroup{frags({1}), frags({2})}}, {}}));

  // The direct lists still hold fragments 1 and 2, and neither appears in the result: once there
  // is a group, the direct lists are ignored.
  flat.groups = {{{frag(5).to_proto()}, {}}};
  put_message("grouped", {0, "u", "", flat});
  ASSERT_OK_AND_ASSIGN(const Transaction grouped, read("grouped"));
  EXPECT_EQ(grouped.operation, tx::Operation(op::Rewrite{{tx::RewriteGroup{frags({5}), {}}}, {}}));
}

struct ReadErrorCase {
  std::string name;
  // Raw bytes are for files that no encoded message could produce; the other cases are encoded
  // from a message with one bad part.
  std::variant<std::vector<std::uint8_t>, pb::Transaction> file;
  ErrorKind kind;
  std::string message;  ///< the whole message, or its start when it ends in "*"
};

void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }

class TransactionReadErrorTest : public TransactionFileTest,
                                 public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(TransactionReadErrorTest, FailsWithTheReason) {
  const auto& c = GetParam();
  // A get_if that finds no byte vector means the case holds a message, so the std::get in the
  // other branch cannot throw.
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&c.file)) {
    put("f.txn", *bytes);
  } else {
    put_message("f.txn", std::get<pb::Transaction>(c.file));
  }
  auto r = read("f.txn");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  // The star is a marker of this test and is cut off before comparing, so "names parent 9*"
  // accepts whatever text follows the 9.
  if (c.message.ends_with('*')) {
    EXPECT_TRUE(r.error().message().starts_with(c.message.substr(0, c.message.size() - 1)))
        << r.error().message();
  } else {
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// The version and UUID are filled in, so a failure to read comes from the operation.
pb::Transaction with_operation(pb::transaction::Operation operation) {
  return pb::Transaction{1, "u", "", std::move(operation)};
}

// An id given as nullopt leaves its field unset, while a vector of any length is stored as it is.
// That keeps "missing" and "malformed" apart.
pb::transaction::Rewrite rewritten(std::optional<std::vector<std::uint8_t>> old_id,
                                   std::optional<std::vector<std::uint8_t>> new_id) {
  pb::transaction::rewrite::RewrittenIndex r;
  if (old_id) r.old_id = pb::Uuid{*old_id};
  if (new_id) r.new_id = pb::Uuid{*new_id};
  pb::transaction::Rewrite out;
  out.rewritten_indices = {r};
  return out;
}

std::vector<ReadErrorCase> read_error_cases() {
  // A UUID has 16 bytes. The malformed cases use 15 and 17, one to each side of it.
  const std::vector<std::uint8_t> good(16, 1);
  pb::Field orphan;
  orphan.name = "orphan";
  orphan.id = 3;
  // No field with id 9 is in the schema, so the parent cannot be found.
  orphan.parent_id = 9;
  pb::transaction::CreateIndex no_uuid;
  no_uuid.new_indices.push_back(pb::IndexMetadata{});
  const std::string no_op = "Transaction message did not contain an operation";
  // An empty file is a valid Protobuf message with every field at its default, and unknown fields
  // are skipped when decoding, so the first two cases fail for want of an operation and not in the
  // decoder. The old id is checked before the new one, which is why the cases about the new id
  // need a good old id to get that far.
  return {
      {"EmptyFile", std::vector<std::uint8_t>{}, ErrorKind::Internal, no_op},
      {"UnknownOperationTag", std::vector<std::uint8_t>{0xF2, 0x06, 0x00}, ErrorKind::Internal,
       no_op},
      {"NotAMessage", std::vector<std::uint8_t>{0xFF, 0xFF}, ErrorKind::IO,
       "failed to decode Protobuf message: *"},
      {"RewrittenWithoutIds", with_operation(rewritten({}, {})), ErrorKind::IO,
       "required field (old_id) missing from message"},
      {"RewrittenShortOldId", with_operation(rewritten(std::vector<std::uint8_t>(15, 1), {})),
       ErrorKind::IO, "Protobuf UUID is malformed"},
      {"RewrittenWithoutNewId", with_operation(rewritten(good, {})), ErrorKind::IO,
       "required field (new_id) missing from message"},
      {"RewrittenShortNewId", with_operation(rewritten(good, std::vector<std::uint8_t>(17, 1))),
       ErrorKind::IO, "Protobuf UUID is malformed"},
      {"IndexWithoutUuid", with_operation(no_uuid), ErrorKind::IO,
       "uuid field does not exist in Index metadata"},
      {"OrphanSchemaField", with_operation(pb::transaction::Project{{orphan}}), ErrorKind::IO,
       "field orphan (id 3) names parent 9*"},
      {"BadDeletionFileType",
       with_operation(pb::transaction::Append{{pb::DataFragment{1, {}, pb::DeletionFile{5}, 0}}}),
       ErrorKind::IO, "Invalid deletion file type"},
  };
}

INSTANTIATE_TEST_SUITE_P(Damaged, TransactionReadErrorTest, ::testing::ValuesIn(read_error_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TransactionFileTest, MissingFileIsAnIoErrorWithTheStoresText) {
  auto r = read("1-none.txn");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  // The rest of the text belongs to the store, so the test asks just for the file name in it.
  EXPECT_NE(r.error().message().find("1-none.txn"), std::string::npos) << r.error().message();
}

TEST_F(TransactionFileTest, NameMustBeOnePlainFileName) {
  // A manifest from outside may name anything; only a file inside "_transactions" is read.
  for (const char* name : {"", ".", "..", "../1.manifest", "a/b", "..\\x", "/abs"}) {
    auto r = read(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::IO) << name;
    // A file that does not exist also gives an IO error, so the kind alone would not show that the
    // name itself was refused. The start of the message does.
    EXPECT_TRUE(r.error().message().starts_with("Invalid transaction file name: ")) << name;
  }
}

TEST(TransactionFileWriteTest, PutFailureIsAnIoError) {
  platform::testing::TempDir dir;
  // A regular file in the place of the folder makes the put fail. The stream is a temporary,
  // closed at the end of this statement, so the file exists before the write is tried.
  std::ofstream(dir / "_transactions") << "a file where the folder belongs";
  ASSERT_OK_AND_ASSIGN(auto opened,
                       vrell_io::object_store::ObjectStore::from_uri(dir.path().string()));
  const auto t = Transaction::create(1, op::Append{}, std::nullopt);
  auto r = write_transaction_file(opened.first, opened.second, t);
  EXPECT_ERROR_CODE(r, ErrorKind::IO);
  // The error says which file could not be written, by its file-system path.
  const std::string file = opened.second.known_child("_transactions")
                               .known_child(vrell::io::commit::transaction_file_name(t))
                               .to_string();
  // The store path has no leading slash, so one is added here to match the file-system path in the
  // message.
  EXPECT_TRUE(r.error().message().starts_with("writing /" + file + ": ")) << r.error().message();
}

}  // namespace
}  // namespace vrell::testing
