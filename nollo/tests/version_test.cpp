/*
 * Checks is_older_version on pairs of version texts, and that the application's own version counts
 * as a readable one.
 */
#include "nollo/version.hpp"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  const char* recorded;
  const char* current;
  bool older;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, AreComparedNumberByNumber) {
  EXPECT_EQ(nollo::is_older_version(GetParam().recorded, GetParam().current), GetParam().older)
      << GetParam().recorded << " against " << GetParam().current;
}

// Parts compare as numbers, so 0.9.1 is older than 0.10, and a missing part counts as 0. An
// unreadable recorded text, even "1..2", is older than 0.0.1, while nothing is older than an
// unreadable current one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Versions,
    ::testing::Values(VersionCase{"0.0.1", "0.0.2", true}, VersionCase{"0.0.2", "0.0.1", false},
                      VersionCase{"0.0.1", "0.0.1", false}, VersionCase{"0.9.1", "0.10", true},
                      VersionCase{"1.0", "1.0.0", false}, VersionCase{"1.0", "1.0.1", true},
                      VersionCase{"", "0.0.1", true}, VersionCase{"beta", "0.0.1", true},
                      VersionCase{"1..2", "0.0.1", true},
                      VersionCase{"0.0.1", "not a version", false}));

TEST(AppVersion, IsAVersionNewerThanNone) {
  EXPECT_FALSE(nollo::is_older_version(nollo::kAppVersion, nollo::kAppVersion));
  EXPECT_TRUE(nollo::is_older_version("0", nollo::kAppVersion));
}

}  // namespace
