// The Blob calls authorised by a SAS token against the storage emulator, and what error texts and
// debug forms show of the credentials.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cloud/azure/client.hpp"
#include "platform/cloud/crypto.hpp"
#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::cloud::azure {
namespace {

using platform::cloud::testing::ProtocolServer;
using platform::cloud::testing::ServerKind;
using ::testing::HasSubstr;
using ::testing::Not;

// An account SAS for the blob service with every permission, signed with the account key.
std::string account_sas() {
  const std::string version = "2019-12-12";
  const std::string expiry = "2099-01-01T00:00:00Z";
  const std::string to_sign = std::string(testing::kAzureAccount) + "\nrwdlacup\nb\nsco\n\n" +
                              expiry + "\n\nhttps,http\n" + version + "\n";
  const std::string key = *crypto::base64_decode(testing::kAzureKey);
  const std::string sig = crypto::base64(crypto::hmac_sha256(key, to_sign));
  return "sv=" + version + "&ss=b&srt=sco&sp=rwdlacup&se=" + uri_encode(expiry) +
         "&spr=https,http&sig=" + uri_encode(sig);
}

class AzureClientTest : public testing::ServerSuite<ServerKind::kAzureBlob> {
 protected:
  void SetUp() override {
    ServerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_OK_AND_ASSIGN(auto keyed, Client::make(config(Secret(testing::kAzureKey), {})));
    ASSERT_OK(keyed->create_container());
    keyed_ = keyed;
  }

  Config config(std::optional<Secret> key, std::optional<Secret> sas) const {
    Config out{
        testing::kAzureAccount, "sas-tests",    server().endpoint() + "/" + testing::kAzureAccount,
        std::move(key),         std::move(sas), {}};
    out.client.allow_http = true;  // the protocol server speaks plain http
    return out;
  }

  std::string read(const Client& client, std::string_view blob) {
    std::string body;
    EXPECT_OK(client.get(blob, std::nullopt, [&](long, std::string_view chunk) {
      body.append(chunk);
      return true;
    }));
    return body;
  }

  std::shared_ptr<Client> keyed_;
};

TEST_F(AzureClientTest, ASasTokenReadsWritesListsAndCopies) {
  auto& capture = platform::testing::LogCapture::instance();
  capture.take();
  const std::string sas = account_sas();
  const std::string signature = sas.substr(sas.find("&sig=") + 5);
  ASSERT_OK_AND_ASSIGN(auto client, Client::make(config(std::nullopt, Secret("?" + sas))));
  ASSERT_OK(client->put("dir/one", "first"));
  EXPECT_EQ(read(*client, "dir/one"), "first");
  ASSERT_OK(client->copy("dir/one", "dir/two"));
  EXPECT_EQ(read(*keyed_, "dir/two"), "first");
  ASSERT_OK_AND_ASSIGN(auto page, client->list("dir/", "/", std::nullopt));
  ASSERT_EQ(page.blobs.size(), 2u);
  EXPECT_EQ(page.blobs[1].name, "dir/two");
  ASSERT_OK(client->put_block("dir/blocks", 0, "ab"));
  ASSERT_OK(client->put_block("dir/blocks", 1, "cd"));
  ASSERT_OK(client->put_block_list("dir/blocks", 2));
  EXPECT_EQ(read(*client, "dir/blocks"), "abcd");
  EXPECT_ERROR_CODE(client->head("dir/missing"), Error::Code::kNotFound);
  const auto lines = capture.take();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_THAT(line.message, Not(HasSubstr(signature)));
    EXPECT_THAT(line.message, Not(HasSubstr(uri_encode(signature))));
  }
  EXPECT_THAT(lines.front().message, HasSubstr("sig=***"));
}

TEST_F(AzureClientTest, OnlyIfAbsentWritesAndCopies) {
  ASSERT_OK(keyed_->put("cond/a", "1", /*if_absent=*/true));
  EXPECT_ERROR_CODE(keyed_->put("cond/a", "2", /*if_absent=*/true), Error::Code::kPrecondition);
  EXPECT_ERROR_CODE(keyed_->copy("cond/a", "cond/a", /*if_absent=*/true),
                    Error::Code::kPrecondition);
  EXPECT_EQ(read(*keyed_, "cond/a"), "1");
}

TEST_F(AzureClientTest, RefusalsShowNoKeyOrSignature) {
  const std::string wrong_key = crypto::base64("not the account key at all");
  ASSERT_OK_AND_ASSIGN(auto bad_key, Client::make(config(Secret(wrong_key), {})));
  auto refused = bad_key->put("x", "y");
  EXPECT_ERROR_CODE(refused, Error::Code::kUnauthenticated);
  EXPECT_THAT(refused.error().message(), Not(HasSubstr(wrong_key)));

  const std::string bad_sas =
      "sv=2019-12-12&ss=b&srt=sco&sp=r&se=2099-01-01T00%3A00%3A00Z&sig=c2VjcmV0c2ln";
  ASSERT_OK_AND_ASSIGN(auto sas_client, Client::make(config({}, Secret(bad_sas))));
  auto denied = sas_client->head("x");
  ASSERT_FALSE(denied.has_value());
  EXPECT_THAT(denied.error().message(), Not(HasSubstr("c2VjcmV0c2ln")));
  for (const auto& client : {bad_key, sas_client}) {
    EXPECT_THAT(client->debug(), Not(HasSubstr(wrong_key)));
    EXPECT_THAT(client->debug(), Not(HasSubstr("c2VjcmV0c2ln")));
  }
}

TEST(AzureClientConfig, NeedsAnAccountAContainerAndACredential) {
  EXPECT_ERROR_CODE(Client::make(Config{"", "c", {}, Secret("a2V5"), {}, {}}),
                    Error::Code::kInvalidConfig);
  EXPECT_ERROR_CODE(Client::make(Config{"a", "", {}, Secret("a2V5"), {}, {}}),
                    Error::Code::kInvalidConfig);
  EXPECT_ERROR_CODE(Client::make(Config{"a", "c", {}, {}, {}, {}}), Error::Code::kInvalidConfig);
  EXPECT_ERROR_CODE(Client::make(Config{"a", "c", {}, Secret("***"), {}, {}}),
                    Error::Code::kInvalidConfig);
  ASSERT_OK_AND_ASSIGN(auto client, Client::make(Config{"acct", "c", {}, Secret("a2V5"), {}, {}}));
  EXPECT_THAT(client->debug(), HasSubstr("https://acct.blob.core.windows.net"));
}

}  // namespace
}  // namespace platform::cloud::azure
