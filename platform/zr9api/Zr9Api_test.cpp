/*
 * Checks the three field functions against tables of texts, each copied into a heap block of its
 * exact size before the call. The first test measures a field and uses that length to size the
 * buffers for the copy; the second checks the sign of comparisons. Null arguments are tried after
 * each table.
 */
#include "platform/zr9api/Zr9Api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using platform::zr9api::kZr9Exact;
using platform::zr9api::Zr9CompareToDelimiter;
using platform::zr9api::Zr9CopyToDelimiter;
using platform::zr9api::Zr9LengthToDelimiter;

// The text in a heap block of exactly its length plus the zero, so that a
// read past the zero leaves the block (and a sanitizer build reports it).
std::unique_ptr<char[]> Exact(const char* text) {
  const std::size_t n = std::strlen(text);
  auto block = std::make_unique<char[]>(n + 1);
  std::memcpy(block.get(), text, n + 1);
  return block;
}

// One text and the field expected at its start. delimiterFound tells whether the character that
// ends the field is the delimiter or the terminating zero.
struct FieldCase {
  const char* text;
  char delimiter;
  const char* field;
  bool delimiterFound;
};

// Covers an empty field, a missing delimiter, an empty text and a zero delimiter, for which the
// flag is false because the end is the zero either way.
const FieldCase kFields[] = {
    {"Speed>5</Speed>", '>', "Speed", true},
    {"Motor current=\"2\"/>", ' ', "Motor", true},
    {"current=\"2\"", '=', "current", true},
    {">", '>', "", true},
    {"no delimiter", '>', "no delimiter", false},
    {"", '>', "", false},
    {"stops at the zero", '\0', "stops at the zero", false},
    {"/SystemData>", '>', "/SystemData", true},
};

TEST(Zr9Api, LengthAndCopyStopAtTheDelimiterOrTheEndOfTheText) {
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(c.text);
    const auto text = Exact(c.text);
    const std::int32_t length = Zr9LengthToDelimiter(text.get(), c.delimiter);
    EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(c.field)));
    EXPECT_EQ(text[static_cast<std::size_t>(length)], c.delimiterFound ? c.delimiter : '\0');

    // Filler marks show how far the copy writes. For "Speed" the buffer has 5 + 3 = 8 characters
    // and must end as the field, one zero and two untouched marks.
    std::string buffer(static_cast<std::size_t>(length) + 3, '#');
    EXPECT_EQ(Zr9CopyToDelimiter(buffer.data(), text.get(), c.delimiter, kZr9Exact), length);
    EXPECT_EQ(buffer, std::string(c.field) + '\0' + "##") << "field, zero, nothing more";

    // Here both characters after the field must stay as they were, since no zero is written.
    std::string unterminated(static_cast<std::size_t>(length) + 2, '#');
    EXPECT_EQ(Zr9CopyToDelimiter(unterminated.data(), text.get(), c.delimiter, 0), length);
    EXPECT_EQ(unterminated, std::string(c.field) + "##") << "without the flag no zero";
  }
  EXPECT_EQ(Zr9LengthToDelimiter(nullptr, '>'), 0);
  char untouched[] = "xy";
  EXPECT_EQ(Zr9CopyToDelimiter(untouched, nullptr, '>', kZr9Exact), 0);
  EXPECT_STREQ(untouched, "xy");
  EXPECT_EQ(Zr9CopyToDelimiter(nullptr, "ab>", '>', kZr9Exact), 0);
}

TEST(Zr9Api, CompareLooksOnlyAtTheField) {
  struct Case {
    const char* text;
    const char* string;
    char delimiter;
    std::int32_t flags;
    int sign;  // -1, 0, 1
  };
  // The last row depends on unsigned comparison: 0xE9 is 233 and sorts after 'e' (101), while as a
  // signed char it would be negative and sort before. In the exact rows 's' (115) sorts after 'S'
  // (83).
  const Case cases[] = {
      {"Speed>5</Speed>", "Speed", '>', kZr9Exact, 0},
      {"Speed", "Speed", '>', kZr9Exact, 0},  // no delimiter: the end of the text ends it
      {"/SystemData>", "/SystemData", '>', kZr9Exact, 0},
      {"Spee>d", "Speed", '>', kZr9Exact, -1},
      {"Speeds>", "Speed", '>', kZr9Exact, 1},
      {"Spee", "Speed", '>', kZr9Exact, -1},
      {"speed>", "Speed", '>', kZr9Exact, 1},
      {"speed>", "Speed", '>', 0, 0},
      {">", "", '>', kZr9Exact, 0},
      {"", "", '>', kZr9Exact, 0},
      {"a>", "", '>', kZr9Exact, 1},
      {"\xE9>", "e", '>', kZr9Exact, 1},  // characters compare as unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " vs " + c.string);
    const auto text = Exact(c.text);
    const auto string = Exact(c.string);
    const std::int32_t result =
        Zr9CompareToDelimiter(text.get(), string.get(), c.delimiter, c.flags);
    // Reduces the result to -1, 0 or 1, because the header promises only its sign.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
  // A null pointer on either side compares as an empty string, so "a" sorts after it.
  EXPECT_EQ(Zr9CompareToDelimiter(nullptr, "", '>', kZr9Exact), 0);
  EXPECT_EQ(Zr9CompareToDelimiter("a>", nullptr, '>', kZr9Exact), 1);
}

}  // namespace
