// Appends from several processes at once on an "s3+ddb" dataset (S3 and DynamoDB servers on
// loopback): every append commits exactly once, also when the replies to the conditional puts
// of the commits are lost on the way (a proxy before the DynamoDB server drops some of them after
// the server has acted on them). The writers are the program vrell_write_writer, given the
// stores' settings through their environment as a user would.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/tests/cloud_locations.hpp"
#include "vrell/tests/dropping_proxy.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;

struct WritersCase {
  const char* name;
  bool drop_replies;
};

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

int port_of(const std::string& endpoint) {
  return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

class CloudWriters : public ::testing::TestWithParam<WritersCase> {
 protected:
  void SetUp() override {
    auto opened = open_location(Place::kS3Ddb);
    if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir()) {
      GTEST_SKIP() << opened.error();
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    location_ = std::move(*opened);
    dynamodb_ = *dynamodb_endpoint();
    if (GetParam().drop_replies) {
      // Every third conditional put loses its reply; the put itself lands.
      proxy_ = std::make_unique<DroppingProxy>(
          port_of(dynamodb_), [this](const std::string& head, const std::string& body) {
            if (head.find("DynamoDB_20120810.PutItem") == std::string::npos) return false;
            if (body.find("ConditionExpression") == std::string::npos) return false;
            return ++conditional_puts_ % 3 == 0;
          });
    }
    dataset::write::WriteParams params;
    params.store_params = location_.params;
    auto created = Dataset::write(reader_of({}, abc_batch(0, 0)->schema()), location_.uri, params);
    ASSERT_TRUE(created.has_value()) << platform::testing::describe_result(created);
  }

  platform::process::Child start(int writer, int count) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir_.path() / (std::to_string(writer) + ".err");
    options.set_env = location_.environment();
    options.set_env.emplace_back("DYNAMODB_ENDPOINT", proxy_ ? proxy_->endpoint() : dynamodb_);
    const std::vector<std::string> args = {location_.uri, std::to_string(writer),
                                           std::to_string(count), log(writer).string()};
    auto child = platform::process::spawn(VRELL_WRITE_WRITER_PATH, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  }
  std::filesystem::path log(int writer) const {
    return dir_.path() / (std::to_string(writer) + ".log");
  }
  Dataset open() const {
    dataset::ReadParams read;
    read.store_options = location_.params;
    auto ds =
        dataset::builder::DatasetBuilder::from_uri(location_.uri).with_read_params(read).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }

  Location location_;
  std::string dynamodb_;
  std::unique_ptr<DroppingProxy> proxy_;
  std::atomic<int> conditional_puts_{0};
  platform::testing::TempDir dir_;
};

TEST_P(CloudWriters, FourWritersOfFiftyAppendsCommitExactlyTwoHundred) {
  constexpr int kWriters = 4;
  constexpr int kAppends = 50;
  std::vector<platform::process::Child> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(start(w, kAppends));
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_OK_AND_ASSIGN(const int status, writers[w].wait());
    const std::string errors = text_of(dir_.path() / (std::to_string(w) + ".err"));
    EXPECT_EQ(status, 0) << errors;
    location_.expect_no_secret(errors, "a writer's standard error");
  }
  if (proxy_) { EXPECT_GT(proxy_->dropped(), 0); }

  const Dataset latest = open();
  EXPECT_EQ(latest.manifest->version, 1u + kWriters * kAppends);
  EXPECT_EQ(latest.manifest->fragments->size(), static_cast<std::size_t>(kWriters * kAppends));
  std::multiset<std::int64_t> logged;
  std::set<std::uint64_t> versions;
  for (int w = 0; w < kWriters; ++w) {
    const auto entries = read_writer_log(log(w));
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kAppends));
    for (const auto& [a, version] : entries) {
      logged.insert({a, a + 1});
      EXPECT_TRUE(versions.insert(version).second) << "version " << version << " given twice";
    }
  }
  // Every row readable, each exactly once: no append was lost or made twice.
  const auto values = dataset_values(latest, "a");
  EXPECT_EQ(std::multiset<std::int64_t>(values.begin(), values.end()), logged);
}

INSTANTIATE_TEST_SUITE_P(Replies, CloudWriters,
                         ::testing::Values(WritersCase{"Delivered", false},
                                           WritersCase{"SomeConditionalPutRepliesLost", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
