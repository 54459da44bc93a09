// The pure parts of publishing: glob matching and the manifest text.

#include <gtest/gtest.h>

#include "core/glob.h"
#include "core/manifest_writer.h"

namespace gatehouse {
namespace {

// Checks two pure functions on fixed input: GlobMatch against a table of patterns and paths, and
// WriteManifest against the exact text it must give. Nothing touches the disk. Any change to
// attribute order, spacing or escaping in the manifest shows here as a difference in one long
// string.
TEST(Glob, StarStaysInOneFolderAndDoubleStarCrossesFolders) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"*.dll", "a.dll", true},
      {"*.dll", "bin/a.dll", false},
      {"bin/*.dll", "bin/a.dll", true},
      {"bin/*", "bin/sub/a.dll", false},
      {"bin/**", "bin/sub/a.dll", true},
      {"**.dll", "bin/sub/a.dll", true},
      {"**/*.dll", "a.dll", true},  // "**/" may stand for no folder
      {"**/*.dll", "bin/sub/a.dll", true},
      {"bin/**/a.dll", "bin/a.dll", true},
      {"bin/**/a.dll", "bin/x/y/a.dll", true},
      {"bin/**/a.dll", "binx/a.dll", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"config.ini", "config.ini", true},
      {"config.ini", "sub/config.ini", false},
      {"*", "", true},
      {"a*b*c*d", "axbxcxd", true},
      {"a*b*c*d", "axbxcx/d", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(Glob, ManyStarsDoNotBacktrackForever) {
  // The path has no b, so neither pattern can match. Trying every way to share 2000 letters among
  // the stars before giving up would practically never end.
  const std::string path(2000, 'a');
  EXPECT_FALSE(GlobMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", path));
  EXPECT_FALSE(GlobMatch("**a**a**a**a**a**a**a**b", path));
}

TEST(ManifestWriter, WritesHeaderSelfAndEntriesWithEscapedBackslashedPaths) {
  PublishedManifest m;
  m.timestamp = 0x675E1F2A;
  Md5Digest h{};
  // Only the first and last bytes are set, which fixes both the byte order and the leading zero of
  // "01".
  h[0] = 0xAB;
  h[15] = 0x01;
  // Its once flag is set, yet the self element is written without that attribute.
  m.self = PublishedEntry{"launcher", h, 10, false, true, 7, std::nullopt, std::nullopt};
  m.files.push_back({"data/a \"&'<>.txt", h, 20, true, false, 0, std::nullopt, std::nullopt});
  Sha256Digest sha{};
  // Again the two ends: "e3", 60 zeros and "55" make the 64 digits of a SHA-256.
  sha[0] = 0xE3;
  sha[31] = 0x55;
  // The length 123456789012 needs more than 32 bits.
  m.files.push_back({"b", h, 0, false, true, 123456789012, sha, std::nullopt});
  // An absent length leaves the attribute out, whereas the length 0 above is written as "0".
  m.files.push_back({"c", h, 5, false, false, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(WriteManifest(m),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<files>\n"
            "  <header timestamp=\"675e1f2a\"/>\n"
            "  <self path=\"launcher\" hash=\"ab000000000000000000000000000001\" size=\"10\" length=\"7\"/>\n"
            "  <critical path=\"data\\a &quot;&amp;&apos;&lt;&gt;.txt\" "
            "hash=\"ab000000000000000000000000000001\" size=\"20\" length=\"0\"/>\n"
            "  <file path=\"b\" hash=\"ab000000000000000000000000000001\" size=\"0\" length=\"123456789012\" "
            "once=\"\" sha256=\"e3" +
                std::string(60, '0') +
                "55\"/>\n"
                "  <file path=\"c\" hash=\"ab000000000000000000000000000001\" size=\"5\"/>\n"
                "</files>\n");
}

TEST(ManifestWriter, TimestampIsPlainHex) {
  // Zero still gives one digit, and nothing is padded to a fixed width.
  EXPECT_EQ(TimestampHex(0), "0");
  EXPECT_EQ(TimestampHex(0x7FEFFFFFFFFFFFFFull), "7fefffffffffffff");
}

}  // namespace
}  // namespace gatehouse
