// The scanner finds tags by searching for "<" several units at a time; these
// cases put the tag at every offset within such a group, after units that
// share a byte with "<", and at the very end of the text.

#include <gtest/gtest.h>

#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "support/TextScanner.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

class UnitSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Tarsk.Parse", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITextScanner::kIid, scanner_.OutVoid()),
              S_OK);
  }

  std::int32_t Find(const std::u16string& text, const char16_t* tag) {
    Bstr t(text), n(tag);
    BSTR tp = t.get(), np = n.get();
    std::int32_t start = 0, position = -1;
    EXPECT_EQ(scanner_->FindTag(&np, &tp, &start, &position), S_OK);
    return position;
  }

  std::u16string Text(const std::u16string& text, std::int32_t position) {
    Bstr t(text), content;
    BSTR tp = t.get();
    EXPECT_EQ(scanner_->TagText(&position, &tp, content.out()), S_OK);
    return std::u16string(content.View());
  }

  testing_support::TestHost host_;
  ComPtr<ITextScanner> scanner_;
};

TEST_F(UnitSearchTest, FindsTagsAtEveryOffsetPastLookAlikeUnits) {
  // U+013C, U+3C3C and U+C03C hold the byte of "<"; U+003E is ">" itself.
  for (const std::u16string& filler :
       {std::u16string(u"a"), std::u16string(u"\u013C"), std::u16string(u"\u3C3C"),
        std::u16string(u"\uC03C"), std::u16string(u">")}) {
    for (std::size_t count = 0; count < 17; ++count) {
      std::u16string prefix;
      for (std::size_t i = 0; i < count; ++i) prefix += filler;
      const std::u16string text = prefix + u"<A>x</A>";
      const auto expected = static_cast<std::int32_t>(prefix.size() + 1);
      ASSERT_EQ(Find(text, u"A"), expected) << count << " fillers";
      EXPECT_EQ(Text(text, expected), u"x") << count << " fillers";
    }
  }
}

TEST_F(UnitSearchTest, FindsNothingWhereOnlyLookAlikesStand) {
  for (const char16_t lookAlike : {u'\u013C', u'\uC03C'}) {
    for (std::size_t length = 0; length < 18; ++length) {
      std::u16string text(length, lookAlike);
      EXPECT_EQ(Find(text + u"A>x</A>", u"A"), 0) << length;
      text += u"<A/>";
      EXPECT_EQ(Find(text, u"A"), static_cast<std::int32_t>(length + 1)) << length;
    }
  }
}

}  // namespace
