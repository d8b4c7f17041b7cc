// Byte-range readers (local and through a store), the object writer, and the traced store's spans.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/log/log.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/local.hpp"
#include "vrell_io/object_reader.hpp"
#include "vrell_io/object_store/tracing.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io {
namespace {

namespace fs = std::filesystem;
using testing::text_of;
using vrell_core::error::ErrorKind;

// A client::Path has no leading slash, so the conversion has to put the root back.
TEST(LocalObjectReaderTest, ToLocalPath) {
  EXPECT_EQ(
      local::to_local_path(client::Path::from_text("data/t1.vrell/_versions/1.manifest").value()),
      "/data/t1.vrell/_versions/1.manifest");
}

// Gives each test a fresh ten-byte file in which the byte at offset n is the digit n, so the
// expected text can be read off the range.
class LocalReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical resolves links in the temporary directory, so the path compared in the tests is
    // the real one.
    file_ = fs::canonical(dir_.path()) / "f.bin";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(file_) << "0123456789";
    path_ = *client::Path::parse(file_.string());
  }
  platform::testing::TempDir dir_;
  fs::path file_;
  client::Path path_;
};

TEST_F(LocalReaderTest, RangesAndSizes) {
  ASSERT_OK_AND_ASSIGN(auto reader, local::LocalObjectReader::open(path_, 17));
  EXPECT_EQ(reader->block_size(), 17u);
  EXPECT_EQ(reader->path(), path_);
  EXPECT_EQ(*reader->size(), 10u);
  EXPECT_EQ(text_of(*reader->get_range(3, 7)), "3456");
  // Empty and reversed ranges give an empty buffer and not an error.
  EXPECT_EQ((*reader->get_range(4, 4))->size(), 0);
  EXPECT_EQ((*reader->get_range(7, 3))->size(), 0);
  EXPECT_EQ(text_of(*reader->get_range(0, 10)), "0123456789");
  // size() has to see bytes appended after the reader was opened, so it cannot be a number
  // remembered from open.
  std::ofstream(file_, std::ios::app) << "ab";
  EXPECT_EQ(*reader->size(), 12u);
}

// The process's open descriptors.
std::size_t open_descriptors() {
  // Iterating the directory opens a descriptor that is counted as well. It adds the same one to
  // each call, so two counts can still be compared.
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(LocalReaderTest, AKeptReaderHoldsNoDescriptorAndReadsAsOpenDoes) {
  const auto before = open_descriptors();
  ASSERT_OK_AND_ASSIGN(auto kept, local::LocalObjectReader::open_kept(path_, 4096));
  // Compared while `kept` is alive, so a descriptor it held would show. A memory mapping stays
  // valid after its file descriptor is closed, which lets the reads below work without one.
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(*kept->size(), 10u);
  EXPECT_EQ(text_of(*kept->get_range(3, 7)), "3456");
  EXPECT_EQ(text_of(*kept->get_range(0, 10)), "0123456789");
  // The bound is checked against the file's size before bytes are handed out: 11 is one past the
  // end, and 2^40 is far past it.
  for (auto end : {11ull, 1ull << 40}) {
    auto r = kept->get_range(0, end);
    EXPECT_ERROR_CODE(r, ErrorKind::IO);
    EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
  }
  // An empty file cannot be mapped: it is opened as open opens it.
  std::ofstream(dir_.path() / "empty.bin").flush();
  const auto empty = *client::Path::parse((fs::canonical(dir_.path()) / "empty.bin").string());
  ASSERT_OK_AND_ASSIGN(auto none, local::LocalObjectReader::open_kept(empty, 4096));
  EXPECT_EQ(*none->size(), 0u);
  EXPECT_ERROR_CODE(none->get_range(0, 1), ErrorKind::IO);
  // Keeping no descriptor does not put off the error: a missing file is reported when it is
  // opened, not at the first read.
  EXPECT_ERROR_CODE(local::LocalObjectReader::open_kept(
                        *client::Path::parse((dir_.path() / "missing").string()), 4096),
                    ErrorKind::NotFound);
}

TEST_F(LocalReaderTest, RangePastTheEndFails) {
  ASSERT_OK_AND_ASSIGN(auto reader, local::LocalObjectReader::open(path_, 4096));
  // The last end is 2^64 - 1, which does not fit the signed 64-bit sizes of Arrow buffers. It has
  // to give the same error as an end one byte too far.
  for (auto end : {11ull, 1ull << 40, ~0ull}) {
    auto r = reader->get_range(0, end);
    EXPECT_ERROR_CODE(r, ErrorKind::IO);
    EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
  }
}

// The ways a local range is served: positional reads of a small file, views of a mapped file
// (large views read ahead), and positional reads of what a file grew by after
// it was opened (large ones in parallel pieces). Each gives exactly the bytes of its range.
struct LocalRangeCase {
  const char* name;
  // The file has this many bytes when the reader opens it and `grown_by` more before the read.
  // `start` and `end` are offsets into the grown file.
  std::uint64_t size_at_open;
  std::uint64_t grown_by;
  std::uint64_t start, end;
};

class LocalRangeTest : public ::testing::TestWithParam<LocalRangeCase> {
 protected:
  // A byte depends on its absolute offset alone, so pattern(a, b) equals that part of the whole
  // file. Multiplying before the shift avoids a plain repeat every 256 bytes: offset 0 gives 0,
  // while offset 256 gives 33536 >> 7 = 262, stored as 6. A read shifted by 256 bytes is therefore
  // noticed.
  static std::string pattern(std::uint64_t from, std::uint64_t to) {
    std::string out(to - from, '\0');
    for (std::uint64_t i = from; i < to; ++i) out[i - from] = static_cast<char>((i * 131) >> 7);
    return out;
  }
  platform::testing::TempDir dir_;
};

TEST_P(LocalRangeTest, GivesExactlyTheRangesBytes) {
  const LocalRangeCase& c = GetParam();
  const fs::path file = fs::canonical(dir_.path()) / "f.bin";
  std::ofstream(file, std::ios::binary) << pattern(0, c.size_at_open);
  ASSERT_OK_AND_ASSIGN(auto reader,
                       local::LocalObjectReader::open(*client::Path::parse(file.string()), 4096));
  // Growth has to come after open, since the reader must serve bytes that did not exist when it
  // looked at the file.
  if (c.grown_by > 0) {
    std::ofstream(file, std::ios::binary | std::ios::app)
        << pattern(c.size_at_open, c.size_at_open + c.grown_by);
  }
  // Declared outside the block so that it outlives the reader, which is dropped inside.
  std::shared_ptr<arrow::Buffer> bytes;
  {
    ASSERT_OK_AND_ASSIGN(bytes, reader->get_range(c.start, c.end));
    // One byte past the grown size fails, so the limit is the file's present size and not the size
    // at open.
    auto past = reader->get_range(c.start, c.size_at_open + c.grown_by + 1);
    EXPECT_ERROR_CODE(past, ErrorKind::IO);
    reader.reset();  // the buffer keeps what it needs alive
  }
  ASSERT_EQ(static_cast<std::uint64_t>(bytes->size()), c.end - c.start);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings on failure, up
  // to 19 MiB each.
  EXPECT_TRUE(text_of(bytes) == pattern(c.start, c.end));
}

constexpr std::uint64_t kMiB = 1 << 20;
// The bounds are mostly uneven, so views and pieces begin and end away from page boundaries.
// AcrossTheMappedEnd starts 1 MiB before the size at open and ends 500 bytes after it, so one
// range joins old and new bytes. The last case opens an empty file, which leaves nothing to map,
// and reads all but the first and last byte of what is added later.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocalRangeTest,
    ::testing::Values(LocalRangeCase{"SmallFile", 1000, 0, 10, 990},
                      LocalRangeCase{"MappedView", 2 * kMiB, 0, 12345, kMiB + 7},
                      LocalRangeCase{"LargeMappedViewReadAhead", 19 * kMiB, 0, 3, 18 * kMiB + 5},
                      LocalRangeCase{"GrownPart", 2 * kMiB, 1000, 2 * kMiB + 10, 2 * kMiB + 900},
                      LocalRangeCase{"AcrossTheMappedEnd", 2 * kMiB, 1000, kMiB, 2 * kMiB + 500},
                      LocalRangeCase{"GrownPartReadInPieces", 0, 19 * kMiB, 1, 19 * kMiB - 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalReaderTest, MissingFileIsNotFoundWithTheFileSystemPath) {
  const fs::path file = fs::canonical(dir_.path()) / "none";
  const auto missing = *client::Path::parse(file.string());
  auto r = local::LocalObjectReader::open(missing, 4096);
  EXPECT_ERROR_CODE(r, ErrorKind::NotFound);
  // The message is the absolute file system path, with the leading slash that the client::Path
  // lacks.
  EXPECT_EQ(r.error().message(), file.string());
}

/// A store whose ranged reads fail a given number of times first.
class FlakyStore final : public client::Store {
 public:
  // `failures` counts failing get_range calls; the other methods do not look at it.
  explicit FlakyStore(int failures) : failures_(failures) {}
  std::string display() const override { return "Flaky"; }
  std::string debug() const override { return "Flaky"; }
  client::Result<void> put_opts(const client::Path&, client::Bytes,
                                const client::PutOptions&) override {
    return {};
  }
  client::Result<client::MultipartUpload> put_multipart(const client::Path&) override {
    // Multipart uploads are refused at the start, which RefusedUploadNamesThePath relies on.
    return std::unexpected(client::ClientError::generic("Flaky", "refused"));
  }
  client::Result<void> abort_multipart(const client::Path&, const std::string&) override {
    return {};
  }
  client::Result<client::GetResult> get_opts(const client::Path&,
                                             const client::GetOptions&) override {
    return std::unexpected(client::ClientError::not_implemented("Flaky"));
  }
  client::Result<client::Bytes> get_range(const client::Path&, client::Range r) override {
    ++calls;
    // The count drops with each call, so with 3 the calls 1 to 3 fail and call 4 succeeds. The
    // call number goes into the message, which tells a test which attempt's error was passed on.
    if (failures_-- > 0) {
      return std::unexpected(
          client::ClientError::generic("Flaky", "attempt " + std::to_string(calls)));
    }
    return testing::bytes_of(std::string(r.end - r.start, 'x'));
  }
  client::Result<client::ObjectMeta> head(const client::Path& p) override {
    // The log lines under target "probe" record which span was open while the store was called;
    // OperationsRunInsideTheirSpans collects them.
    ZORV_DEBUG("probe", "head");
    return client::ObjectMeta{p, {}, 42, std::nullopt};
  }
  client::Result<void> delete_object(const client::Path&) override {
    ZORV_DEBUG("probe", "delete");
    return {};
  }
  client::MetaStream list(const std::optional<client::Path>&) override {
    ZORV_DEBUG("probe", "list");
    return vrell_core::utils::stream::from_vector(
        std::vector<client::Result<client::ObjectMeta>>{});
  }
  client::Result<client::ListResult> list_with_delimiter(
      const std::optional<client::Path>&) override {
    return client::ListResult{};
  }
  client::Result<void> copy(const client::Path&, const client::Path&) override { return {}; }
  client::Result<void> copy_if_not_exists(const client::Path&, const client::Path&) override {
    return {};
  }
  int calls = 0;

 private:
  int failures_;
};

// Three retries follow the first attempt, so there are four calls at most. Three failures are
// hidden from the caller, and with four the error of the last attempt is the one returned.
TEST(CloudObjectReaderTest, RetriesThreeTimes) {
  auto three = std::make_shared<FlakyStore>(3);
  object_reader::CloudObjectReader ok(three, client::Path::from_text("a/b").value(), 65536);
  ASSERT_OK_AND_ASSIGN(auto bytes, ok.get_range(0, 5));
  EXPECT_EQ(bytes->size(), 5);
  EXPECT_EQ(three->calls, 4);
  auto four = std::make_shared<FlakyStore>(4);
  object_reader::CloudObjectReader bad(four, client::Path::from_text("a/b").value(), 65536);
  auto failed = bad.get_range(0, 5);
  EXPECT_ERROR_CODE(failed, ErrorKind::IO);
  EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("attempt 4"));
  EXPECT_EQ(*bad.size(), 42u);
  EXPECT_EQ(bad.block_size(), 65536u);
}

TEST(ObjectWriterTest, TellCountsAcceptedBytes) {
  std::vector<std::uint8_t> out;
  // The 4 caps how much one write accepts, so writing ten bytes takes 4 and reports that.
  auto writer = testing::vector_writer(&out, 4);
  EXPECT_EQ(*writer->tell(), 0u);
  const std::vector<std::uint8_t> ten(10, 7);
  EXPECT_EQ(*writer->write(ten), 4u);
  EXPECT_EQ(*writer->tell(), 4u);
  // write_all has to loop over the short writes: the remaining six bytes go out as 4 and then 2.
  ASSERT_OK(traits::write_all(*writer, std::span(ten).subspan(4)));
  EXPECT_EQ(*writer->tell(), 10u);
  const std::vector<std::uint8_t> three{1, 2, 3}, two{4, 5};
  std::vector<std::span<const std::uint8_t>> runs{{}, three, two};
  auto big = testing::vector_writer(&out);
  // One call takes the first run that is not empty and leaves the rest to the caller, hence 3 of 5
  // bytes. Returning 0 for the leading empty run would look like a writer that makes no progress.
  EXPECT_EQ(*big->write_vectored(runs), 3u);
  // The new writer counts from zero although it shares `out` with the first one.
  EXPECT_EQ(*big->tell(), 3u);
  EXPECT_FALSE(big->is_write_vectored());
}

TEST(ObjectWriterTest, RefusedUploadNamesThePath) {
  const auto store =
      object_store::ObjectStore::from_store(std::make_shared<FlakyStore>(0),
                                            *url::parse("memory:///"), std::nullopt, nullptr)
          .value();
  // The upload is started by create, so a refusal surfaces here and not at the first write.
  auto writer = store.create(client::Path::from_text("x/y").value());
  EXPECT_ERROR_CODE(writer, ErrorKind::IO);
  EXPECT_EQ(writer.error().message(),
            "failed to create object writer for x/y: Generic Flaky error: refused");
}

TEST(TracedObjectStoreTest, OperationsRunInsideTheirSpans) {
  auto& capture = platform::testing::LogCapture::instance();
  auto traced = object_store::tracing::traced(std::make_shared<FlakyStore>(0));
  // Throws away lines logged before this point, so the exact comparison at the end sees this
  // test's calls alone.
  capture.take();
  ASSERT_TRUE(traced->head(client::Path::from_text("a/b").value()));
  auto listing = traced->list(client::Path::from_text("a").value());
  std::vector<client::Result<client::Path>> paths;
  for (const char* p : {"1", "2", "3"}) paths.emplace_back(client::Path::from_text(p).value());
  auto deleted = traced->delete_stream(vrell_core::utils::stream::from_vector(std::move(paths)));
  // The stream has to be drained before the log is taken, so that all three deletions have run.
  while (deleted->next()) {
  }
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& line : capture.take()) {
    // Lines from other targets are skipped, because other code may log as well.
    if (line.target != "probe") continue;
    // A call made outside any span is recorded with an empty name, so it fails the comparison
    // instead of being lost.
    seen.emplace_back(line.message, line.spans.empty() ? "" : line.spans.back());
  }
  // Each of the three deletions has to show its own "delete" span, even though they were asked for
  // through one stream.
  const std::vector<std::pair<std::string, std::string>> expected{{"head", "head"},
                                                                  {"list", "list"},
                                                                  {"delete", "delete"},
                                                                  {"delete", "delete"},
                                                                  {"delete", "delete"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(traced->display(), "TracedObjectStore(Flaky)");
  EXPECT_EQ(traced->debug(), "TracedObjectStore { target: Flaky }");
}

TEST(TracedObjectStoreTest, ResultsPassThroughUnchanged) {
  auto memory = std::make_shared<client::InMemory>();
  auto traced = object_store::tracing::traced(memory);
  ASSERT_TRUE(
      traced->put(client::Path::from_text("a/b").value(), testing::bytes_of("0123456789ab")));
  EXPECT_EQ(text_of(*traced->get_range(client::Path::from_text("a/b").value(), {0, 10})),
            "0123456789");
  // The error keeps its kind through the wrapper, so callers can still tell a missing object from
  // other failures.
  EXPECT_TRUE(traced->head(client::Path::from_text("zz").value()).error().is_not_found());
  ASSERT_OK_AND_ASSIGN(auto upload, traced->put_multipart(client::Path::from_text("m").value()));
  const std::string data = "xyz";
  ASSERT_TRUE(upload.sink->write({reinterpret_cast<const std::uint8_t*>(data.data()), 3}));
  ASSERT_TRUE(upload.sink->shutdown());
  // A second shutdown of the same sink has to succeed and leave the object as it is.
  ASSERT_TRUE(upload.sink->shutdown());
  // Read from the inner store and not through the wrapper, which shows the upload reached it.
  EXPECT_EQ(text_of(memory->get(client::Path::from_text("m").value())->bytes), "xyz");
}

}  // namespace
}  // namespace vrell_io
