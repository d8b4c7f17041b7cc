// The local and in-memory stores answer the same operations the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io::client {
namespace {

using testing::bytes_of;
using testing::text_of;

class ClientStoreTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  // Gives each test an empty place to work in: a fresh temporary folder for the local store, a new
  // store with a fixed folder name for the in-memory one.
  void SetUp() override {
    if (GetParam() == testing::Backend::kLocal) {
      store_ = std::make_shared<LocalFileSystem>();
      // The local store is given no root, so its paths are full file-system paths. canonical
      // resolves symbolic links in the temporary folder's path, and parse drops the leading slash.
      root_ = *Path::parse(std::filesystem::canonical(dir_.path()).string());
    } else {
      store_ = std::make_shared<InMemory>();
      root_ = Path::from_text("root").value();
    }
  }
  Path at(std::string_view rel) const {
    Path p = root_;
    // Segments are added one by one because child refuses a segment that contains a slash.
    for (const auto& s : Path::from_text(rel).value().parts()) p = p.child(s).value();
    return p;
  }
  // Collects the recursive listing as sorted text, so the tests do not depend on the order a store
  // lists in. An error item fails the test but does not end the loop.
  std::vector<std::string> listed(const Path& prefix) {
    std::vector<std::string> out;
    auto s = store_->list(prefix);
    while (auto item = s->next()) {
      EXPECT_TRUE(item->has_value());
      if (*item) out.push_back((*item)->location.to_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before the store, so it is destroyed after it and the folder outlives the store that
  // works in it.
  platform::testing::TempDir dir_;
  StorePtr store_;
  Path root_;
};

TEST_P(ClientStoreTest, PutGetHeadAndRanges) {
  ASSERT_OK(store_->put(at("a/b.bin"), bytes_of("hello world")));
  ASSERT_OK_AND_ASSIGN(auto got, store_->get(at("a/b.bin")));
  EXPECT_EQ(text_of(got.bytes), "hello world");
  EXPECT_EQ(got.meta.size, 11u);
  // The end is exclusive: bytes 6 to 10 of the 11 bytes are "world", and {6, 8} below gives "wo".
  ASSERT_OK_AND_ASSIGN(auto part, store_->get_range(at("a/b.bin"), Range{6, 11}));
  EXPECT_EQ(text_of(part), "world");
  ASSERT_OK_AND_ASSIGN(auto meta, store_->head(at("a/b.bin")));
  EXPECT_EQ(meta.size, 11u);
  EXPECT_EQ(meta.location, at("a/b.bin"));
  std::vector<Range> ranges{{0, 5}, {6, 8}};
  ASSERT_OK_AND_ASSIGN(auto parts, store_->get_ranges(at("a/b.bin"), ranges));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(text_of(parts[1]), "wo");
}

TEST_P(ClientStoreTest, RangePastTheEndIsRefused) {
  ASSERT_OK(store_->put(at("x"), bytes_of("abc")));
  // One byte past the 3 stored is already an error; the read is not shortened to what exists. The
  // next line repeats this with the largest 64-bit end, where arithmetic on the bounds could
  // overflow.
  EXPECT_FALSE(store_->get_range(at("x"), Range{0, 4}).has_value());
  EXPECT_FALSE(store_->get_range(at("x"), Range{0, ~0ull}).has_value());
}

// The texts name the object as the store knows it: a local file by its file-system path.
TEST_P(ClientStoreTest, MissingObjectsAreNotFound) {
  auto head = store_->head(at("nope"));
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(head.error().is_not_found());
  auto got = store_->get(at("nope"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_not_found());
  // Path text has no leading slash, so the local store's message puts one back to give the
  // file-system path.
  const std::string named =
      (GetParam() == testing::Backend::kLocal ? "/" : "") + at("nope").to_string() + " not found";
  EXPECT_NE(head.error().to_string().find("Object at location " + named), std::string::npos)
      << head.error().to_string();
  EXPECT_NE(got.error().to_string().find("Object at location " + named), std::string::npos)
      << got.error().to_string();
}

TEST_P(ClientStoreTest, CreateModeRefusesAnExistingObject) {
  const PutOptions create{PutOptions::Mode::kCreate};
  ASSERT_OK(store_->put_opts(at("v/1.manifest"), bytes_of("one"), create));
  auto again = store_->put_opts(at("v/1.manifest"), bytes_of("two"), create);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, ClientError::Kind::kAlreadyExists);
  EXPECT_EQ(again.error().to_string(),
            "Object at location " + std::string(GetParam() == testing::Backend::kLocal ? "/" : "") +
                at("v/1.manifest").to_string() + " already exists");
  // The refused second write must also leave the first content in place.
  EXPECT_EQ(text_of(store_->get(at("v/1.manifest"))->bytes), "one");
}

TEST_P(ClientStoreTest, CopyRenameAndTheirIfAbsentForms) {
  ASSERT_OK(store_->put(at("src"), bytes_of("data")));
  ASSERT_OK(store_->put(at("taken"), bytes_of("old")));
  // The folder "d" does not exist before this copy; the caller never has to create folders.
  ASSERT_OK(store_->copy(at("src"), at("d/copy")));
  EXPECT_EQ(text_of(store_->get(at("d/copy"))->bytes), "data");
  // The refused forms must leave both sides alone: "taken" keeps its old content, and "src" has to
  // survive the refused rename for the next rename to succeed.
  EXPECT_EQ(store_->copy_if_not_exists(at("src"), at("taken")).error().kind,
            ClientError::Kind::kAlreadyExists);
  EXPECT_EQ(store_->rename_if_not_exists(at("src"), at("taken")).error().kind,
            ClientError::Kind::kAlreadyExists);
  EXPECT_EQ(text_of(store_->get(at("taken"))->bytes), "old");
  ASSERT_OK(store_->rename_if_not_exists(at("src"), at("moved")));
  EXPECT_TRUE(store_->head(at("src")).error().is_not_found());
  // Plain rename replaces an existing target, unlike the form above.
  ASSERT_OK(store_->rename(at("moved"), at("taken")));
  EXPECT_EQ(text_of(store_->get(at("taken"))->bytes), "data");
}

TEST_P(ClientStoreTest, MultipartUploadAppearsOnlyAfterShutdown) {
  ASSERT_OK_AND_ASSIGN(auto upload, store_->put_multipart(at("f/obj")));
  const std::string part = "abcdef";
  ASSERT_TRUE(upload.sink->write({reinterpret_cast<const std::uint8_t*>(part.data()), 6}));
  // Bytes already written stay invisible until shutdown, both to head and to a listing of the
  // whole root, so whatever the store keeps for an unfinished upload must not be listed.
  EXPECT_TRUE(store_->head(at("f/obj")).error().is_not_found());
  EXPECT_EQ(listed(root_), std::vector<std::string>{});
  ASSERT_TRUE(upload.sink->shutdown());
  EXPECT_EQ(text_of(store_->get(at("f/obj"))->bytes), "abcdef");
}

TEST_P(ClientStoreTest, ListingsRecursiveAndOneLevel) {
  // "t/b/deep/3" has a folder of its own, so it tells the two listings apart: the recursive one
  // gives the object, the one-level one gives just "b". "u/other" must appear in neither.
  for (const char* p : {"t/a/1", "t/a/2", "t/b/deep/3", "t/c", "u/other"}) {
    ASSERT_OK(store_->put(at(p), bytes_of(p)));
  }
  EXPECT_EQ(listed(at("t")),
            (std::vector<std::string>{at("t/a/1").to_string(), at("t/a/2").to_string(),
                                      at("t/b/deep/3").to_string(), at("t/c").to_string()}));
  ASSERT_OK_AND_ASSIGN(auto level, store_->list_with_delimiter(at("t")));
  std::vector<std::string> dirs;
  for (const auto& p : level.common_prefixes) dirs.push_back(p.filename());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(level.objects.size(), 1u);
  EXPECT_EQ(level.objects[0].location.filename(), "c");
  // A prefix with nothing under it gives an empty listing, not an error.
  EXPECT_TRUE(listed(at("missing")).empty());
}

// The names-only listing is the one-level listing's objects: no folders, no temporary files, a
// link counted by what it points to, nothing for a missing folder.
TEST_P(ClientStoreTest, ObjectNamesAreTheOneLevelListingsObjects) {
  for (const char* p : {"t/1.manifest", "t/a/1", "t/c", "t/.hidden", "u/other"}) {
    ASSERT_OK(store_->put(at(p), bytes_of(p)));
  }
  std::vector<std::string> expected = {".hidden", "1.manifest", "c"};
  if (GetParam() == testing::Backend::kLocal) {
    const auto folder = LocalFileSystem::file_path(at("t"));
    // The stream is a temporary object, closed at the end of the statement, so the file is
    // complete before the listing. It must be skipped while ".hidden" is kept, so a leading dot
    // alone cannot be the test for a temporary file.
    std::ofstream(folder / (std::string(kTempPrefix) + "upload")) << "half";
    std::filesystem::create_symlink(folder / "c", folder / "to-file");
    std::filesystem::create_directory_symlink(folder / "a", folder / "to-folder");
    // The target does not exist, so this link counts as no object, like the link to a folder. The
    // link to the file "c" is the one that joins the expected names.
    std::filesystem::create_symlink(folder / "gone", folder / "dangling");
    expected.push_back("to-file");
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_OK_AND_ASSIGN(auto names, store_->list_object_names(at("t")));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  ASSERT_OK_AND_ASSIGN(auto level, store_->list_with_delimiter(at("t")));
  std::vector<std::string> listed_names;
  for (const auto& object : level.objects) listed_names.push_back(object.location.filename());
  std::sort(listed_names.begin(), listed_names.end());
  // Both listings are compared with the same expected names, which catches a change made to one of
  // them and not to the other.
  EXPECT_EQ(listed_names, expected);
  ASSERT_OK_AND_ASSIGN(auto missing, store_->list_object_names(at("missing")));
  EXPECT_TRUE(missing.empty());
  // An object is not a folder: listing beneath it finds nothing and is no error.
  ASSERT_OK_AND_ASSIGN(auto file, store_->list_object_names(at("t/c")));
  EXPECT_TRUE(file.empty());
}

TEST_P(ClientStoreTest, DeleteStreamKeepsOrderAndPassesErrors) {
  ASSERT_OK(store_->put(at("d1"), bytes_of("1")));
  ASSERT_OK(store_->put(at("d2"), bytes_of("2")));
  std::vector<Result<Path>> input;
  input.emplace_back(at("d1"));
  // An error in the input comes out at its own place, second, and does not stop the deletion of
  // "d2" after it.
  input.emplace_back(std::unexpected(ClientError::generic("N/A", "bad item")));
  input.emplace_back(at("d2"));
  auto out = store_->delete_stream(vrell_core::utils::stream::from_vector(std::move(input)));
  auto first = out->next();
  auto second = out->next();
  auto third = out->next();
  // The first star opens the optional that next returns, the second the result inside it. An empty
  // optional, checked below, marks the end of the stream.
  EXPECT_EQ(**first, at("d1"));
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(**third, at("d2"));
  EXPECT_FALSE(out->next().has_value());
  EXPECT_TRUE(store_->head(at("d2")).error().is_not_found());
}

INSTANTIATE_TEST_SUITE_P(Backends, ClientStoreTest,
                         ::testing::Values(testing::Backend::kLocal, testing::Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

// A text and what should become of it, shared by the suites for parse and from_text. `parsed` is
// compared only when `valid` is true, so refused cases leave it empty.
struct PathCase {
  const char* name;
  const char* text;
  bool valid;
  const char* parsed;
};

class PathParseTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParseTest, ParsesOrRefuses) {
  auto p = Path::parse(GetParam().text);
  ASSERT_EQ(p.has_value(), GetParam().valid);
  if (p) { EXPECT_EQ(p->to_string(), GetParam().parsed); }
}

// One slash at either end is dropped, so "/" becomes the empty root path. Empty and dot segments
// are refused rather than resolved: "data/../t1" does not become "t1".
INSTANTIATE_TEST_SUITE_P(Texts, PathParseTest,
                         ::testing::Values(PathCase{"Plain", "data/t1", true, "data/t1"},
                                           PathCase{"LeadingAndTrailingSlash", "/data/t1/", true,
                                                    "data/t1"},
                                           PathCase{"Root", "/", true, ""},
                                           PathCase{"EmptySegment", "data//t1", false, ""},
                                           PathCase{"DotDot", "data/../t1", false, ""},
                                           PathCase{"Dot", "./t1", false, ""},
                                           PathCase{"ControlCharacter", "a\nb", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class PathFromTextTest : public ::testing::TestWithParam<PathCase> {};

// from_text reports a refusal as an InvalidInput engine error, which is why this suite checks the
// kind where the one for parse checks just success.
TEST_P(PathFromTextTest, NamesAPathOrRefusesWithInvalidInput) {
  auto p = Path::from_text(GetParam().text);
  if (GetParam().valid) {
    ASSERT_OK(p);
    EXPECT_EQ(p->to_string(), GetParam().parsed);
  } else {
    EXPECT_ERROR_CODE(p, vrell_core::error::ErrorKind::InvalidInput);
  }
}

// "//data" is refused because a single leading slash is dropped and the next one leaves an empty
// first segment. Unlike parse with its newline case, from_text keeps a control character, here a
// tab, unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, PathFromTextTest,
    ::testing::Values(PathCase{"Plain", "data/t1", true, "data/t1"},
                      PathCase{"LeadingAndTrailingSlash", "/data/t1/", true, "data/t1"},
                      PathCase{"Empty", "", true, ""}, PathCase{"Root", "/", true, ""},
                      PathCase{"ControlCharacterKept", "a\tb", true, "a\tb"},
                      PathCase{"EmptySegment", "data//t1", false, ""},
                      PathCase{"DoubleLeadingSlash", "//data", false, ""},
                      PathCase{"DotDotEscapes", "data/../../etc", false, ""},
                      PathCase{"Dot", "./t1", false, ""}, PathCase{"DotDotAlone", "..", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathTest, ChildRefusesSegmentsThatLeaveTheFolder) {
  const Path base = Path::from_text("data/t1").value();
  EXPECT_EQ(base.child("x.manifest").value().to_string(), "data/t1/x.manifest");
  EXPECT_EQ(Path().child("a").value().to_string(), "a");
  // "a/b" is a good path but not a good segment. Since child takes one segment, a name from
  // elsewhere cannot reach another folder through it.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_ERROR_CODE(base.child(bad), vrell_core::error::ErrorKind::InvalidInput);
  }
  // join takes a whole path and may add several segments; its argument is already a Path, so no
  // result has to be unwrapped.
  EXPECT_EQ(base.join(Path::from_text("a/b").value()).to_string(), "data/t1/a/b");
  // The root adds nothing on either side, in particular no extra slash.
  EXPECT_EQ(Path().join(base), base);
  EXPECT_EQ(base.join(Path()), base);
}

TEST(PathTest, PrefixesAndNames) {
  const Path p = Path::from_text("a/bc/d").value();
  EXPECT_TRUE(p.starts_with(Path::from_text("a/bc").value()));
  // Prefixes are compared by whole segments: "a/b" is a prefix of the text "a/bc/d" but names a
  // different folder than "a/bc".
  EXPECT_FALSE(p.starts_with(Path::from_text("a/b").value()));
  // The root path has no segments, so it is a prefix of this path too.
  EXPECT_TRUE(p.starts_with(Path()));
  EXPECT_EQ(p.filename(), "d");
  EXPECT_EQ(p.debug(), "Path { raw: \"a/bc/d\" }");
}

}  // namespace
}  // namespace vrell_io::client
