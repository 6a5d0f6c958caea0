// The author's guide shows the example component exactly as it is built and
// checked (sdk/examples/Shaker.cpp), and the example stays under 100 lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

std::string ReadSource(const std::string& relative) {
  return testing_support::ReadFileBytes(testing_support::SourceDirectory() + "/" + relative);
}

TEST(GuideTest, TheShakerExampleIsTheBuiltSourceAndUnderAHundredLines) {
  const std::string example = ReadSource("sdk/examples/Shaker.cpp");
  ASSERT_FALSE(example.empty());
  EXPECT_LT(std::count(example.begin(), example.end(), '\n'), 100);

  const std::string guide = ReadSource("docs/components.md");
  const std::size_t section = guide.find("## A complete example: a plate shaker");
  ASSERT_NE(section, std::string::npos);
  const std::string open = "```cpp\n";
  const std::size_t start = guide.find(open, section);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = guide.find("```\n", start + open.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(guide.substr(start + open.size(), end - start - open.size()), example);
}

}  // namespace
