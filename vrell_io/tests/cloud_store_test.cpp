// The cloud back ends answer the operations the engine uses as the local and in-memory stores
// do, against real protocol servers on loopback; the engine's reader and writer work over them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell_io/object_reader.hpp"
#include "vrell_io/object_store/storage_options.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_io/tests/cloud_fixtures.hpp"
#include "vrell_io/tests/fixtures.hpp"
#include "vrell_io/tests/gcs_fake.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::client {
namespace {

using testing::bytes_of;
using testing::CloudBackend;
using ::testing::HasSubstr;
using testing::text_of;

// Runs every test against each back end, with paths built below the root of the store that SetUp
// opened, so expectations are written as short relative names.
class CloudStoreTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    auto opened = testing::open_cloud_store(GetParam());
    // A store that cannot open is excused only when there is no tool directory; otherwise the
    // assertion below reports it.
    if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir()) {
      GTEST_SKIP() << opened.error();
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    cloud_ = std::move(*opened);
    store_ = cloud_.store;
  }
  // Appends the segments of rel to the root one by one: "a/b c.bin" adds "a" and then "b c.bin".
  // The parse result is used unchecked, so rel must be a valid path.
  Path at(std::string_view rel) const {
    Path p = cloud_.root;
    for (const auto& s : Path::parse(rel)->parts()) p = p.known_child(s);
    return p;
  }
  // Drains a listing into sorted full paths, so tests do not depend on the order a back end
  // answers in. A failed item is recorded as a test failure and left out.
  std::vector<std::string> listed(const Path& prefix) {
    std::vector<std::string> out;
    auto s = store_->list(prefix);
    while (auto item = s->next()) {
      EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
      if (*item) out.push_back((*item)->location.to_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the order given and does not sort, so callers must name the paths in sorted order to
  // match listed().
  std::vector<std::string> under(std::initializer_list<const char*> rels) const {
    std::vector<std::string> out;
    for (const char* r : rels) out.push_back(at(r).to_string());
    return out;
  }

  // GoogleTest calls this even after SetUp skipped or failed, when the store may never have been
  // filled in; the null check covers that as well as the other back ends.
  void TearDown() override {
    // Every request the GCS back end sent must have had the documented shape.
    if (cloud_.gcs) {
      EXPECT_THAT(cloud_.gcs->violations(), ::testing::IsEmpty());
    }
  }

  testing::CloudStore cloud_;
  StorePtr store_;
};

TEST_P(CloudStoreTest, PutGetHeadAndRanges) {
  ASSERT_OK(store_->put(at("a/b c.bin"), bytes_of("hello world")));
  ASSERT_OK_AND_ASSIGN(auto got, store_->get(at("a/b c.bin")));
  EXPECT_EQ(text_of(got.bytes), "hello world");
  EXPECT_EQ(got.meta.size, 11u);
  // Ranges are half-open: 6 to 11 is the last five of the eleven bytes.
  ASSERT_OK_AND_ASSIGN(auto part, store_->get_range(at("a/b c.bin"), Range{6, 11}));
  EXPECT_EQ(text_of(part), "world");
  // An empty range is a valid request that yields no bytes. An HTTP Range header cannot express
  // one, so it needs handling of its own.
  ASSERT_OK_AND_ASSIGN(auto none, store_->get_range(at("a/b c.bin"), Range{4, 4}));
  EXPECT_EQ(none->size(), 0);
  ASSERT_OK_AND_ASSIGN(auto meta, store_->head(at("a/b c.bin")));
  EXPECT_EQ(meta.size, 11u);
  EXPECT_EQ(meta.location, at("a/b c.bin"));
  EXPECT_GT(meta.last_modified.time_since_epoch().count(), 0);
  // Results come back in the order of the ranges: the second, 6 to 8, gives "wo".
  std::vector<Range> ranges{{0, 5}, {6, 8}};
  ASSERT_OK_AND_ASSIGN(auto parts, store_->get_ranges(at("a/b c.bin"), ranges));
  EXPECT_EQ(text_of(parts[1]), "wo");
  ASSERT_OK(store_->put(at("empty"), bytes_of("")));
  EXPECT_EQ(store_->head(at("empty"))->size, 0u);
}

TEST_P(CloudStoreTest, BadRangesAreRefused) {
  ASSERT_OK(store_->put(at("x"), bytes_of("abc")));
  // One byte past the end of a three-byte object. HTTP servers may answer such a range with the
  // bytes they have, but the store must refuse it instead of returning a short result.
  EXPECT_FALSE(store_->get_range(at("x"), Range{0, 4}).has_value());
  // The start lies after the end, so end minus start would wrap around in unsigned arithmetic.
  EXPECT_FALSE(store_->get_range(at("x"), Range{2, 1}).has_value());
  EXPECT_FALSE(store_->get_range(at("x"), Range{5, 9}).has_value());
}

TEST_P(CloudStoreTest, MissingObjectsAreNotFound) {
  auto head = store_->head(at("nope"));
  ASSERT_FALSE(head.has_value());
  // Checks the kind of error and not just the failure, since callers tell an absent object from a
  // broken request by it.
  EXPECT_TRUE(head.error().is_not_found()) << head.error().to_string();
  EXPECT_TRUE(store_->get(at("nope")).error().is_not_found());
  EXPECT_TRUE(store_->get_range(at("nope"), Range{0, 1}).error().is_not_found());
}

TEST_P(CloudStoreTest, SmallAndMultipartUploadsAppearOnlyAfterShutdown) {
  ASSERT_OK_AND_ASSIGN(auto small, store_->put_multipart(at("f/small")));
  const std::string text = "abcdef";
  ASSERT_TRUE(small.sink->write({reinterpret_cast<const std::uint8_t*>(text.data()), 6}));
  // The bytes are already accepted by the sink, yet the object must stay invisible until shutdown.
  EXPECT_TRUE(store_->head(at("f/small")).error().is_not_found());
  ASSERT_TRUE(small.sink->shutdown());
  EXPECT_EQ(text_of(store_->get(at("f/small"))->bytes), "abcdef");

  // Bigger than one part: 10 MiB and a tail, written in uneven pieces.
  std::string big(10 * 1024 * 1024 + 12345, '\0');
  // The pattern repeats every 251 bytes, a prime, so it never lines up with a power-of-two part
  // size: parts swapped or written twice change the content and not only the order.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(at("f/big")));
  // Gives 13 full pieces and a last one of 387004 bytes, so the writes do not end on MiB
  // boundaries and the sink has to regroup them.
  for (std::size_t at_byte = 0; at_byte < big.size(); at_byte += 777777) {
    const std::size_t n = std::min<std::size_t>(777777, big.size() - at_byte);
    ASSERT_TRUE(
        upload.sink->write({reinterpret_cast<const std::uint8_t*>(big.data()) + at_byte, n}));
  }
  ASSERT_TRUE(upload.sink->shutdown());
  ASSERT_OK_AND_ASSIGN(auto meta, store_->head(at("f/big")));
  EXPECT_EQ(meta.size, big.size());
  // Reads three bytes on each side of the 10 MiB mark, where a lost or repeated byte between parts
  // would show.
  ASSERT_OK_AND_ASSIGN(
      auto seam, store_->get_range(at("f/big"), Range{10 * 1024 * 1024 - 3, 10 * 1024 * 1024 + 3}));
  EXPECT_EQ(text_of(seam), big.substr(10 * 1024 * 1024 - 3, 6));
  ASSERT_OK_AND_ASSIGN(auto whole, store_->get(at("f/big")));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 10 MiB.
  EXPECT_TRUE(text_of(whole.bytes) == big);
}

TEST_P(CloudStoreTest, ListingsRecursiveOneLevelAndFromAnOffset) {
  // "t/b" holds an object of its own: the S3 test server leaves out a prefix that holds only
  // deeper prefixes (S3 itself does not).
  for (const char* p : {"t/a/1", "t/a/2", "t/b/4", "t/b/deep/3", "t/c", "u/other"}) {
    ASSERT_OK(store_->put(at(p), bytes_of(p)));
  }
  // The recursive listing descends into t/b/deep and leaves out u/other.
  EXPECT_EQ(listed(at("t")), under({"t/a/1", "t/a/2", "t/b/4", "t/b/deep/3", "t/c"}));
  ASSERT_OK_AND_ASSIGN(auto level, store_->list_with_delimiter(at("t")));
  std::vector<std::string> dirs;
  for (const auto& p : level.common_prefixes) dirs.push_back(p.to_string());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, under({"t/a", "t/b"}));
  ASSERT_EQ(level.objects.size(), 1u);
  EXPECT_EQ(level.objects[0].location, at("t/c"));
  // Each object's content is its own relative path, so "t/c" has three bytes.
  EXPECT_EQ(level.objects[0].size, 3u);
  // A prefix with nothing under it is an empty listing, not an error.
  EXPECT_TRUE(listed(at("missing")).empty());

  std::vector<std::string> after;
  // The offset is exclusive: t/a/2 itself is left out along with t/a/1 before it.
  auto s = store_->list_with_offset(at("t"), at("t/a/2"));
  while (auto item = s->next()) {
    ASSERT_OK(*item);
    after.push_back((*item)->location.to_string());
  }
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, under({"t/b/4", "t/b/deep/3", "t/c"}));
}

TEST_P(CloudStoreTest, DeleteStreamKeepsOrderAndPassesErrors) {
  for (const char* p : {"d/1", "d/2", "e/3"}) ASSERT_OK(store_->put(at(p), bytes_of(p)));
  std::vector<Result<Path>> input;
  input.emplace_back(at("d/1"));
  // A failed item in the middle of the input must come out in its place, without stopping the
  // deletes that follow it.
  input.emplace_back(std::unexpected(ClientError::generic("N/A", "bad item")));
  input.emplace_back(at("d/2"));
  input.emplace_back(at("e/3"));
  auto out = store_->delete_stream(vrell_core::utils::stream::from_vector(std::move(input)));
  std::vector<std::string> seen;
  while (auto item = out->next()) seen.push_back(*item ? (*item)->to_string() : "error");
  EXPECT_EQ(seen, (std::vector<std::string>{at("d/1").to_string(), "error", at("d/2").to_string(),
                                            at("e/3").to_string()}));
  // The output stream only reports paths; this listing shows that all three objects are really
  // gone.
  EXPECT_TRUE(listed(cloud_.root).empty());
}

TEST_P(CloudStoreTest, CopyAndRename) {
  ASSERT_OK(store_->put(at("src"), bytes_of("data")));
  ASSERT_OK(store_->copy(at("src"), at("d/copy")));
  EXPECT_EQ(text_of(store_->get(at("d/copy"))->bytes), "data");
  ASSERT_OK(store_->rename(at("src"), at("moved")));
  // Unlike the copy above, a rename must also remove its source.
  EXPECT_TRUE(store_->head(at("src")).error().is_not_found());
  EXPECT_EQ(text_of(store_->get(at("moved"))->bytes), "data");
  EXPECT_FALSE(store_->copy(at("absent"), at("d/x")).has_value());
}

TEST_P(CloudStoreTest, EngineReaderAndWriterWorkOverTheStore) {
  // The sink is moved out of the upload, so the writer owns it from here on.
  object_writer::ObjectWriter writer("", std::move(store_->put_multipart(at("data/f.bin"))->sink));
  const std::string content = "framed bytes of a data file";
  ASSERT_OK(traits::write_all(
      writer, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  // The position counts the bytes accepted so far, before shutdown has made the object visible.
  EXPECT_EQ(*writer.tell(), content.size());
  ASSERT_TRUE(writer.shutdown());
  object_reader::CloudObjectReader reader(store_, at("data/f.bin"), 65536);
  ASSERT_OK_AND_ASSIGN(auto size, reader.size());
  EXPECT_EQ(size, content.size());
  // The content is 27 bytes long, so this asks for 23 to 27.
  ASSERT_OK_AND_ASSIGN(auto tail, reader.get_range(size - 4, size));
  EXPECT_EQ(text_of(tail), "file");
  // Building a reader for an absent object does not fail; the error appears when the size is asked
  // for.
  object_reader::CloudObjectReader missing(store_, at("data/none"), 65536);
  EXPECT_FALSE(missing.size().has_value());
}

TEST_P(CloudStoreTest, DisplayAndDebugFormsHoldNoSecret) {
  const std::string forms = store_->display() + store_->debug();
  for (const auto& [name, value] : cloud_.options) {
    // Matches on the option's name, which is broad enough to cover an access key id as well as the
    // secret itself.
    if (name.find("key") != std::string::npos || name.find("secret") != std::string::npos) {
      EXPECT_THAT(forms, ::testing::Not(HasSubstr(value))) << name;
    }
  }
}

TEST_P(CloudStoreTest, NoSecretInLogLinesOrErrorTexts) {
  auto& capture = platform::testing::LogCapture::instance();
  // The capture is one shared instance, so lines left by earlier work are dropped first.
  capture.take();
  std::string seen;
  ASSERT_OK(store_->put(at("logged"), bytes_of("x")));
  seen += store_->head(at("missing")).error().to_string();
  // The object holds one byte, so this range fails and adds a second error text to search.
  seen += store_->get_range(at("logged"), Range{0, 9}).error().to_string();
  auto listing = store_->list(cloud_.root);
  while (auto item = listing->next()) ASSERT_OK(*item);
  const auto lines = capture.take();
  // Without this, the search below would pass simply because nothing had been captured.
  EXPECT_FALSE(lines.empty()) << "requests are logged at debug level";
  for (const auto& line : lines) seen += line.message + "\n";
  for (const auto& [name, value] : cloud_.options) {
    if (object_store::is_secret_option(name)) {
      EXPECT_THAT(seen, ::testing::Not(HasSubstr(value))) << name;
    }
  }
}

// The back end's name becomes the test's suffix, so a failure shows which one it came from.
INSTANTIATE_TEST_SUITE_P(Backends, CloudStoreTest,
                         ::testing::Values(CloudBackend::kS3, CloudBackend::kAzure,
                                           CloudBackend::kGcs),
                         [](const auto& info) { return testing::cloud_name(info.param); });

}  // namespace
}  // namespace vrell_io::client
