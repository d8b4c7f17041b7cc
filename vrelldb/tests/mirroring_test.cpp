/*
 * Checks a store wrapper that applies each change to a secondary store before the primary, answers
 * ordinary reads from the primary, and keeps objects named `_latest.manifest` on the primary
 * alone. Most tests wrap two in-memory stores that write to one shared call log, then compare the
 * order of the calls and the contents of each store. Uploads differ from plain writes: the bytes
 * go to the secondary, and completing the upload copies the finished object to the primary. The
 * last tests reach the same wrapper through the `mirroredStore` parameter of a connection, over
 * local folders and an S3 test server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/client/prefix.hpp"
#include "vrelldb/database.hpp"
#include "vrelldb/io/object_store.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::io::object_store {
namespace {

using client::Path;

/// The calls both stores of a test saw, in order, as "<store> <operation> <path>".
struct CallLog {
  // Guards `calls`, which both stores append to. One list for the two stores is what makes their
  // relative order visible; separate lists could not show that the secondary was called first.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

/// An upload sink that records its completion and can fail the first ones.
class RecordingSink final : public client::ByteSink {
 public:
  // The count is copied, so each sink has its own countdown and later changes to the store's
  // setting do not reach an upload already open.
  RecordingSink(std::unique_ptr<client::ByteSink> inner, int failing_shutdowns)
      : inner_(std::move(inner)), failing_(failing_shutdowns) {}
  std::expected<std::size_t, client::IoError> write(std::span<const std::uint8_t> data) override {
    // Takes at most 3 bytes a call, so callers must loop.
    return inner_->write(data.subspan(0, std::min<std::size_t>(data.size(), 3)));
  }
  std::expected<void, client::IoError> flush() override { return inner_->flush(); }
  std::expected<void, client::IoError> shutdown() override {
    // With a count of 1 the first call is refused and the second goes through. The refusal comes
    // before the inner sink is touched, so the bytes already written stay there and a later call
    // can still complete them.
    if (failing_-- > 0) return std::unexpected(client::IoError{"completion refused"});
    return inner_->shutdown();
  }

 private:
  std::unique_ptr<client::ByteSink> inner_;
  int failing_;
};

/// An in-memory store that records every call in the shared log and fails the operations it is
/// told to.
class RecordingStore final : public client::Store {
 public:
  RecordingStore(std::string name, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}

  // Matched exactly against the operation text given to `record`, so "put" does not refuse
  // "put_multipart", and refusing an abort needs the upload id in the entry as well.
  std::set<std::string> failing;  // operations that fail
  // Read when an upload is opened, so a test must set it before calling `put_multipart`.
  int failing_shutdowns = 0;      // completions of its uploads that fail first

  std::string display() const override { return name_ == "primary" ? "A" : "B"; }
  std::string debug() const override { return "Recording(" + name_ + ")"; }

  client::Result<void> put_opts(const Path& p, client::Bytes b,
                                const client::PutOptions& o) override {
    if (auto f = record("put", p)) return std::unexpected(*f);
    return inner_->put_opts(p, std::move(b), o);
  }
  client::Result<client::MultipartUpload> put_multipart(const Path& p) override {
    if (auto f = record("put_multipart", p)) return std::unexpected(*f);
    auto upload = inner_->put_multipart(p);
    if (!upload) return upload;
    // The id is replaced by one that names this store, which lets a test tell whose upload it was
    // handed and which store an abort went to.
    upload->id = name_ + "-upload";
    upload->sink = std::make_unique<RecordingSink>(std::move(upload->sink), failing_shutdowns);
    return upload;
  }
  client::Result<void> abort_multipart(const Path& p, const std::string& id) override {
    if (auto f = record("abort_multipart " + id, p)) return std::unexpected(*f);
    return inner_->abort_multipart(p, id);
  }
  client::Result<client::GetResult> get_opts(const Path& p, const client::GetOptions& o) override {
    // A get that asks only for metadata is logged as "head", the same text a direct head call
    // leaves.
    if (auto f = record(o.head ? "head" : "get", p)) return std::unexpected(*f);
    return inner_->get_opts(p, o);
  }
  client::Result<client::Bytes> get_range(const Path& p, client::Range r) override {
    if (auto f = record("get_range", p)) return std::unexpected(*f);
    return inner_->get_range(p, r);
  }
  client::Result<client::ObjectMeta> head(const Path& p) override {
    if (auto f = record("head", p)) return std::unexpected(*f);
    return inner_->head(p);
  }
  // The call is logged before the object is looked up, so deleting a missing object still shows in
  // the log. The lookup goes straight to the inner store and adds no "head" entry of its own.
  client::Result<void> delete_object(const Path& p) override {
    if (auto f = record("delete", p)) return std::unexpected(*f);
    // As file-system and cloud stores do, a missing object is "not found".
    if (!inner_->head(p)) return std::unexpected(client::ClientError::not_found(name_, p, "gone"));
    return inner_->delete_object(p);
  }
  client::MetaStream list(const std::optional<Path>& prefix) override {
    // An absent prefix is logged as the empty path.
    record("list", prefix.value_or(Path()));
    return inner_->list(prefix);
  }
  client::Result<client::ListResult> list_with_delimiter(
      const std::optional<Path>& prefix) override {
    if (auto f = record("list_with_delimiter", prefix.value_or(Path()))) {
      return std::unexpected(*f);
    }
    return inner_->list_with_delimiter(prefix);
  }
  client::Result<void> copy(const Path& from, const Path& to) override {
    // Only the destination is logged, since it alone decides whether a copy is mirrored; "primary
    // copy t/1.manifest" does not say where the bytes came from.
    if (auto f = record("copy", to)) return std::unexpected(*f);
    return inner_->copy(from, to);
  }
  client::Result<void> copy_if_not_exists(const Path& from, const Path& to) override {
    if (auto f = record("copy_if_not_exists", to)) return std::unexpected(*f);
    return inner_->copy_if_not_exists(from, to);
  }

  /// The bytes of an object as text, or absent.
  std::optional<std::string> text(const Path& p) const {
    // Reads the inner store directly, so looking at the contents adds nothing to the log and works
    // even while operations are set to fail. `seed` bypasses both in the same way.
    auto got = inner_->get(p);
    if (!got) return std::nullopt;
    return got->bytes->ToString();
  }
  void seed(const Path& p, const std::string& text) {
    ASSERT_OK(inner_->put(p, ::arrow::Buffer::FromString(text)));
  }

 private:
  // Logs first and decides afterwards, so refused calls are in the log too. The tests of failures
  // rely on this to see which store was asked. A refused put on the secondary reads "Generic
  // secondary error: put refused".
  std::optional<client::ClientError> record(const std::string& op, const Path& p) {
    log_->add(name_ + " " + op + " " + p.to_string());
    if (!failing.contains(op)) return std::nullopt;
    return client::ClientError::generic(name_, op + " refused");
  }

  std::string name_;
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<client::InMemory> inner_ = std::make_shared<client::InMemory>();
};

client::Bytes bytes_of(const std::string& text) { return ::arrow::Buffer::FromString(text); }

// The parse result is dereferenced without a check, so the text must be a valid path.
Path path(const std::string& text) { return *Path::parse(text); }

class MirroringStoreTest : public ::testing::Test {
 protected:
  // Takes the log and leaves it empty, so each comparison covers only the calls made since the
  // previous one. A test that needs the same calls twice must keep the returned list.
  std::vector<std::string> calls() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->calls, {});
  }

  // Members are initialised in the order they are declared: the log before the stores that hold
  // it, the secondary before the wrapper, and the wrapper and primary before the wrapped store.
  // Reordering them would pass on empty pointers.
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<RecordingStore> primary_ = std::make_shared<RecordingStore>("primary", log_);
  std::shared_ptr<RecordingStore> secondary_ = std::make_shared<RecordingStore>("secondary", log_);
  MirroringObjectStoreWrapper wrapper_{secondary_};
  client::StorePtr store_ = wrapper_.wrap(primary_);
};

struct PathCase {
  std::string label;
  std::string path;
  bool mirrored;
};

class MirroredPathTest : public MirroringStoreTest,
                         public ::testing::WithParamInterface<PathCase> {};

// Both forms of put are expected under the same "put" entry, because the recording store logs that
// name in `put_opts`. A mirrored path therefore gives four entries, secondary before primary each
// time, and a primary-only path gives two.
TEST_P(MirroredPathTest, WritesReachTheSecondaryFirstUnlessPrimaryOnly) {
  const auto& c = GetParam();
  const auto p = path(c.path);
  ASSERT_OK(store_->put(p, bytes_of("v1")));
  ASSERT_OK(store_->put_opts(p, bytes_of("v2"), {}));
  const std::vector<std::string> expected =
      c.mirrored ? std::vector<std::string>{"secondary put " + c.path, "primary put " + c.path,
                                            "secondary put " + c.path, "primary put " + c.path}
                 : std::vector<std::string>{"primary put " + c.path, "primary put " + c.path};
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(primary_->text(p), "v2");
  EXPECT_EQ(secondary_->text(p), c.mirrored ? std::optional<std::string>("v2") : std::nullopt);
  EXPECT_EQ(is_primary_only(p), !c.mirrored);
}

// Only an exact match of the last path segment exempts an object from mirroring. A longer name,
// another letter case, or the same name used as a folder is still mirrored.
INSTANTIATE_TEST_SUITE_P(
    Paths, MirroredPathTest,
    ::testing::Values(PathCase{"LatestPointer", "t.vrell/_latest.manifest", false},
                      PathCase{"LatestPointerAtTheTop", "_latest.manifest", false},
                      PathCase{"VersionManifest", "t.vrell/_versions/1.manifest", true},
                      PathCase{"LongerName", "t.vrell/_latest.manifest.tmp", true},
                      PathCase{"OtherCase", "t.vrell/_Latest.manifest", true},
                      PathCase{"PointerAsFolder", "t.vrell/_latest.manifest/x", true}),
    [](const auto& info) { return info.param.label; });

TEST_F(MirroringStoreTest, CopiesFollowTheDestination) {
  // Each store copies from its own object, so the source has to exist in both. Seeding is not
  // logged and leaves the comparison below with the copies alone.
  primary_->seed(path("a"), "x");
  secondary_->seed(path("a"), "x");
  ASSERT_OK(store_->copy(path("a"), path("t/_latest.manifest")));
  ASSERT_OK(store_->copy(path("a"), path("t/1.manifest")));
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"primary copy t/_latest.manifest",
                                      "secondary copy t/1.manifest", "primary copy t/1.manifest"}));
  // rename is copy then delete, both mirrored.
  ASSERT_OK(store_->rename(path("t/1.manifest"), path("t/2.manifest")));
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "secondary copy t/2.manifest", "primary copy t/2.manifest",
                         "secondary delete t/1.manifest", "primary delete t/1.manifest"}));
}

// Because the secondary goes first, its refusal must end the operation before the primary is
// called. The contents show that nothing changed there, and the log shows that it was not even
// asked.
TEST_F(MirroringStoreTest, ASecondaryFailureLeavesThePrimaryAlone) {
  secondary_->failing = {"put", "copy", "delete"};
  primary_->seed(path("kept"), "old");
  const auto put = store_->put(path("kept"), bytes_of("new"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().to_string(), "Generic secondary error: put refused");
  EXPECT_FALSE(store_->copy(path("kept"), path("copy")).has_value());
  EXPECT_FALSE(store_->delete_object(path("kept")).has_value());
  EXPECT_EQ(primary_->text(path("kept")), "old");
  EXPECT_EQ(primary_->text(path("copy")), std::nullopt);
  for (const auto& call : calls()) EXPECT_TRUE(call.starts_with("secondary")) << call;
}

// The reverse case has no rollback: the secondary was written before the primary refused, so it
// keeps the new bytes and is ahead of the primary afterwards.
TEST_F(MirroringStoreTest, APrimaryFailureKeepsTheSecondaryChange) {
  primary_->failing = {"put"};
  const auto put = store_->put(path("p"), bytes_of("new"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().to_string(), "Generic primary error: put refused");
  EXPECT_EQ(secondary_->text(path("p")), "new");
}

// Only "not found" from the secondary is passed over, so an object that was never mirrored can
// still be deleted. Other secondary failures stop the delete, as the refused one in the earlier
// test does.
TEST_F(MirroringStoreTest, DeleteIgnoresWhatTheSecondaryLacks) {
  primary_->seed(path("only-primary"), "x");
  ASSERT_OK(store_->delete_object(path("only-primary")));
  EXPECT_EQ(primary_->text(path("only-primary")), std::nullopt);
  // Missing from both: the primary's own answer.
  const auto missing = store_->delete_object(path("nowhere"));
  ASSERT_FALSE(missing.has_value());
  // The recording store puts its own name into the error, which proves the answer came from the
  // primary although the secondary also reported the object missing.
  EXPECT_EQ(missing.error().store, "primary");
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "secondary delete only-primary", "primary delete only-primary",
                         "secondary delete nowhere", "primary delete nowhere"}));
}

// The condition is decided by the primary alone; the secondary gets a plain copy before that. When
// the primary then reports that the object exists, the secondary already holds "new" while the
// primary keeps "old".
TEST_F(MirroringStoreTest, CopyIfNotExistsOverwritesTheSecondary) {
  primary_->seed(path("src"), "new");
  primary_->seed(path("dst"), "old");
  secondary_->seed(path("src"), "new");
  secondary_->seed(path("dst"), "old");
  const auto copied = store_->copy_if_not_exists(path("src"), path("dst"));
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, client::ClientError::Kind::kAlreadyExists);
  EXPECT_EQ(secondary_->text(path("dst")), "new");
  EXPECT_EQ(primary_->text(path("dst")), "old");
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"secondary copy dst", "primary copy_if_not_exists dst"}));
  // The pointer is copied conditionally on the primary only.
  ASSERT_OK(store_->copy_if_not_exists(path("src"), path("_latest.manifest")));
  EXPECT_EQ(calls(), std::vector<std::string>{"primary copy_if_not_exists _latest.manifest"});
}

TEST_F(MirroringStoreTest, ReadsNeverConsultTheSecondary) {
  // The object exists on the secondary alone, so a read that fell back to it would succeed and
  // fail the test.
  secondary_->seed(path("t/only-secondary"), "x");
  EXPECT_TRUE(store_->get(path("t/only-secondary")).error().is_not_found());
  EXPECT_TRUE(store_->head(path("t/only-secondary")).error().is_not_found());
  EXPECT_FALSE(store_->get_range(path("t/only-secondary"), {0, 1}).has_value());
  const std::vector<client::Range> ranges{{0, 1}};
  EXPECT_FALSE(store_->get_ranges(path("t/only-secondary"), ranges).has_value());
  auto listed = store_->list(path("t"));
  EXPECT_FALSE(listed->next().has_value());
  // The offset `t/a` sorts before `t/only-secondary`, so the object would be listed if the
  // secondary were consulted; an empty stream is not just the effect of the offset.
  auto after = store_->list_with_offset(path("t"), path("t/a"));
  EXPECT_FALSE(after->next().has_value());
  ASSERT_OK_AND_ASSIGN(auto below, store_->list_with_delimiter(path("t")));
  EXPECT_TRUE(below.objects.empty());
  for (const auto& call : calls()) EXPECT_TRUE(call.starts_with("primary")) << call;
}

TEST_F(MirroringStoreTest, DisplayAndDebugTexts) {
  EXPECT_EQ(store_->display(), "MirrowingObjectStore\nprimary:\nAsecondary:\nB");
  EXPECT_EQ(
      store_->debug(),
      "MirroringObjectStore { primary: Recording(primary), secondary: Recording(secondary) }");
  EXPECT_EQ(wrapper_.debug(), "MirroringObjectStoreWrapper { secondary: Recording(secondary) }");
  // Every store the wrapper makes shares the one secondary.
  const auto other = wrapper_.wrap(std::make_shared<client::InMemory>());
  // The cast to a reference throws if the wrapper returned another type, so this line checks the
  // type as well as the shared secondary.
  EXPECT_EQ(dynamic_cast<MirroringObjectStore&>(*other).secondary(), secondary_);
}

// The span borrows the string's bytes, so the text must outlive every use of it. A temporary lasts
// only to the end of the full expression that contains the call.
std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Writes all of `text` through a sink that may take part of it.
void write_all(client::ByteSink& sink, const std::string& text) {
  auto rest = span_of(text);
  while (!rest.empty()) {
    auto taken = sink.write(rest);
    ASSERT_TRUE(taken.has_value()) << taken.error().message;
    // A sink that took nothing would leave `rest` unchanged and the loop would never end.
    ASSERT_GT(*taken, 0U);
    rest = rest.subspan(*taken);
  }
}

// Until `shutdown` the bytes exist only in the secondary's upload, so the primary has no object
// even after a flush. `shutdown` completes the secondary's object and then copies it, after which
// further writes, flushes and completions are refused.
TEST_F(MirroringStoreTest, UploadCompletesOnTheSecondaryThenCopiesToThePrimary) {
  const auto p = path("t/data/f.vrell");
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(p));
  EXPECT_EQ(upload.id, "secondary-upload");
  auto& sink = dynamic_cast<MirroringUpload&>(*upload.sink);
  write_all(sink, "hello, ");
  write_all(sink, "mirrored world");
  ASSERT_TRUE(sink.flush().has_value());
  EXPECT_EQ(primary_->text(p), std::nullopt);
  ASSERT_TRUE(sink.shutdown().has_value());
  EXPECT_EQ(sink.state(), MirroringUploadShutdown::Done);
  EXPECT_EQ(secondary_->text(p), "hello, mirrored world");
  EXPECT_EQ(primary_->text(p), "hello, mirrored world");

  const auto again = sink.shutdown();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "shutdown already completed");
  for (const auto& refused : {sink.write(span_of("x")).error(), sink.flush().error()}) {
    EXPECT_EQ(refused.message, "already shutdown");
  }
  // The id was issued by the secondary, so the abort is sent there.
  ASSERT_OK(store_->abort_multipart(p, upload.id));
  EXPECT_EQ(calls().back(), "secondary abort_multipart secondary-upload t/data/f.vrell");
}

TEST_F(MirroringStoreTest, UploadLargerThanOneCopyChunk) {
  // One chunk plus 1000 bytes forces a second, shorter read: the copy must ask for a full chunk
  // and then for the remaining 1000 bytes, which gives the two ranges counted at the end.
  std::string big(kMirrorCopyChunk + 1000, '\0');
  // The values run 0, 7, 14 and so on, and repeat only after 251 bytes, so most lost, repeated or
  // shifted pieces would change the text. A constant fill would hide them.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  const auto p = path("t/big");
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(p));
  // Both stores' sinks take 3 bytes a write, so the copy must finish every chunk it reads.
  auto& sink = *upload.sink;
  write_all(sink, big);
  ASSERT_TRUE(sink.shutdown().has_value());
  EXPECT_EQ(primary_->text(p), big);
  std::size_t ranges = 0;
  for (const auto& call : calls()) ranges += call == "secondary get_range t/big";
  EXPECT_EQ(ranges, 2U);
}

// A refusal by the secondary leaves the upload in the `Writing` state with its bytes intact, and
// nothing is copied. The second `shutdown` therefore completes the same upload and makes the copy
// without writing "abc" again.
TEST_F(MirroringStoreTest, FailedSecondaryCompletionCanBeRetried) {
  secondary_->failing_shutdowns = 1;
  const auto p = path("t/retry");
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(p));
  auto& sink = dynamic_cast<MirroringUpload&>(*upload.sink);
  write_all(sink, "abc");
  const auto first = sink.shutdown();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "completion refused");
  EXPECT_EQ(sink.state(), MirroringUploadShutdown::Writing);
  EXPECT_EQ(primary_->text(p), std::nullopt);
  ASSERT_TRUE(sink.shutdown().has_value());
  EXPECT_EQ(primary_->text(p), "abc");
}

// Here the secondary has completed before the copy to the primary fails. The upload is over at
// that point, so the state is `Done` and a second `shutdown` does not try the copy again; the
// object stays on the secondary only.
TEST_F(MirroringStoreTest, FailedCopyEndsTheUploadWithTheCause) {
  primary_->failing = {"put_multipart"};
  const auto p = path("t/lost");
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(p));
  auto& sink = dynamic_cast<MirroringUpload&>(*upload.sink);
  write_all(sink, "abc");
  const auto done = sink.shutdown();
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().message.find("put_multipart refused"), std::string::npos)
      << done.error().message;
  EXPECT_EQ(sink.state(), MirroringUploadShutdown::Done);
  EXPECT_EQ(secondary_->text(p), "abc");
  EXPECT_EQ(primary_->text(p), std::nullopt);
  EXPECT_EQ(sink.shutdown().error().message, "shutdown already completed");
}

TEST_F(MirroringStoreTest, UploadOfThePointerIsThePrimarysOwn) {
  const auto p = path("t/_latest.manifest");
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(p));
  EXPECT_EQ(upload.id, "primary-upload");
  // The pointer form of the cast gives null for another type, which shows that the primary's sink
  // was handed out without the mirroring layer.
  EXPECT_EQ(dynamic_cast<MirroringUpload*>(upload.sink.get()), nullptr);
  write_all(*upload.sink, "7");
  ASSERT_TRUE(upload.sink->shutdown().has_value());
  ASSERT_OK(store_->abort_multipart(p, upload.id));
  EXPECT_EQ(primary_->text(p), "7");
  for (const auto& call : calls()) EXPECT_TRUE(call.starts_with("primary")) << call;
}

// Leaving the inner scope destroys the sink without a `shutdown`. Neither store may then show an
// object, since completion is what makes the written bytes visible.
TEST_F(MirroringStoreTest, DroppedUploadLeavesThePrimaryUntouched) {
  const auto p = path("t/dropped");
  {
    ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(p));
    write_all(*upload.sink, "abc");
  }
  EXPECT_EQ(primary_->text(p), std::nullopt);
  EXPECT_EQ(secondary_->text(p), std::nullopt);
}

/// A connection whose location asks for a mirror folder.
class MirroredConnectionTest : public testing::DatabaseTest {
 protected:
  // Only names the folder. A test has to create it before connecting, or leave it out to see the
  // refusal.
  std::filesystem::path mirror() const { return dir_.path() / "mirror"; }
  std::string location() const {
    return "file://" + folder() + "?mirroredStore=" + mirror().string();
  }
};

/// Regular files below `root`, relative to it.
std::set<std::string> files_below(const std::filesystem::path& root) {
  std::set<std::string> out;
  // Iterating over a missing folder would throw, so it counts as having no files.
  if (!std::filesystem::exists(root)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(entry.path().lexically_relative(root).string());
  }
  return out;
}

TEST_F(MirroredConnectionTest, TablesWriteACopyIntoTheMirrorFolder) {
  std::filesystem::create_directories(mirror());
  ASSERT_OK_AND_ASSIGN(auto db, connection::connect(location()).execute());
  const auto* local = dynamic_cast<const connection::Database*>(db.internal().get());
  ASSERT_NE(local->store_wrapper, nullptr);
  // The mirror parameter must not be at the front of the query string the database keeps. An
  // absent query string passes as well, through the "?" used in its place.
  EXPECT_NE(local->query_string.value_or("?").find("mirroredStore"), 0U);
  ASSERT_OK_AND_ASSIGN(auto t,
                       db.create_empty_table("docs", testing::vector_schema(kDim)).execute());
  append(t, 0, 5);
  // Appending through a second handle checks that opened tables are mirrored just as created ones
  // are.
  ASSERT_OK_AND_ASSIGN(auto reopened, db.open_table("docs").execute());
  append(reopened, 5, 5);
  EXPECT_EQ(reopened.count_rows(), 10U);

  // Links in the folder's path are resolved first, because the mirror repeats the full path of the
  // table: `/tmp/x/docs.vrell` is copied to `tmp/x/docs.vrell` below the mirror. Dropping the
  // leading slash matters, as joining an absolute path would replace the mirror folder altogether.
  const auto table_dir = std::filesystem::canonical(folder()) / "docs.vrell";
  const auto primary = files_below(table_dir);
  const auto copy = files_below(mirror() / table_dir.relative_path());
  std::set<std::string> expected;
  for (const auto& f : primary) {
    if (std::filesystem::path(f).filename() != "_latest.manifest") expected.insert(f);
  }
  // Two empty sets would also compare equal, so this makes sure that something was mirrored.
  EXPECT_FALSE(copy.empty());
  EXPECT_EQ(copy, expected);
  for (const auto& f : copy) {
    std::ifstream a(table_dir / f, std::ios::binary),
        b(mirror() / table_dir.relative_path() / f, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}))
        << f;
  }
}

TEST_F(MirroredConnectionTest, AMissingMirrorFolderIsAnObjectStoreError) {
  const auto db = connection::connect(location()).execute();
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), error::ErrorKind::ObjectStore);
  EXPECT_TRUE(db.error().to_string().starts_with("object_store error: ")) << db.error().to_string();
  // The temporary stream is closed at the end of this statement, so a regular file exists where
  // the next connection expects a folder.
  std::ofstream(dir_.path() / "file") << "x";
  const auto not_folder = connection::connect("file://" + folder() +
                                              "?mirroredStore=" + (dir_.path() / "file").string())
                              .execute();
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error().kind(), error::ErrorKind::ObjectStore);
}

// The store works below a folder on disk but must give back paths without that folder, in
// metadata, gets and both kinds of listing. Otherwise a path taken from a listing could not be
// passed back to the store.
TEST(PrefixStoreTest, LocationsComeBackRelativeToTheFolder) {
  platform::testing::TempDir dir;
  ASSERT_OK_AND_ASSIGN(auto store, client::PrefixStore::local_folder(dir.path().string()));
  ASSERT_OK(store->put(path("a/b/c"), bytes_of("xyz")));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a" / "b" / "c"));
  ASSERT_OK_AND_ASSIGN(auto meta, store->head(path("a/b/c")));
  EXPECT_EQ(meta.location, path("a/b/c"));
  ASSERT_OK_AND_ASSIGN(auto got, store->get(path("a/b/c")));
  EXPECT_EQ(got.meta.location, path("a/b/c"));
  std::vector<Path> listed;
  auto all = store->list(std::nullopt);
  while (auto item = all->next()) listed.push_back(item->value().location);
  EXPECT_EQ(listed, std::vector<Path>{path("a/b/c")});
  ASSERT_OK_AND_ASSIGN(auto below, store->list_with_delimiter(path("a")));
  // A delimited listing stops one level down, so `a/b/c` appears below `a` only as the prefix
  // `a/b`.
  EXPECT_EQ(below.common_prefixes, std::vector<Path>{path("a/b")});
  ASSERT_OK(store->rename(path("a/b/c"), path("d")));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "d"));
}

}  // namespace
}  // namespace vrelldb::io::object_store

namespace vrelldb::io::object_store {
namespace {

using platform::cloud::testing::ServerKind;
using platform::testing::ScopedEnv;

/// A table on the S3 protocol server mirrored into a local folder: the data files reach the
/// primary through the copy of each completed upload.
class MirroredS3Test : public platform::cloud::testing::ServerSuite<ServerKind::kS3> {};

TEST_F(MirroredS3Test, TablesOnACloudStoreAreMirroredAndReadable) {
  // These are set before the first connection and stay in scope to the end of the test, because
  // the later connection without a mirror needs the same settings.
  const ScopedEnv endpoint("AWS_ENDPOINT", server().endpoint());
  const ScopedEnv allow_http("AWS_ALLOW_HTTP", "true");  // the test server speaks plain http
  const ScopedEnv key("AWS_ACCESS_KEY_ID", platform::cloud::testing::kS3KeyId);
  const ScopedEnv secret("AWS_SECRET_ACCESS_KEY", platform::cloud::testing::kS3Secret);
  const ScopedEnv region("AWS_REGION", "us-east-1");
  platform::testing::TempDir mirror;
  ASSERT_OK_AND_ASSIGN(
      auto db, connection::connect("s3://bucket/mirrored?mirroredStore=" + mirror.path().string())
                   .execute());
  const auto first = testing::vector_batch(0, 6, 4);
  ASSERT_OK_AND_ASSIGN(
      auto t, db.create_table("docs", arrow::reader_of(first->schema(), {first})).execute());
  const auto second = testing::vector_batch(6, 4, 4);
  ASSERT_OK(t.add(arrow::reader_of(second->schema(), {second})).execute());

  // The primary alone holds a whole table.
  ASSERT_OK_AND_ASSIGN(auto plain, connection::connect("s3://bucket/mirrored").execute());
  ASSERT_OK_AND_ASSIGN(auto names, plain.table_names().execute());
  EXPECT_EQ(names, std::vector<std::string>{"docs"});
  ASSERT_OK_AND_ASSIGN(auto reopened, plain.open_table("docs").execute());
  EXPECT_EQ(reopened.count_rows(), 10U);
  EXPECT_EQ(reopened.version(), 2U);

  // The mirror repeats the path inside the bucket, without the bucket's name.
  const auto copy = files_below(mirror.path() / "mirrored" / "docs.vrell");
  std::size_t data_files = 0;
  for (const auto& f : copy) {
    EXPECT_NE(std::filesystem::path(f).filename(), "_latest.manifest") << f;
    data_files += f.starts_with("data/");
  }
  // One data file comes from the create and one from the add.
  EXPECT_EQ(data_files, 2U);
  EXPECT_TRUE(copy.contains("_versions/2.manifest")) << ::testing::PrintToString(copy);
}

}  // namespace
}  // namespace vrelldb::io::object_store
