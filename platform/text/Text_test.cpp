/*
 * Checks the text conversions and the trimming and comparing helpers. The round trip and the
 * helpers are tested on every platform, whereas expected bytes and replacements are split by
 * _WIN32, because 8-bit text is the ANSI code page there and UTF-8 elsewhere.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/text/Text.h"

namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

TEST(Text, ConversionsRoundTripValidText) {
  // The last sample is built with an explicit length so that its embedded null and the text after
  // it are kept.
  for (const std::string& s : std::vector<std::string>{"", "ASCII", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5",
                              "\xF0\x9F\x98\x80 smile", std::string("nul\0inside", 10)}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  }
#ifndef _WIN32
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
#endif
}

#ifdef _WIN32
// 8-bit text is the ANSI code page, 1252 in the test prefix: every byte has a
// character; a character the code page lacks, or an unpaired surrogate,
// becomes '?', never a look-alike.
TEST(Text, AnsiCodePageConversions) {
  EXPECT_EQ(Utf8ToUtf16("Gr\xFC\xDF \x80"), u"Gr\u00FC\u00DF \u20AC");
  EXPECT_EQ(Utf16ToUtf8(u"Gr\u00FC\u00DF \u20AC"), "Gr\xFC\xDF \x80");
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  // Equal sizes mean that each byte became exactly one UTF-16 unit.
  EXPECT_EQ(Utf8ToUtf16(everyByte).size(), everyByte.size());
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(everyByte)), everyByte);
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  // U+FF02 and U+FF3C resemble a quote and a backslash. U+1F600 takes two units and gives one '?'
  // for each.
  for (const Case& c : {Case{u"\u0100", "?"}, Case{u"\uFF02\uFF3C", "??"},
                        Case{u"\U0001F600", "??"}, Case{std::u16string{u'a', 0xD800, u'b'}, "a?b"},
                        Case{std::u16string{0xDC00}, "?"}}) {
    EXPECT_EQ(Utf16ToUtf8(c.wide), c.narrow);
  }
}
#else
// 8-bit text is UTF-8 here.
TEST(Text, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  for (const Case& c : {Case{"\xFF", u"\uFFFD"}, Case{"a\x80z", u"a\uFFFDz"},
                        Case{"\xC3", u"\uFFFD"}, Case{"\xE2\x82", u"\uFFFD"},
                        Case{"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
                        Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
                        Case{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}}) {  // > U+10FFFF
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.expected) << c.utf8;
  }
  // The literal is split before "b", which would otherwise be read as one more hex digit of \xBD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
}
#endif

TEST(Text, TrimAndCaseInsensitiveComparison) {
  EXPECT_EQ(platform::text::Trim(" \t\r\n\v\fx y \n"), "x y");
  EXPECT_EQ(platform::text::Trim("   "), "");
  EXPECT_TRUE(platform::text::EqualsIgnoreCase("Serial", "sERIAL"));
  EXPECT_FALSE(platform::text::EqualsIgnoreCase("Serial", "Serial "));
  // Digits compare as characters, not as numbers: '1' sorts before '2', so COM10 comes before
  // com2.
  EXPECT_LT(platform::text::CompareIgnoreCase("COM10", "com2"), 0);
  // Without folding, 'B' (0x42) would sort before 'a' (0x61).
  EXPECT_LT(platform::text::CompareIgnoreCase("alpha", "Beta"), 0);
  EXPECT_EQ(platform::text::CompareIgnoreCase("ABC", "abc"), 0);
  EXPECT_LT(platform::text::CompareIgnoreCase("ab", "abc"), 0);
}

}  // namespace
