#include "platform/random/Random.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Random, HexHasTwoLowerCaseDigitsAByteAndDiffersEachTime) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{32}}) {
    const std::string hex = platform::random::Hex(bytes);
    ASSERT_EQ(hex.size(), 2 * bytes);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(platform::random::Hex(16));
  EXPECT_EQ(seen.size(), 16u);
}

TEST(Random, FillCoversEveryByte) {
  // 4096 bytes all left zero by a generator that wrote only a prefix would
  // show as a zero tail; the chance of a true run of 64 zeros is nil.
  std::string bytes(4096, '\0');
  ASSERT_TRUE(platform::random::Fill(bytes.data(), bytes.size()));
  EXPECT_NE(bytes.substr(bytes.size() - 64), std::string(64, '\0'));
}

}  // namespace
