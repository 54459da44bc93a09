/*
 * Checks the length limits of the conversions between UTF-8 and UTF-16. Text up to the limit
 * converts whole and opens no box; longer text is cut without splitting a character, and a warning
 * quotes it uncut. Each test gets fresh fake dialogs that record the boxes, so silence and
 * warnings are read from the same record.
 */
#include "engine/base/conversions.h"

#include <gtest/gtest.h>

#include "support/fake_ports.h"

namespace gatehouse {
namespace {

class ConversionsTest : public ::testing::Test {
 protected:
  test::TEventLog FLog;
  // Built from FLog, so it must stay declared after it.
  test::TFakeDialogs FDialogs{FLog};
};

TEST_F(ConversionsTest, FromUtf8KeepsTextUpToTheLimitSilently) {
  EXPECT_EQ(FromUtf8("d\xC3\xA1ta\\\xF0\x9F\x8E\xAE", &FDialogs), u"dáta\\🎮");
  EXPECT_EQ(FromUtf8(std::string_view("a\0b", 3), &FDialogs),
            std::u16string(u"a\0b", 3));  // count, not terminator
  EXPECT_EQ(FromUtf8(std::string(FromUtf8Limit, 'x'), &FDialogs).size(), FromUtf8Limit);
  EXPECT_TRUE(FDialogs.Boxes().empty());
}

TEST_F(ConversionsTest, FromUtf8CutsLongTextWithAWarning) {
  // The limit counts UTF-16 units: limit - 1 letters plus a pair make limit + 1 units, and the cut
  // would fall inside the pair.
  struct Case {
    std::string text;
    std::u16string kept;
  } cases[] = {
      {std::string(FromUtf8Limit + 1, 'x'), std::u16string(FromUtf8Limit, u'x')},
      // A pair straddling the cut: its lone high surrogate is dropped too.
      {std::string(FromUtf8Limit - 1, 'x') + "\xF0\x9F\x8E\xAE", std::u16string(FromUtf8Limit - 1, u'x')},
      // A pair ending right at the limit is kept whole.
      {std::string(FromUtf8Limit - 2, 'x') + "\xF0\x9F\x8E\xAE" + "y",
       std::u16string(FromUtf8Limit - 2, u'x') + u"🎮"},
  };
  for (const auto& c : cases) {
    FLog.Clear();
    // Counted after the clear, so the check below holds whether or not clearing the log drops
    // earlier boxes.
    const auto before = FDialogs.Boxes().size();
    EXPECT_EQ(FromUtf8(c.text, &FDialogs), c.kept);
    const auto boxes = FDialogs.Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().text, "Too long: \"" + c.text + "\"");
    EXPECT_EQ(boxes.back().caption, "Warning");
    EXPECT_EQ(boxes.back().icon, TMsgIcon::Warning);
  }
  // Without dialogs the text is still cut, only unannounced.
  EXPECT_EQ(FromUtf8(std::string(FromUtf8Limit + 1, 'x'), nullptr).size(), FromUtf8Limit);
}

TEST_F(ConversionsTest, ToUtf8CutsOnAWholeCharacterWithAWarning) {
  EXPECT_EQ(ToUtf8(u"dáta\\🎮", &FDialogs), "d\xC3\xA1ta\\\xF0\x9F\x8E\xAE");
  EXPECT_EQ(ToUtf8(std::u16string(ToUtf8Limit, u'x'), &FDialogs).size(), ToUtf8Limit);
  EXPECT_TRUE(FDialogs.Boxes().empty());

  struct Case {
    std::u16string text;
    // Here the limit counts bytes, so a character that would cross it is dropped whole and up to
    // three bytes stay unused.
    std::size_t kept;  // bytes
  } cases[] = {
      {std::u16string(ToUtf8Limit + 1, u'x'), ToUtf8Limit},
      {std::u16string(ToUtf8Limit - 1, u'x') + u"é", ToUtf8Limit - 1},   // 2 bytes over the edge
      {std::u16string(ToUtf8Limit - 2, u'x') + u"日", ToUtf8Limit - 2},  // 3 bytes
      {std::u16string(ToUtf8Limit - 3, u'x') + u"🎮", ToUtf8Limit - 3},   // 4 bytes
      {std::u16string(ToUtf8Limit - 3, u'x') + u"日x", ToUtf8Limit},     // ends exactly at the limit
  };
  for (const auto& c : cases) {
    const std::string out = ToUtf8(c.text, &FDialogs);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_EQ(out, Utf16ToUtf8(c.text).substr(0, c.kept));
    ASSERT_FALSE(FDialogs.Boxes().empty());
    EXPECT_EQ(FDialogs.Boxes().back().text, "Too long: \"" + Utf16ToUtf8(c.text) + "\"");
    EXPECT_EQ(FDialogs.Boxes().back().caption, "Warning");
  }
  // Boxes pile up over the loop: one per case, none from the fitting texts above.
  EXPECT_EQ(FDialogs.Boxes().size(), std::size(cases));
}

}  // namespace
}  // namespace gatehouse
