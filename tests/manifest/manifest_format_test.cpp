/*
 * Checks how the text fields of a manifest are read: hexadecimal timestamps, MD5 hashes and file
 * paths. Each kind fails in its own way: a bad timestamp throws TError, a bad hash decodes to
 * nothing, and a bad path yields a text naming the problem. The tests are tables of accepted and
 * refused spellings, with near misses beside the refused ones to pin down where each rule ends.
 */
#include "core/manifest_format.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace gatehouse {
namespace {

// The digits are taken as the 64 bits of a signed number, so sixteen of them can give a negative
// value: sixteen F are -1, not an overflow.
TEST(ManifestTimestamp, ReadsHexInEitherCase) {
  struct Case {
    std::string attribute;
    std::int64_t value;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"5f3a2b1c", 0x5f3a2b1c},
      {"5F3A2B1C", 0x5f3a2b1c},
      {"00000000000000000000001", 1},   // leading zeros do not count
      {"7fffffffffffffff", INT64_MAX},  // largest positive
      {"FFFFFFFFFFFFFFFF", -1},         // top bit set: negative
      {"8000000000000000", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseManifestTimestamp(c.attribute), c.value) << c.attribute;
}

TEST(ManifestTimestamp, RefusesWhatIsNoHexNumber) {
  // The last entry has seventeen significant digits, 65 bits, and is refused, while the longer
  // zero-padded 1 above is accepted: the value counts, not the length of the text.
  for (std::string attribute : {"", "x", "0x1", "$1", "1 ", " 1", "-1", "+1", "1g", "10000000000000000"}) {
    try {
      ParseManifestTimestamp(attribute);
      ADD_FAILURE() << "accepted '" << attribute << "'";
    } catch (const TError& e) {
      // The message puts 0x before the attribute as it stands, so "0x1" is reported as '0x0x1' and
      // an empty attribute as '0x'.
      EXPECT_EQ(e.what(), "'0x" + attribute + "' is not a valid integer value");
    }
  }
}

TEST(ManifestHash, DecodesExactly32HexDigitsFirstByteFirst) {
  const Md5Digest expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(DecodeHash("0123456789abcdeffedcba9876543210"), expected);
  EXPECT_EQ(DecodeHash("0123456789ABCDEFFEDCBA9876543210"), expected);
  EXPECT_EQ(DecodeHash("0123456789aBcDeFfEdCbA9876543210"), expected);
  // One digit short, one too many, then three texts of the right length holding a character that
  // is no hex digit: a g, a blank and the x of a 0x prefix.
  for (std::string_view bad : {"", "0123456789abcdeffedcba987654321", "0123456789abcdeffedcba98765432100",
                               "0123456789abcdeffedcba987654321g", " 123456789abcdeffedcba9876543210",
                               "0x23456789abcdeffedcba9876543210"})
    EXPECT_FALSE(DecodeHash(bad)) << bad;
}

TEST(ManifestHash, DigestComparesWithTheHashTextFoldedToLowerCase) {
  // Dereferenced unchecked, which holds because the literal has exactly 32 hex digits.
  const Md5Digest digest = *DecodeHash("d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(DigestToHex(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(DigestMatches(digest, "D41D8CD98F00B204E9800998ECF8427E"));
  EXPECT_FALSE(DigestMatches(digest, "d41d8cd98f00b204e9800998ecf8427"));    // shorter
  EXPECT_FALSE(DigestMatches(digest, "d41d8cd98f00b204e9800998ecf8427e0"));  // longer
  // A missing hash must not pass as a match for a digest that was never filled in.
  EXPECT_FALSE(DigestMatches(Md5Digest{}, ""));
}

TEST(ManifestPath, AcceptsOnlyPathsBelowTheInstallationFolder) {
  // Paths are judged part by part, split at either slash. A part that is "..", "." or empty is
  // refused wherever it stands, so "data/../evil.dll" fails although it would resolve inside the
  // folder, and "data\\" fails for its empty last part. Control characters are refused up to
  // U+0085, beyond the ASCII range.
  struct Case {
    std::u16string path;
    bool safe;
  } cases[] = {
      {u"game.exe", true},
      {u"data\\maps\\level1.map", true},
      {u"data/maps/level1.map", true},
      {u"..data\\x..y\\.hidden", true},  // dots inside names are fine
      {u"dáta\\ü.txt", true},
      {u"", false},
      {u"..", false},
      {u".", false},
      {u"..\\evil.dll", false},
      {u"data\\..\\..\\evil.dll", false},
      {u"data/../evil.dll", false},
      {u"data\\.\\evil.dll", false},
      {u"\\Windows\\evil.dll", false},
      {u"/etc/passwd", false},
      {u"\\\\server\\share\\x", false},
      {u"C:\\Windows\\evil.dll", false},
      {u"c:evil.dll", false},
      {u"data\\\\evil.dll", false},
      {u"data\\", false},
      {u"bin\\evil\n.dll", false},
      {std::u16string(u"a\0b", 3), false},
      {u"a\u007Fb", false},
      {u"a\u0085b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeManifestPath(c.path), c.safe) << Utf16ToUtf8(c.path);
}

// One list installs on every system, so what Win32 folds, reserves or reads as a stream is refused
// on Linux too; the reason names what Windows would make of it.
TEST(ManifestPath, RefusesNamesWindowsCannotMake) {
  // A device name is sought in every part, in any case, in the text before the first dot with
  // trailing blanks ignored: "nul.tar.gz" and "nul .txt" both reduce to "nul". The whole stem must
  // match, so "my aux.txt" and "com10" pass, and ".nul" passes because nothing precedes its dot.
  struct Case {
    std::u16string path;
    std::string problem;  // empty: safe
  } cases[] = {
      {u"data\\aux.txt", "a name Windows cannot make: a device name"},
      {u"AUX", "a name Windows cannot make: a device name"},
      {u"data\\Con\\x.txt", "a name Windows cannot make: a device name"},
      {u"nul.tar.gz", "a name Windows cannot make: a device name"},
      {u"nul .txt", "a name Windows cannot make: a device name"},
      {u"com1.log", "a name Windows cannot make: a device name"},
      {u"LPT9", "a name Windows cannot make: a device name"},
      {u"com¹.txt", "a name Windows cannot make: a device name"},
      {u"conout$", "a name Windows cannot make: a device name"},
      {u"data\\what?.txt", "a name Windows cannot make: it holds \"?\""},
      {u"a<b", "a name Windows cannot make: it holds \"<\""},
      {u"a>b", "a name Windows cannot make: it holds \">\""},
      {u"a\"b", "a name Windows cannot make: it holds \"\"\""},
      {u"a|b", "a name Windows cannot make: it holds \"|\""},
      {u"data\\*.map", "a name Windows cannot make: it holds \"*\""},
      {u"game.exe:stream", "a name Windows cannot make: it holds \":\""},
      {u"game.exe.", "a name Windows cannot make: it ends in \".\" or a blank"},
      {u"game.exe ", "a name Windows cannot make: it ends in \".\" or a blank"},
      {u"data.\\x", "a name Windows cannot make: it ends in \".\" or a blank"},
      {u"..\\aux", "unsafe path"},  // the worse fault is told
      // Near misses that Windows makes as ordinary files.
      {u"auxiliary.txt", ""},
      {u"con_fig.ini", ""},
      {u"com0.txt", ""},
      {u"com10", ""},
      {u"lpt", ""},
      {u"data\\aux", "a name Windows cannot make: a device name"},
      {u"data\\my aux.txt", ""},
      {u".nul", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ManifestPathProblem(c.path), c.problem) << Utf16ToUtf8(c.path);
    // Both functions must agree: a path is accepted exactly when no problem is reported.
    EXPECT_EQ(IsSafeManifestPath(c.path), c.problem.empty()) << Utf16ToUtf8(c.path);
  }
}

}  // namespace
}  // namespace gatehouse
