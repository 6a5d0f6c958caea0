/*
 * Checks how reply text is turned into booleans and numbers, and how stray blanks are tidied out
 * of it. Fixed tables pin the exact results, then random texts compare the tidying routines with a
 * plain repeated-replacement helper. TidyReply covers the one-unit-at-a-time path, while the wide
 * and narrow calls cover the block path and its scalar tail. The tests share no state, and each
 * generator has a constant seed, so a failing text comes up again on the next run.
 */
#include "support/ReplyValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "fuzz/LiteralTidy.h"

namespace {

TEST(ReplyValuesTest, TrueValues) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Only the ends are trimmed, so "1 1" and "t rue" fail. The match is on text, not numeric value,
  // which is why "01" and "+1" are false.
  for (const Case& c :
       {Case{"true", true}, Case{"TRUE", true}, Case{" Yes\t", true}, Case{"1", true},
        Case{"\r\n1\v\f", true}, Case{"tRuE ", true}, Case{"", false}, Case{" ", false},
        Case{"0", false}, Case{"no", false}, Case{"truee", false}, Case{"1 1", false},
        Case{"t rue", false}, Case{"yes!", false}, Case{"01", false}, Case{"+1", false}}) {
    EXPECT_EQ(IsTrueReplyValue(c.value), c.expected) << '"' << c.value << '"';
  }
}

TEST(ReplyValuesTest, NumbersAreReadLikeOneDecimalField) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* value;
    bool found;
    std::int32_t number;
  };
  // At the edges, "2147483648" reaches the magnitude limit and is cut to kMax, while the same
  // digits after a minus are exactly kMin. "0x10" stops at the x and yields 0; "+-1" fails because
  // one sign at most is taken.
  for (const Case& c : {Case{"42", true, 42},
                        Case{"  -7", true, -7},
                        Case{"+3", true, 3},
                        Case{"12abc", true, 12},
                        Case{"\t\n\v\f\r 5", true, 5},
                        Case{"0x10", true, 0},
                        Case{"1.5", true, 1},
                        Case{"-0", true, 0},
                        Case{"007", true, 7},
                        Case{"2147483647", true, kMax},
                        Case{"2147483648", true, kMax},
                        Case{"-2147483648", true, kMin},
                        Case{"-2147483649", true, kMin},
                        Case{"99999999999999999999999999", true, kMax},
                        Case{"-99999999999999999999999999", true, kMin},
                        Case{"", false, 0},
                        Case{"   ", false, 0},
                        Case{"-", false, 0},
                        Case{"+-1", false, 0},
                        Case{"- 1", false, 0},
                        Case{"abc", false, 0},
                        Case{".5", false, 0}}) {
    // No case expects 77, so finding it afterwards proves that a failed read left the output
    // alone.
    std::int32_t number = 77;
    EXPECT_EQ(ReadNumberReplyValue(c.value, &number), c.found) << '"' << c.value << '"';
    EXPECT_EQ(number, c.found ? c.number : 77) << '"' << c.value << '"';
  }
  EXPECT_TRUE(ReadNumberReplyValue("9", nullptr));
  EXPECT_FALSE(ReadNumberReplyValue("x", nullptr));
  // Bounded by the view, not by a terminator.
  std::int32_t number = 0;
  EXPECT_TRUE(ReadNumberReplyValue(std::string_view("123", 2), &number));
  EXPECT_EQ(number, 12);
}

using fuzz_support::TidyByRepeatedReplacement;

TEST(ReplyValuesTest, TidyEqualsRepeatedReplacement) {
  struct Case {
    const char* reply;
    const char* tidied;
  };
  // In "</ / A>" the first blank follows "</" and goes; the output then ends in "//", so the blank
  // before A stays, giving "<// A>".
  for (const Case& c :
       {Case{"", ""}, Case{"< Valid >true</ Valid >", "<Valid>true</Valid>"},
        Case{"<   A     >x<   /   A   >", "<A>x</A>"}, Case{"< / A>", "</A>"},
        Case{"</ / A>", "<// A>"}, Case{"<Value>a < b</Value>", "<Value>a <b</Value>"},
        Case{"<Value>a > b</Value>", "<Value>a> b</Value>"}, Case{"a  b", "a  b"}, Case{"  ", "  "},
        Case{"< >", "<>"}, Case{"<  >  >", "<>>"}, Case{"/ <", "/ <"}, Case{"a / b", "a / b"},
        Case{"<a\t>", "<a\t>"}, Case{"<<  /  x", "<</x"}, Case{"> >", ">>"},
        Case{"<A> TRUE </A>", "<A> TRUE </A>"}}) {
    EXPECT_EQ(TidyReply(c.reply), c.tidied) << '"' << c.reply << '"';
    // Holds the reference helper to the same table, since the random rounds rely on it.
    EXPECT_EQ(TidyByRepeatedReplacement(c.reply), c.tidied) << '"' << c.reply << '"';
  }
  std::mt19937 random(20240601);
  const char alphabet[] = {'<', '/', ' ', '>', 'a'};
  for (int round = 0; round < 50000; ++round) {
    std::string text(random() % 13, ' ');
    for (char& c : text) c = alphabet[random() % 5];
    ASSERT_EQ(TidyReply(text), TidyByRepeatedReplacement(text)) << '"' << text << '"';
  }
}

TEST(ReplyValuesTest, TidyingInBlocksEqualsRepeatedReplacement) {
  // Texts long enough for several blocks of sixteen, mostly letters, so that
  // blocks are copied whole and the blanks that tidying touches fall at every
  // place of a block and across its edges.
  std::mt19937 random(20261224);
  // Odd rounds draw from the first five entries only, which packs markup and blanks densely.
  const char alphabet[] = {'<', '/', ' ', '>', 'a', 'b', 'c', 'd', 'e', 'f', 'g', ' '};
  for (int round = 0; round < 50000; ++round) {
    // Lengths run from 0 to 79. The block loop needs at least 18 units and a first unit that isn't
    // a blank; other texts take the scalar path alone.
    std::string text(random() % 80, ' ');
    for (char& c : text) c = alphabet[random() % (round % 2 == 0 ? 12 : 5)];
    const std::string expected = TidyByRepeatedReplacement(text);
    // Input size is enough even though a block stores sixteen units when fewer count, because
    // output never gets ahead of input.
    std::u16string units(text.size(), u'\0');
    units.resize(TidyReplyWide(text, units.data()));
    ASSERT_EQ(units, std::u16string(expected.begin(), expected.end())) << '"' << text << '"';
    std::string bytes(text.size(), '\0');
    bytes.resize(TidyReplyNarrow(text, bytes.data()));
    ASSERT_EQ(bytes, expected) << '"' << text << '"';
  }
}

TEST(ReplyValuesTest, TidyTakesOnePassOverLongBlankRuns) {
  // Repeated replacement removes one blank of a run per pass and copies the
  // whole text each time; a single pass stays far below the bound even in a
  // debug build.
  const std::string blanks(2'000'000, ' ');
  // The first three runs touch "<", "</" or ">" and vanish; the one between x and y must survive
  // whole.
  const std::string reply = "<" + blanks + "/" + blanks + "A" + blanks + ">x" + blanks + "y";
  const auto started = std::chrono::steady_clock::now();
  const std::string tidied = TidyReply(reply);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(tidied, "</A>x" + blanks + "y");
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

}  // namespace
