#include "platform/cuid2/cuid2.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::cuid2 {
namespace {

TEST(Cuid2, IdsHaveTheFormAndDoNotRepeat) {
  std::set<std::string> seen;
  std::set<char> first_letters;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = create_id();
    ASSERT_TRUE(is_cuid(id)) << id;
    first_letters.insert(id[0]);
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
  EXPECT_EQ(first_letters.size(), 26u);  // the first letter is random, not the hash's
  EXPECT_EQ(create_id(10).size(), 10u);
}

TEST(Cuid2, ThreadsNeverShareAnId) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& ids : made) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(create_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 8000u);
}

TEST(Cuid2, FormCheck) {
  EXPECT_TRUE(is_cuid("abcdefghijklmnopqrstuvw0"));
  EXPECT_FALSE(is_cuid("0bcdefghijklmnopqrstuvw0"));  // a digit first
  EXPECT_FALSE(is_cuid("Abcdefghijklmnopqrstuvw0"));
  EXPECT_FALSE(is_cuid("abcdefghijklmnopqrstuvw-"));
  EXPECT_FALSE(is_cuid("abcdefghijklmnopqrstuvw"));  // 23
}

}  // namespace
}  // namespace platform::cuid2
