// The store and commit handler of a dataset address, and the builder's read parameters.
#include "vrell/dataset/builder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/scoped_env.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_io/client/memory.hpp"

namespace vrell::dataset::builder {
namespace {

using vrell_core::error::ErrorKind;
using vrell_io::object_store::WrappingObjectStore;

Result<std::pair<ObjectStore, CommitHandlerPtr>> build(std::string uri,
                                                       ObjectStoreParams options = {},
                                                       CommitHandlerPtr handler = nullptr) {
  ReadParams params;
  params.store_options = std::move(options);
  params.commit_handler = std::move(handler);
  return DatasetBuilder::from_uri(uri).with_read_params(std::move(params)).build_object_store();
}

/// A route and what it gives: the handler, the scheme and the block size, or an error.
struct Route {
  std::string name;
  std::string uri;
  std::string handler;  ///< empty: an error
  std::string scheme;
  std::uint64_t block_size = 0;
  ErrorKind error = ErrorKind::IO;
  std::string text;
};

class RouteTest : public ::testing::TestWithParam<Route> {
 protected:
  platform::testing::TempDir dir_;
};

TEST_P(RouteTest, GivesItsStoreAndHandler) {
  const Route& r = GetParam();
  std::string uri = r.uri;
  if (const auto at = uri.find("{dir}"); at != std::string::npos) {
    uri.replace(at, 5, dir_.path().string());
  }
  auto built = build(uri);
  if (r.handler.empty()) {
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), r.error) << built.error().to_string();
    EXPECT_EQ(built.error().message(), r.text);
    return;
  }
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  EXPECT_EQ(built->second->debug(), r.handler);
  EXPECT_EQ(built->first.scheme, r.scheme);
  EXPECT_EQ(built->first.block_size, r.block_size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteTest,
    ::testing::Values(
        Route{"PlainPath", "{dir}/plain", "RenameCommitHandler", "file", 4096, ErrorKind::IO, ""},
        Route{"FileUrl", "file://{dir}", "RenameCommitHandler", "file", 4096, ErrorKind::IO, ""},
        Route{"MemoryUrl", "memory:///m/t", "RenameCommitHandler", "memory", 65536, ErrorKind::IO,
              ""},
        Route{"Ftp", "ftp://host/t", "", "", 0, ErrorKind::IO, "Unsupported URI scheme: ftp"},
        Route{"DdbWithoutQuery", "s3+ddb://bucket/t", "", "", 0, ErrorKind::InvalidInput,
              "`s3+ddb://` scheme and expects exactly one query `ddbTableName`"},
        Route{"DdbWithEmptyName", "s3+ddb://bucket/t?ddbTableName=", "", "", 0,
              ErrorKind::InvalidInput,
              "`s3+ddb://` scheme requires non empty dynamodb table name"}),
    [](const auto& info) { return info.param.name; });

TEST(BuildObjectStoreTest, APlainPathIsCreatedAndCanonical) {
  platform::testing::TempDir dir;
  const auto missing = dir.path() / "x" / ".." / "y" / "t";
  ASSERT_OK_AND_ASSIGN(auto built, build(missing.string()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "y" / "t"));
  const auto canonical = std::filesystem::canonical(dir.path() / "y" / "t").string();
  EXPECT_EQ("/" + built.first.base_path.to_string(), canonical);
}

TEST(BuildObjectStoreTest, CloudStoresAreBuiltFromTheirOptions) {
  // An S3 store is built without credentials (they are fetched with the first request); GCS and
  // Azure stores need theirs.
  ASSERT_OK_AND_ASSIGN(auto s3, build("s3://bucket/t"));
  EXPECT_EQ(s3.first.scheme, "s3");
  EXPECT_EQ(s3.first.block_size, 65536u);
  for (const char* uri : {"gs://bucket/t", "az://bucket/t"}) {
    platform::testing::ScopedEnv account("AZURE_STORAGE_ACCOUNT_NAME", nullptr);
    platform::testing::ScopedEnv google("GOOGLE_APPLICATION_CREDENTIALS", nullptr);
    EXPECT_ERROR_CODE(build(uri), ErrorKind::IO);
  }
  // With its own handler, an s3+ddb address needs no DynamoDB table: it is an S3 store.
  ASSERT_OK_AND_ASSIGN(auto with_handler,
                       build("s3+ddb://bucket/t?ddbTableName=x", {},
                             std::make_shared<vrell_table::io::commit::RenameCommitHandler>()));
  EXPECT_EQ(with_handler.first.scheme, "s3");
}

TEST(BuildObjectStoreTest, ACustomHandlerIsUsedWhateverTheScheme) {
  auto handler = std::make_shared<vrell_table::io::commit::UnsafeCommitHandler>();
  ASSERT_OK_AND_ASSIGN(auto built, build("memory:///t", {}, handler));
  EXPECT_EQ(built.second, handler);
}

TEST(BuildObjectStoreTest, TheBlockSizeOverrideReachesOnlyACustomStore) {
  ObjectStoreParams custom;
  custom.block_size = 1234;
  custom.object_store = std::pair{std::make_shared<vrell_io::client::InMemory>(),
                                  *vrell_io::url::parse("memory:///c/d")};
  ASSERT_OK_AND_ASSIGN(auto on_custom, build("file:///ignored", custom));
  EXPECT_EQ(on_custom.first.block_size, 1234u);
  EXPECT_EQ(on_custom.first.base_path.to_string(), "c/d");  // the address plays no part

  ObjectStoreParams url_only;
  url_only.block_size = 1234;
  ASSERT_OK_AND_ASSIGN(auto on_url, build("memory:///t", url_only));
  EXPECT_EQ(on_url.first.block_size, 65536u);
}

TEST(BuildObjectStoreTest, TwoOpensOfOneMemoryUrlSeeSeparateStores) {
  ASSERT_OK_AND_ASSIGN(auto first, build("memory:///t"));
  ASSERT_OK_AND_ASSIGN(auto second, build("memory:///t"));
  const Path path = first.first.base_path.known_child("x");
  ASSERT_TRUE(first.first.inner->put(path, arrow::Buffer::FromString("1")).has_value());
  EXPECT_TRUE(*first.first.exists(path));
  EXPECT_FALSE(*second.first.exists(path));
}

class CountingWrapper final : public WrappingObjectStore {
 public:
  std::string debug() const override { return "CountingWrapper"; }
  vrell_io::client::StorePtr wrap(vrell_io::client::StorePtr original) override {
    ++wraps;
    return original;
  }
  int wraps = 0;
};

TEST(BuildObjectStoreTest, TheWrapperIsAppliedOnceOnEveryRoute) {
  platform::testing::TempDir dir;
  for (const std::string& uri : {std::string("memory:///t"), dir.path().string()}) {
    auto wrapper = std::make_shared<CountingWrapper>();
    ObjectStoreParams options;
    options.store_wrapper = wrapper;
    ASSERT_OK(build(uri, options));
    EXPECT_EQ(wrapper->wraps, 1) << uri;
  }
  auto wrapper = std::make_shared<CountingWrapper>();
  ObjectStoreParams custom;
  custom.store_wrapper = wrapper;
  custom.object_store = std::pair{std::make_shared<vrell_io::client::InMemory>(),
                                  *vrell_io::url::parse("memory:///t")};
  ASSERT_OK(build("memory:///t", custom));
  EXPECT_EQ(wrapper->wraps, 1);
}

TEST(ReadParamsTest, CacheSizesAlwaysReplaceTheRestOnlyWhenGiven) {
  auto session = session::new_session(1, 1);
  auto handler = std::make_shared<vrell_table::io::commit::UnsafeCommitHandler>();
  ReadParams first;
  first.index_cache_size = 7;
  first.metadata_cache_size = 8;
  first.session = session;
  first.commit_handler = handler;
  DatasetBuilder b = DatasetBuilder::from_uri("memory:///t").with_read_params(first);
  EXPECT_EQ(b.index_cache_size, 7u);
  b = std::move(b).with_read_params(ReadParams{});
  EXPECT_EQ(b.index_cache_size, 256u);
  EXPECT_EQ(b.metadata_cache_size, session::kDefaultMetadataCacheSize);
  EXPECT_EQ(b.session, session);
  EXPECT_EQ(b.commit_handler, handler);
}

TEST(ReadParamsTest, ANewSessionTakesTheCacheSizes) {
  testing::DatasetMaker maker;
  maker.commit({});
  ReadParams params = maker.read_params();
  params.index_cache_size = 3;
  params.metadata_cache_size = 5;
  ASSERT_OK_AND_ASSIGN(Dataset ds,
                       DatasetBuilder::from_uri(maker.uri()).with_read_params(params).load());
  EXPECT_EQ(ds.session->index_cache.capacity(), 3u);
  EXPECT_EQ(ds.session->file_metadata_cache.capacity(), 5u);
  params.session = ds.session;
  ASSERT_OK_AND_ASSIGN(Dataset again,
                       DatasetBuilder::from_uri(maker.uri()).with_read_params(params).load());
  EXPECT_EQ(again.session, ds.session);
}

}  // namespace
}  // namespace vrell::dataset::builder
