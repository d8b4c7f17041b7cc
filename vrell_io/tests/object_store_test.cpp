// Building facades from locations, and the operations of a built facade on both back ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/scoped_env.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/local.hpp"
#include "vrell_io/object_store/tracing.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io::object_store {
namespace {

using platform::testing::ScopedEnv;

namespace fs = std::filesystem;
using testing::Backend;
using testing::StoreFixture;
using vrell_core::error::ErrorKind;

// Opens object stores from paths, file URLs, memory URLs and cloud URLs, then runs the facade's
// file operations on the local and the in-memory back end. from_uri yields a pair, the facade and
// the path inside its store; store paths have no leading slash, so tests put "/" before them to
// compare with this helper's canonical file-system path. The helper throws when the path does not
// exist, so it must be called after the directory has been made. The parameterised tests share one
// body for both back ends and branch where their behaviour differs.
std::string canon(const fs::path& p) { return fs::canonical(p).string(); }

TEST(ObjectStoreOpenTest, PlainPathIsCreatedAndCanonical) {
  platform::testing::TempDir dir;
  // Neither level exists yet, so opening a plain path has to create parents as well.
  const fs::path target = dir / "tables" / "x";
  ASSERT_OK_AND_ASSIGN(auto opened, ObjectStore::from_uri(target.string()));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(opened.first.scheme, "file");
  // Local stores use blocks of 4096 bytes; memory and cloud stores use 65536.
  EXPECT_EQ(opened.first.block_size, 4096u);
  EXPECT_TRUE(opened.first.is_local());
  EXPECT_EQ("/" + opened.first.base_path.to_string(), canon(target));
  EXPECT_EQ(opened.second, opened.first.base_path);
  // The cast shows that the tracing layer is the outermost store of the facade.
  EXPECT_TRUE(dynamic_cast<tracing::TracedObjectStore*>(opened.first.inner.get()) != nullptr);
}

TEST(ObjectStoreOpenTest, SymbolicLinkResolvesToItsTarget) {
  platform::testing::TempDir dir;
  fs::create_directories(dir / "real");
  // Opening through the link must give the real directory, so that one table reached by two names
  // has one base path.
  fs::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_OK_AND_ASSIGN(auto opened, ObjectStore::from_uri((dir / "link").string()));
  EXPECT_EQ("/" + opened.second.to_string(), canon(dir / "real"));
}

TEST(ObjectStoreOpenTest, RelativeAndHomePaths) {
  platform::testing::TempDir dir;
  const fs::path old = fs::current_path();
  // The working directory belongs to the whole process. It is put back before ASSERT_OK, which
  // leaves the test on failure and would otherwise strand later tests in a deleted directory.
  fs::current_path(dir.path());
  auto rel = ObjectStore::from_uri("t1");
  fs::current_path(old);
  ASSERT_OK(rel);
  EXPECT_EQ("/" + rel->second.to_string(), canon(dir / "t1"));

  const char* home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = home ? home : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  // The tilde is resolved from HOME during this call, so the variable needs its test value only
  // around it.
  auto tilde = ObjectStore::from_uri("~/t2");
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_OK(tilde);
  EXPECT_EQ("/" + tilde->second.to_string(), canon(dir / "t2"));
}

TEST(ObjectStoreOpenTest, FileUrlNeedsAnExistingFolder) {
  platform::testing::TempDir dir;
  const std::string missing = "file://" + (dir / "nope").string();
  // Unlike a plain path, a file URL does not create its directory; the check below makes sure that
  // nothing was left behind by the failed call.
  EXPECT_ERROR_CODE(ObjectStore::from_uri(missing), ErrorKind::DatasetNotFound);
  EXPECT_FALSE(fs::exists(dir / "nope"));
  fs::create_directories(dir / "with space");
  // %20 is decoded to a space before the disk is consulted, and the trailing slash does not reach
  // the base path.
  ASSERT_OK_AND_ASSIGN(auto opened,
                       ObjectStore::from_uri("file://" + canon(dir.path()) + "/with%20space/"));
  EXPECT_EQ("/" + opened.second.to_string(), canon(dir / "with space"));
  EXPECT_EQ(opened.first.base_path, opened.second);
}

TEST(ObjectStoreOpenTest, MemoryLocationsShareNothing) {
  ASSERT_OK_AND_ASSIGN(auto first, ObjectStore::from_uri("memory:///t"));
  // The same URL is opened twice on purpose: each call makes a store of its own, so the object put
  // into the first one is not found in the second.
  ASSERT_OK_AND_ASSIGN(auto second, ObjectStore::from_uri("memory:///t"));
  EXPECT_EQ(first.first.scheme, "memory");
  EXPECT_EQ(first.first.block_size, 65536u);
  EXPECT_EQ(first.second.to_string(), "t");
  EXPECT_EQ(first.first.base_path.to_string(), "t");
  EXPECT_FALSE(first.first.is_local());
  ASSERT_TRUE(
      first.first.inner->put(client::Path::from_text("t/a").value(), testing::bytes_of("x")));
  EXPECT_FALSE(*second.first.exists(client::Path::from_text("t/a").value()));
  EXPECT_EQ(first.first.inner->display(), "TracedObjectStore(InMemory)");
}

// One cloud location; path_or_error holds the expected path when scheme is set and a part of the
// error text when scheme is empty.
struct CloudCase {
  const char* name;
  const char* location;
  const char* scheme;  // of the facade, or empty when the store cannot be built
  const char* path_or_error;
};

class CloudSchemeTest : public ::testing::TestWithParam<CloudCase> {};

// Without credentials an S3 store is still built (they are fetched with the first request); GCS
// and Azure stores need theirs to be built.
TEST_P(CloudSchemeTest, GetsItsBackEnd) {
  // An account or key file named in the developer's environment could let the Azure and GCS stores
  // be built and so break the two error cases; both variables are cleared until the test ends.
  ScopedEnv no_account("AZURE_STORAGE_ACCOUNT_NAME", nullptr);
  ScopedEnv no_google("GOOGLE_APPLICATION_CREDENTIALS", nullptr);
  auto opened = ObjectStore::from_uri(GetParam().location);
  // An empty scheme marks a case whose store cannot be built; there is no facade to look at
  // afterwards.
  if (*GetParam().scheme == '\0') {
    EXPECT_ERROR_CODE(opened, ErrorKind::IO);
    EXPECT_ERROR_CONTAINS(opened, GetParam().path_or_error);
    return;
  }
  ASSERT_OK(opened);
  // The facade's scheme is that of the back end, so "s3+ddb" is reported as "s3".
  EXPECT_EQ(opened->first.scheme, GetParam().scheme);
  EXPECT_EQ(opened->first.block_size, 65536u);
  EXPECT_EQ(opened->second.as_str(), GetParam().path_or_error);
  EXPECT_EQ(opened->first.base_path.as_str(), GetParam().path_or_error);
}

// In the S3Ddb case the query is not part of the path: "bucket/t?ddbTableName=x" gives just "t".
INSTANTIATE_TEST_SUITE_P(
    Schemes, CloudSchemeTest,
    ::testing::Values(CloudCase{"S3", "s3://bucket/dir/t", "s3", "dir/t"},
                      CloudCase{"S3Ddb", "s3+ddb://bucket/t?ddbTableName=x", "s3", "t"},
                      CloudCase{"Gcs", "gs://bucket/t", "", "Missing credentials"},
                      CloudCase{"Azure", "az://container/t", "", "no account name given"},
                      CloudCase{"UpperCase", "S3://bucket/t", "s3", "t"}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts its calls, keeps the store it was given and returns a fresh in-memory store instead, so a
// test can tell from the facade's inner store whether the wrapper's result was used.
class CountingWrapper final : public WrappingObjectStore {
 public:
  std::string debug() const override { return "CountingWrapper"; }
  client::StorePtr wrap(client::StorePtr original) override {
    ++calls;
    seen = original;
    return std::make_shared<client::InMemory>();
  }
  int calls = 0;
  client::StorePtr seen;
};

TEST(ObjectStoreOpenTest, WrapperIsAppliedOnceOnEitherRoute) {
  platform::testing::TempDir dir;
  // The two locations take different routes through the opening code, a path on disk and a URL,
  // and a wrapper applied on both levels of either would be counted twice.
  for (const std::string& location : {(dir / "w").string(), std::string("memory:///w")}) {
    auto wrapper = std::make_shared<CountingWrapper>();
    ObjectStoreParams params;
    params.store_wrapper = wrapper;
    params.block_size = 1024;
    ASSERT_OK_AND_ASSIGN(auto opened, ObjectStore::from_uri_and_params(location, params));
    EXPECT_EQ(wrapper->calls, 1) << location;
    // The wrapper receives the store with tracing already around it.
    EXPECT_NE(dynamic_cast<tracing::TracedObjectStore*>(wrapper->seen.get()), nullptr);
    // The wrapper's result is used as it is: with another tracing layer the text would be
    // "TracedObjectStore(InMemory)".
    EXPECT_EQ(opened.first.inner->display(), "InMemory");
    // This route does not take over the block size from the parameters; from_store, tested next,
    // does take the one it is given.
    EXPECT_NE(opened.first.block_size, 1024u);
  }
}

TEST(ObjectStoreOpenTest, FromStoreTakesTheStoreAsGiven) {
  auto store = std::make_shared<client::InMemory>();
  const auto file_url = *url::parse("file:///data/t1");
  const ObjectStore local = ObjectStore::from_store(store, file_url, std::nullopt, nullptr).value();
  // The same pointer comes back, so from_store adds no tracing layer of its own.
  EXPECT_EQ(local.inner, store);
  EXPECT_EQ(local.scheme, "file");
  EXPECT_EQ(local.block_size, 4096u);
  // The base path comes from the URL's text alone; an in-memory store is accepted under a file URL
  // because the scheme is not compared with the store.
  EXPECT_EQ(local.base_path.to_string(), "data/t1");
  EXPECT_FALSE(fs::exists("/data/t1/.never"));
  const ObjectStore sized =
      ObjectStore::from_store(store, *url::parse("memory:///x"), 1024, nullptr).value();
  EXPECT_EQ(sized.block_size, 1024u);
  // Without a given size the scheme decides: 65536 for memory, 4096 for the file URL above.
  EXPECT_EQ(
      ObjectStore::from_store(store, *url::parse("memory:///x"), {}, nullptr).value().block_size,
      65536u);
  // The doubled slash would make an empty path segment, which a store path does not allow.
  EXPECT_ERROR_CODE(ObjectStore::from_store(store, *url::parse("memory:///x//y"), {}, nullptr),
                    vrell_core::error::ErrorKind::InvalidInput);
}

TEST(ObjectStoreOpenTest, LocalFacadeIsTheWholeFileSystem) {
  const ObjectStore local = ObjectStore::local();
  // With the root as base, a store path is the absolute file path without its first slash.
  EXPECT_TRUE(local.base_path.is_root());
  EXPECT_EQ(local.block_size, 4096u);
  // The inner store's part is taken from a fresh LocalFileSystem, so only the facade's and the
  // tracing layer's form is fixed here.
  EXPECT_EQ(
      local.debug(),
      "ObjectStore { inner: TracedObjectStore { target: " + client::LocalFileSystem().debug() +
          " }, scheme: \"file\", base_path: Path { raw: \"\" }, block_size: 4096 }");
}

// Each test gets its own store of the back end under test, so names such as "kept" can be reused
// between tests.
class FacadeOpsTest : public ::testing::TestWithParam<Backend> {
 protected:
  StoreFixture fx_{GetParam()};
};

TEST_P(FacadeOpsTest, OpenHandsOutTheBlockSize) {
  fx_.write("f.bin", "0123456789");
  ASSERT_OK_AND_ASSIGN(auto reader, fx_.store.open(fx_.at("f.bin")));
  EXPECT_EQ(reader->block_size(), GetParam() == Backend::kLocal ? 4096u : 65536u);
  EXPECT_EQ(*reader->size(), 10u);
  // The end of a range is exclusive: 2 to 5 reads the bytes at 2, 3 and 4.
  EXPECT_EQ(testing::text_of(*reader->get_range(2, 5)), "234");
  EXPECT_EQ(reader->path(), fx_.at("f.bin"));
}

// Error texts name a local file by its file-system path.
TEST_P(FacadeOpsTest, MissingObjectOnOpen) {
  auto reader = fx_.store.open(fx_.at("missing"));
  EXPECT_EQ(fx_.store.display_path(fx_.at("missing")),
            (GetParam() == Backend::kLocal ? "/" : "") + fx_.at("missing").to_string());
  // The local back end touches the file when it is opened and fails at once. The in-memory back
  // end returns a reader without looking, and the failure appears as an IO error when the size is
  // first asked for.
  if (GetParam() == Backend::kLocal) {
    EXPECT_ERROR_CODE(reader, ErrorKind::NotFound);
    EXPECT_EQ(reader.error().message(), fx_.store.display_path(fx_.at("missing")));
  } else {
    ASSERT_OK(reader);
    EXPECT_ERROR_CODE((*reader)->size(), ErrorKind::IO);
  }
}

TEST_P(FacadeOpsTest, ExistsSizeAndCopy) {
  // An object without bytes still exists; a check based on size would get this wrong.
  fx_.write("empty", "");
  fx_.write("full", "abc");
  EXPECT_TRUE(*fx_.store.exists(fx_.at("empty")));
  EXPECT_FALSE(*fx_.store.exists(fx_.at("missing")));
  EXPECT_EQ(*fx_.store.size(fx_.at("full")), 3u);
  // A missing object gives IO here on both back ends, although a local open reports NotFound.
  EXPECT_ERROR_CODE(fx_.store.size(fx_.at("missing")), ErrorKind::IO);
  // The directory "sub" does not exist, so a local copy has to create the parents of its target.
  ASSERT_OK(fx_.store.copy(fx_.at("full"), fx_.at("sub/copy")));
  EXPECT_EQ(*fx_.store.size(fx_.at("sub/copy")), 3u);
  EXPECT_ERROR_CODE(fx_.store.copy(fx_.at("missing"), fx_.at("x")), ErrorKind::IO);
}

TEST_P(FacadeOpsTest, ReadDirListsDirectoriesThenObjects) {
  fx_.write("d/b/1", "1");
  fx_.write("d/a/2", "2");
  fx_.write("d/c", "3");
  ASSERT_OK_AND_ASSIGN(auto names, fx_.store.read_dir(fx_.at("d")));
  ASSERT_EQ(names.size(), 3u);
  // Only directories before objects is promised. The order among the directories is left open, so
  // those two names are sorted before the comparison.
  std::vector<std::string> dirs(names.begin(), names.begin() + 2);
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names[2], "c");
  // A directory that was never written lists as empty on both back ends and is no error.
  ASSERT_OK_AND_ASSIGN(auto none, fx_.store.read_dir(fx_.at("empty-dir")));
  EXPECT_TRUE(none.empty());
}

TEST_P(FacadeOpsTest, ReadDirAllWithAndWithoutCutoff) {
  fx_.write("r/a", "1");
  fx_.write("r/deep/er/b", "2");
  std::vector<client::ObjectMeta> all;
  auto s = fx_.store.read_dir_all(fx_.at("r"), std::nullopt);
  while (auto item = s->next()) all.push_back(std::move(**item));
  ASSERT_EQ(all.size(), 2u);
  // The cutoff is exclusive. With times 10 and 20 and the cutoff at 20, only the object from 10 is
  // kept.
  const auto newest = std::max(all[0].last_modified, all[1].last_modified);
  const auto oldest = std::min(all[0].last_modified, all[1].last_modified);
  std::size_t kept = 0;
  auto cut = fx_.store.read_dir_all(fx_.at("r"), newest);
  while (auto item = cut->next()) {
    ASSERT_OK(*item);
    EXPECT_LT((*item)->last_modified, newest);
    ++kept;
  }
  // Both files may get the same time when the clock is coarse; then neither is older than the
  // cutoff and nothing is kept.
  EXPECT_EQ(kept, oldest == newest ? 0u : 1u);
  std::size_t one_ns_later = 0;
  // One nanosecond past the newest time puts both objects before the cutoff, which shows that the
  // filter works at that precision.
  auto later = fx_.store.read_dir_all(fx_.at("r"), newest + std::chrono::nanoseconds(1));
  while (later->next()) ++one_ns_later;
  EXPECT_EQ(one_ns_later, 2u);
}

TEST_P(FacadeOpsTest, RemoveDirAll) {
  fx_.write("gone/a", "1");
  fx_.write("gone/b/c", "2");
  fx_.write("kept", "3");
  ASSERT_OK(fx_.store.remove_dir_all(fx_.at("gone")));
  EXPECT_FALSE(*fx_.store.exists(fx_.at("gone/b/c")));
  EXPECT_TRUE(*fx_.store.exists(fx_.at("kept")));
  // The second removal separates the back ends: a local directory is really gone and gives
  // NotFound, while the in-memory store has no directories and simply finds nothing to delete.
  auto again = fx_.store.remove_dir_all(fx_.at("gone"));
  if (GetParam() == Backend::kLocal) {
    EXPECT_ERROR_CODE(again, ErrorKind::NotFound);
    EXPECT_EQ(again.error().message(), fx_.store.display_path(fx_.at("gone")));
  } else {
    EXPECT_OK(again);
  }
}

TEST_P(FacadeOpsTest, RemoveDirAllRefusesTheStoreRoot) {
  fx_.write("kept", "3");
  // A default path is the store's root. The call must fail before it deletes anything, which the
  // object "kept" proves.
  auto r = fx_.store.remove_dir_all(client::Path());
  EXPECT_ERROR_CODE(r, ErrorKind::InvalidInput);
  EXPECT_TRUE(*fx_.store.exists(fx_.at("kept")));
  // The local function is called directly because it has to refuse the root by itself, not only
  // behind the facade; otherwise this call would aim at the whole file system.
  EXPECT_ERROR_CODE(local::remove_dir_all(client::Path()), ErrorKind::InvalidInput);
}

TEST_P(FacadeOpsTest, RemoveStreamKeepsGoingAfterAnErrorItem) {
  std::vector<vrell_core::Result<client::Path>> input;
  for (int i = 0; i < 25; ++i) {
    const std::string name = "rs/" + std::to_string(i);
    fx_.write(name, "x");
    // The error goes in before path 12, so the stream has 26 items: 25 paths and one error in the
    // middle.
    if (i == 12) input.emplace_back(std::unexpected(vrell_core::Error::io("broken item")));
    input.emplace_back(fx_.at(name));
  }
  auto out = fx_.store.remove_stream(vrell_core::utils::stream::from_vector(std::move(input)));
  int index = 0;
  int errors = 0;
  while (auto item = out->next()) {
    if (!item->has_value()) {
      ++errors;
      EXPECT_EQ(item->error().kind(), ErrorKind::IO);
      // A broken input item has no path to name, so the message has "N/A" and still carries the
      // original text.
      EXPECT_THAT(item->error().message(), ::testing::HasSubstr("N/A"));
      EXPECT_THAT(item->error().message(), ::testing::HasSubstr("broken item"));
      continue;
    }
    // The index moves only on success, so this checks that removed paths come out in input order
    // with none skipped around the error.
    EXPECT_EQ(**item, fx_.at("rs/" + std::to_string(index++)));
  }
  EXPECT_EQ(index, 25);
  EXPECT_EQ(errors, 1);
  // The last object lies after the error, so its absence shows that removal went on and was not
  // just reported.
  EXPECT_FALSE(*fx_.store.exists(fx_.at("rs/24")));
}

TEST(LocalFacadeTest, CreateRefusedWhenTheUploadCannotStart) {
  StoreFixture fx_(Backend::kLocal);
  fx_.write("file", "x");
  // A file where a directory is needed: the upload's temporary file cannot be made.
  auto writer = fx_.store.create(fx_.at("file/child"));
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind(), ErrorKind::IO);
  // Only the start of the message is fixed, with the path in its file-system form; the rest comes
  // from the underlying failure and may differ between systems.
  EXPECT_THAT(writer.error().message(),
              ::testing::StartsWith("failed to create object writer for /" +
                                    fx_.at("file/child").to_string() + ": "));
}

// Every FacadeOpsTest runs once per back end, and the back end's name becomes part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Backends, FacadeOpsTest,
                         ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return testing::backend_name(info.param); });

}  // namespace
}  // namespace vrell_io::object_store
