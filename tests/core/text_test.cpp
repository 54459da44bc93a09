#include "core/text.h"

#include <gtest/gtest.h>

#include "core/language_texts.h"

namespace gatehouse {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::string utf8 = "plain \xC3\xA9t\xC3\xA9 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x8E\xAE";
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  EXPECT_EQ(utf16, u"plain été عربي 🎮");
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                  // stray byte
      {"a\xC3", u"a\uFFFD"},          // cut sequence
      {"\xC0\xAF", u"\uFFFD"},        // overlong slash
      {"\xED\xA0\x80x", u"\uFFFDx"},  // encoded surrogate
      {"\xE2\x82"
       "z",
       u"\uFFFDz"},  // cut before a plain byte keeps the byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_FALSE(IsValidUtf8(c.in)) << c.in;
  }
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9t\xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x8E\xAE"));
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Displayable, ControlCharactersAreWrittenOutAndTheRestKept) {
  EXPECT_EQ(Displayable(u"\x1B]0;title\x07 \r\x7F\x85\x9F\u00A0"),
            u"\\x1B]0;title\\x07 \\x0D\\x7F\\x85\\x9F\u00A0");
  EXPECT_EQ(Displayable(u"two\tcolumns\nand lines, été, عربي"), u"two\tcolumns\nand lines, été, عربي");
}

// Both windows lay a language's labels out by this: its first letter decides, whatever comes first.
TEST(ReadsRightToLeft, TheFirstStrongLetterDecides) {
  struct Case {
    std::u16string text;
    bool rightToLeft;
  } cases[] = {
      {u"جاري التحميل", true},         // Arabic
      {u"«3» جاري التحميل", true},     // digits and punctuation first
      {u"  הורדה", true},              // Hebrew after spaces
      {u"\uFEFB", true},               // Arabic presentation form
      {u"Downloading تحميل", false},   // Latin first
      {u"12% Téléchargement", false},  // Latin with accents after digits
      {u"Загрузка", false},            // Cyrillic
      {u"", false},                    // nothing to read
      {u"123 ...", false},             // no letter at all
  };
  for (const Case& c : cases) EXPECT_EQ(ReadsRightToLeft(c.text), c.rightToLeft) << Utf16ToUtf8(c.text);
}

}  // namespace
}  // namespace gatehouse
