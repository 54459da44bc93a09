#include "engine/base/manifest.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "core/error.h"
#include "core/text.h"
#include "engine/base/conversions.h"
#include "support/fake_ports.h"
#include "support/fixtures.h"

namespace gatehouse {
namespace {

constexpr char kHash[] = "0123456789abcdef0123456789abcdef";

class ManifestTest : public ::testing::Test {
 protected:
  Manifest Read(std::string_view text) { return ReadManifest(text, FDialogs); }
  // The TError message of reading text; fails the test when it reads without one.
  std::string Refusal(std::string_view text) {
    try {
      Read(text);
    } catch (const TError& e) {
      return e.what();
    }
    ADD_FAILURE() << "read without error: " << text;
    return {};
  }

  test::TEventLog FLog;
  test::TFakeDialogs FDialogs{FLog};
};

std::string Entry(std::string_view name, std::string_view path, std::string_view extra = "") {
  return "<" + std::string(name) + " path=\"" + std::string(path) + "\" hash=\"" + kHash + "\" size=\"7\"" +
         std::string(extra) + "/>";
}

TEST_F(ManifestTest, ReadsHeaderLauncherAndEntriesInDocumentOrder) {
  const Manifest m = Read(
      "<?xml version=\"1.0\"?>\n<anything x=\"y\"><info timestamp=\"5F3A\"/>"
      "<self path=\"launcher\" hash=\"ABCDEF0123456789ABCDEF0123456789\" size=\"4096\"/>" +
      Entry("critical", "game.exe", " length=\"12\"") +
      "<!-- a comment --><file path=\"data\\a.pak\" hash=\"" +
      "FEDCBA9876543210FEDCBA9876543210\" size=\"0x10\" once=\"\" sha256=\"" + std::string(64, 'e') + "\"/>" +
      Entry("self", "self.dat") + "</anything>");
  EXPECT_EQ(m.timestamp, 0x5f3a);
  ASSERT_TRUE(m.self);
  EXPECT_EQ(m.self->path, "launcher");
  EXPECT_EQ(m.self->hash, "abcdef0123456789abcdef0123456789");
  EXPECT_EQ(m.self->size, 4096);
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_TRUE(m.files[0].critical);
  EXPECT_FALSE(m.files[0].once);
  EXPECT_EQ(m.files[0].path, u"game.exe");
  EXPECT_EQ(m.files[0].hash, *DecodeHash(kHash));
  EXPECT_EQ(m.files[0].size, 7);
  EXPECT_FALSE(m.files[1].critical);
  EXPECT_TRUE(m.files[1].once);
  EXPECT_EQ(m.files[1].path, u"data\\a.pak");
  EXPECT_EQ(m.files[1].hash[0], 0xfe);
  EXPECT_EQ(m.files[1].size, 16);
  EXPECT_EQ(m.files[0].length, 12);
  EXPECT_EQ(m.files[1].length, -1);         // not stated
  EXPECT_EQ(m.files[2].path, u"self.dat");  // a later <self> is a plain entry
  EXPECT_FALSE(m.files[2].critical);
  EXPECT_TRUE(FDialogs.Boxes().empty());
}

TEST_F(ManifestTest, SelfIsTheLauncherOnlyAsSecondChild) {
  const Manifest m =
      Read("<f><h timestamp=\"1\"/>" + Entry("other", "a.dat") + Entry("self", "launcher") + "</f>");
  EXPECT_FALSE(m.self);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].path, u"a.dat");
  EXPECT_EQ(m.files[1].path, u"launcher");
  EXPECT_FALSE(m.files[1].critical);

  // Element names are case-sensitive.
  const Manifest upper =
      Read("<f><h timestamp=\"1\"/>" + Entry("SELF", "x") + Entry("Critical", "y") + "</f>");
  EXPECT_FALSE(upper.self);
  ASSERT_EQ(upper.files.size(), 2u);
  EXPECT_FALSE(upper.files[1].critical);
}

TEST_F(ManifestTest, HeaderAloneGivesNoLauncherAndNoEntries) {
  const Manifest m = Read("<f>\n  <h timestamp=\"00ff\"/>\n</f>");
  EXPECT_EQ(m.timestamp, 255);
  EXPECT_FALSE(m.self);
  EXPECT_TRUE(m.files.empty());
}

TEST_F(ManifestTest, OnceIsThePresenceOfTheAttribute) {
  const Manifest m = Read("<f><h timestamp=\"1\"/>" + Entry("e", "a", " once=\"0\"") +
                          Entry("e", "b", " once=\"\"") + Entry("e", "c") + "</f>");
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_TRUE(m.files[0].once);
  EXPECT_TRUE(m.files[1].once);
  EXPECT_FALSE(m.files[2].once);
}

TEST_F(ManifestTest, ChunksAreReadWhenBothAttributesAreWellFormedAndIgnoredOtherwise) {
  const std::string digest(64, 'a');
  struct Case {
    std::string attributes;
    std::int64_t size;  // 0: no chunks
  } cases[] = {{" chunks=\"" + digest + "\" chunks_size=\"72\"", 72},
               {" chunks=\"" + digest + "\"", 0},
               {" chunks_size=\"72\"", 0},
               {" chunks=\"" + digest.substr(1) + "\" chunks_size=\"72\"", 0},
               {" chunks=\"" + digest + "\" chunks_size=\"0\"", 0},
               {" chunks=\"" + digest + "\" chunks_size=\"-4\"", 0},
               {" chunks=\"" + digest + "\" chunks_size=\"72x\"", 0}};
  for (const auto& c : cases) {
    const Manifest m = Read("<f><h timestamp=\"1\"/>" + Entry("e", "a", c.attributes) + "</f>");
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].chunks.has_value(), c.size != 0) << c.attributes;
    if (m.files[0].chunks) {
      EXPECT_EQ(m.files[0].chunks->size, c.size);
      EXPECT_EQ(m.files[0].chunks->digest[0], 0xaa);
    }
  }
}

TEST_F(ManifestTest, SizeReadsAsPugixmlReadsIt) {
  struct Case {
    std::string attribute;  // empty: attribute absent
    std::int64_t size;
  } cases[] = {{"", 0},
               {" size=\"abc\"", 0},
               {" size=\"12abc\"", 12},
               {" size=\"0x1F\"", 31},
               {" size=\"9223372036854775807\"", INT64_MAX},
               {" size=\"+5\"", 5}};
  for (const auto& c : cases) {
    const Manifest m = Read(std::string("<f><h timestamp=\"1\"/><e path=\"a\" hash=\"") + kHash + "\"" +
                            c.attribute + "/></f>");
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].size, c.size) << c.attribute;
  }
}

TEST_F(ManifestTest, NonAsciiPathsArriveAsTheSameCharacters) {
  const Manifest m = Read("<f><h timestamp=\"1\"/>" +
                          Entry("e", "d\xC3\xA1ta\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x8E\xAE.png") +
                          Entry("e", "caf&#233;.txt") + "</f>");
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].path, u"dáta\\日本\\🎮.png");
  EXPECT_EQ(m.files[1].path, u"café.txt");
}

TEST_F(ManifestTest, TimestampErrorsNameTheTextRead) {
  struct Case {
    std::string document;
    std::string message;
  } cases[] = {
      {"<f><h/></f>", "'0x' is not a valid integer value"},
      {"<f><h timestamp=\"12z\"/></f>", "'0x12z' is not a valid integer value"},
      {"<f><h timestamp=\"0x12\"/></f>", "'0x0x12' is not a valid integer value"},
      {"<f/>", "'0x' is not a valid integer value"},
      {"<f><h stamp=\"1\"/><e timestamp=\"1\"/></f>",
       "'0x' is not a valid integer value"},  // only the first child
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.document), c.message) << c.document;
}

TEST_F(ManifestTest, DocumentThatDoesNotParseIsRefusedWithTheParsersText) {
  // A manifest cut short by the server or the network names fewer entries than were published:
  // acting on what was parsed would record a partial install as complete.
  const std::string head = "<f><h timestamp=\"2A\"/>" + Entry("e", "a.dat");
  for (const std::string& body : {head, head + "<e path=\"b", std::string(), std::string("404 Not Found")}) {
    pugi::xml_document reference;
    const std::string description = reference.load_string(body.c_str()).description();
    EXPECT_EQ(Refusal(body), description) << body;
    EXPECT_FALSE(description.empty());
  }
  EXPECT_TRUE(FDialogs.Boxes().empty());
}

TEST_F(ManifestTest, ParsingStopsAtTheFirstZeroByte) {
  const std::string text =
      "<f><h timestamp=\"1\"/>" + Entry("e", "a.dat") + "</f>" + std::string(1, '\0') + "garbage";
  const Manifest m = Read(text);
  EXPECT_EQ(m.files.size(), 1u);
  EXPECT_TRUE(FDialogs.Boxes().empty());
}

TEST_F(ManifestTest, LongPathIsCutWithAWarning) {
  const std::string longName(FromUtf8Limit + 10, 'a');
  const Manifest m = Read("<f><h timestamp=\"1\"/>" + Entry("e", longName) + "</f>");
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].path.size(), FromUtf8Limit);
  ASSERT_EQ(FDialogs.Boxes().size(), 1u);
  EXPECT_EQ(FDialogs.Boxes()[0].caption, "Warning");
}

// Attacks and broken entries kept as files: each must be refused with a message naming it.
TEST_F(ManifestTest, RefusesInvalidManifests) {
  struct Case {
    const char* fixture;
    std::string message;
  } cases[] = {
      {"dotdot_backslash.xml", R"(Invalid manifest entry "..\evil.dll": unsafe path)"},
      {"dotdot_inner.xml", R"(Invalid manifest entry "data\..\..\evil.dll": unsafe path)"},
      {"dotdot_slash.xml", R"(Invalid manifest entry "data/../../evil.dll": unsafe path)"},
      {"absolute_root.xml", R"(Invalid manifest entry "\Windows\evil.dll": unsafe path)"},
      {"absolute_posix.xml", R"(Invalid manifest entry "/etc/evil": unsafe path)"},
      {"drive_letter.xml", R"(Invalid manifest entry "C:\Windows\evil.dll": unsafe path)"},
      {"control_char.xml", R"(Invalid manifest entry "bin\evil\x01.dll": unsafe path)"},
      {"empty_component.xml", R"(Invalid manifest entry "bin\\evil.dll": unsafe path)"},
      {"self_dotdot.xml", R"(Invalid manifest entry "..\launcher": unsafe path)"},
      {"short_hash.xml",
       R"(Invalid manifest entry "game.exe": hash "0123456789abcdef" is not 32 hexadecimal digits)"},
      {"long_hash.xml",
       R"(Invalid manifest entry "game.exe": hash "0123456789abcdef0123456789abcdef00" is not 32 hexadecimal digits)"},
      {"nonhex_hash.xml",
       R"(Invalid manifest entry "game.exe": hash "0123456789abcdef0123456789abcdeg" is not 32 hexadecimal digits)"},
      {"missing_hash.xml", R"(Invalid manifest entry "game.exe": hash "" is not 32 hexadecimal digits)"},
      {"negative_size.xml", R"(Invalid manifest entry "game.exe": negative size -1)"},
      {"text_node.xml", R"(Invalid manifest: text "junk" between entries)"},
      {"cdata_node.xml", R"(Invalid manifest: text "x" between entries)"},
      {"sizes_overflow.xml", R"(Invalid manifest entry "b.pak": the sizes add up past a 64-bit total)"},
      {"negative_length.xml", R"(Invalid manifest entry "a.pak": length "-5" is not a byte count)"},
      {"nonnumeric_length.xml", R"(Invalid manifest entry "a.pak": length "1e9" is not a byte count)"},
  };
  for (const auto& c : cases) {
    const std::string text = test::ReadAll(test::SourceDir() / "tests/manifest/fixtures" / c.fixture);
    ASSERT_FALSE(text.empty()) << c.fixture;
    EXPECT_EQ(Refusal(text), c.message) << c.fixture;
  }
}

TEST_F(ManifestTest, RefusesABodyOverTheSizeLimit) {
  std::string text = "<f><h timestamp=\"1\"/>";
  text.resize(ManifestSizeLimit + 1, ' ');
  EXPECT_EQ(Refusal(text), "Invalid manifest: larger than 67108864 bytes");
}

}  // namespace
}  // namespace gatehouse
