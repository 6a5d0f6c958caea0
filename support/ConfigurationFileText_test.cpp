#include "support/ConfigurationFileText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

// The file's lines joined one by one: each line without the carriage
// returns that end it.
std::string JoinedLineByLine(std::string_view bytes) {
  std::string joined;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::size_t length = end - start;
    while (length > 0 && bytes[start + length - 1] == '\r') --length;
    joined.append(bytes.substr(start, length));
    start = end + 1;
  }
  return joined;
}

bool PlainAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void ExpectJoinedAsLineByLine(const std::string& bytes, const std::string& what) {
  std::string joined = bytes;
  const bool plain = configuration_text::JoinLinesInPlace(&joined);
  EXPECT_EQ(joined, JoinedLineByLine(bytes)) << what;
  EXPECT_EQ(plain, PlainAscii(bytes)) << what;
}

TEST(JoinLinesInPlace, DropsEachLineFeedWithTheCarriageReturnsThatEndItsLine) {
  struct Case {
    std::string bytes;
    std::string joined;
  };
  for (const Case& c : {Case{"", ""}, Case{"\n\n\r\n", ""}, Case{"a\r\nb\nc", "abc"},
                        Case{"a\r\r\r\nb\r", "ab"}, Case{"a\rb\r\n", "a\rb"},
                        Case{"\r\r\r", ""}, Case{"<Devices>\r\n\t<Device>\r\n", "<Devices>\t<Device>"}}) {
    std::string joined = c.bytes;
    EXPECT_TRUE(configuration_text::JoinLinesInPlace(&joined));
    EXPECT_EQ(joined, c.joined) << testing::PrintToString(c.bytes);
  }
}

TEST(JoinLinesInPlace, AgreesWithTheLineByLineJoinOnAnyMixOfLineEnds) {
  // Texts of every length around the sixteen-byte blocks, in which line
  // feeds, runs of carriage returns and non-ASCII bytes fall at every place
  // of a block and across blocks.
  std::mt19937 random(20261224);
  const char alphabet[] = {'\n', '\r', '\r', 'a', 'b', '<', '\t', static_cast<char>(0xC3)};
  for (int round = 0; round < 4000; ++round) {
    const std::size_t length = static_cast<std::size_t>(random() % 120);
    const int spread = 1 + static_cast<int>(random() % 8);  // fewer line ends when large
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t pick = random() % (sizeof alphabet + static_cast<std::size_t>(spread) * 4);
      const bool ascii = round % 3 != 0;
      if (pick < sizeof alphabet) {
        bytes += alphabet[pick] == static_cast<char>(0xC3) && ascii ? 'c' : alphabet[pick];
      } else {
        bytes += static_cast<char>('d' + pick % 20);
      }
    }
    ExpectJoinedAsLineByLine(bytes, "round " + std::to_string(round));
  }
  // A long file with a line end only every few hundred bytes, and one of
  // short lines.
  std::string sparse;
  std::string dense;
  for (int i = 0; i < 2000; ++i) {
    sparse += std::string(200 + i % 37, 'x') + (i % 2 == 0 ? "\r\n" : "\n");
    dense += "\t\t<Type>" + std::to_string(i) + "</Type>\r\n";
  }
  ExpectJoinedAsLineByLine(sparse, "sparse");
  ExpectJoinedAsLineByLine(dense, "dense");
}

}  // namespace
