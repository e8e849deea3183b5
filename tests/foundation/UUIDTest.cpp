/*
 * Checks the text form of random UUIDs over many samples, and that they do not repeat.
 */
#include "mev/platform/foundation/UUID.h"

#include <gtest/gtest.h>

#include <set>

namespace mev::platform {
namespace {

// Lower-case hex digits fail here on purpose.
bool isUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(UUIDTest, UpperCaseVersion4Format) {
  for (int i = 0; i < 100; ++i) {
    std::string uuid = randomUUIDString();
    SCOPED_TRACE(uuid);
    // Stops the test on a wrong length, since the fixed indexes below would read past a shorter
    // text.
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(uuid[k], '-');
      } else {
        EXPECT_TRUE(isUpperHex(uuid[k]));
      }
    }
    EXPECT_EQ(uuid[14], '4');                                          // version
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);  // variant
  }
}

TEST(UUIDTest, ValuesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(randomUUIDString());
  // The set drops duplicates, so one repeated value would leave fewer than 1000.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace mev::platform
