// The image pack: building, descrambling, the digest check, the backwards index and decoding.

#include <gtest/gtest.h>

#include <cstring>

#include "core/png_pack_format.h"
#include "gui/png_pack.h"
#include "pack/pack_fixtures.h"

namespace gatehouse {
namespace {

using test::Pattern;
using test::PngBytes;
using test::SamePixels;

// Makes image packs in memory and reads them back, with OpenPack for the bare content and index
// and with TPngPack for images decoded by id. Well-formed packs come from BuildPack; duplicate ids
// and broken indexes are put together by hand from Record and sealed with ScramblePack. A pack is
// the images back to back, then their records, then a 20-byte digest that also serves as the
// scrambling key.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// Twelve little-endian bytes: the id, a word that reading ignores, and the offset. Id -1 becomes
// four ff bytes.
std::string Record(std::int32_t id, std::int32_t offset) {
  return Le32(static_cast<std::uint32_t>(id)) + Le32(0xdeadbeef) + Le32(static_cast<std::uint32_t>(offset));
}

TEST(PackFormat, RoundTripKeepsEveryImageUnderItsId) {
  const QImage background = Pattern(30, 20, 1);
  const QImage start = Pattern(9, 4, 2, false);
  const QImage check = Pattern(5, 7, 3);
  // Bytes after IEND are not part of the datastream and do not go into the pack.
  const std::string resource =
      BuildPack({{-1, PngBytes(background) + "trailing"}, {50, PngBytes(start)}, {150, PngBytes(check)}});

  const TPackContents pack = OpenPack(resource);
  ASSERT_EQ(pack.index.size(), 3u);
  // Read backwards: the last record first, the image at offset 0 last.
  EXPECT_EQ(pack.index[0].Id, 150);
  EXPECT_EQ(pack.index[1].Id, 50);
  EXPECT_EQ(pack.index[2].Id, -1);
  EXPECT_EQ(pack.index[2].Offset, 0);
  // Offsets count the image as cut after IEND, so the 8 bytes of "trailing" must not shift the
  // second image.
  EXPECT_EQ(pack.index[1].Offset, static_cast<std::int32_t>(PngBytes(background).size()));
  // The content still carries its index, one record per image, but no longer the digest.
  EXPECT_EQ(pack.content.size(), PngBytes(background).size() + PngBytes(start).size() +
                                     PngBytes(check).size() + 3 * PackEntrySize);

  TPngPack reader;
  reader.Assign(resource);
  QImage image;
  reader.GetImage(-1, image);
  EXPECT_TRUE(SamePixels(image, background));
  reader.GetImage(50, image);
  EXPECT_TRUE(SamePixels(image, start));
  reader.GetImage(150, image);
  EXPECT_TRUE(SamePixels(image, check));
}

TEST(PackFormat, SingleImagePackIsTheImageAndOneRecord) {
  const std::string png = PngBytes(Pattern(3, 3, 4));
  const TPackContents pack = OpenPack(BuildPack({{7, png}}));
  EXPECT_EQ(pack.content, png + pack.content.substr(png.size()));
  EXPECT_EQ(pack.content.size(), png.size() + PackEntrySize);
  ASSERT_EQ(pack.index.size(), 1u);
  EXPECT_EQ(pack.index[0].Id, 7);
  EXPECT_EQ(pack.index[0].Offset, 0);
}

TEST(PackFormat, LaterRecordWinsForADuplicateId) {
  // The index walks from the end of the content, so the record nearer the end is found first.
  const std::string first = PngBytes(Pattern(4, 4, 5));
  const std::string second = PngBytes(Pattern(6, 2, 6));
  // The record with offset 0 has to stand first in the index: the backwards walk ends there, and
  // records before it would be taken for image bytes.
  const std::string content = first + second + Record(9, 0) + Record(-1, 0x7fffffff) +
                              Record(9, static_cast<std::int32_t>(first.size()));
  TPngPack reader;
  reader.Assign(ScramblePack(content));
  // A bad offset does not fail the load; it only shows once that id is asked for.
  ASSERT_EQ(reader.Entries().size(), 3u);
  QImage image;
  reader.GetImage(9, image);
  EXPECT_TRUE(SamePixels(image, Pattern(6, 2, 6)));
  // An offset past the content is a decoding failure, never a read outside it.
  EXPECT_THROW(reader.GetImage(-1, image), TError);

  // Building refuses the duplicate that reading accepts, which is why the content above is put
  // together by hand.
  EXPECT_THROW(BuildPack({{9, first}, {9, second}}), TPackError);
}

TEST(PackFormat, UnknownIdFailsAndLeavesTheTargetAlone) {
  const QImage kept = Pattern(2, 2, 7);
  QImage target = kept;
  TPngPack empty;  // before any load the index is empty
  try {
    empty.GetImage(-1, target);
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "No such image!");
  }
  TPngPack loaded;
  loaded.Assign(BuildPack({{1, PngBytes(Pattern(2, 2, 8))}, {-2, PngBytes(Pattern(2, 2, 9))}}));
  // The ids lie beside and far from the stored 1 and -2, so neither a nearest match nor a default
  // image can pass.
  for (const std::int32_t id : {-1, 0, 2, 0x7fffffff})
    EXPECT_THROW(loaded.GetImage(id, target), TError) << id;
  EXPECT_TRUE(SamePixels(target, kept));
  loaded.GetImage(-2, target);
  EXPECT_TRUE(SamePixels(target, Pattern(2, 2, 9)));
}

TEST(PackFormat, KeyRestartsEveryTwentyBytes) {
  // 45 bytes make two full turns of the 20-byte key and 5 bytes of a third; the digest then starts
  // at byte 45.
  const std::string zeros(45, '\0');
  const std::string resource = ScramblePack(zeros);
  ASSERT_EQ(resource.size(), 65u);
  // Content bytes 0, 20 and 40 all meet D[0]; with a zero content they show it.
  EXPECT_EQ(resource[0], resource[45]);
  EXPECT_EQ(resource[20], resource[45]);
  EXPECT_EQ(resource[40], resource[45]);
  EXPECT_EQ(resource.substr(0, 20), resource.substr(45));
}

TEST(PackFormat, AnyFlippedByteIsADamagedPack) {
  const std::string resource =
      BuildPack({{-1, PngBytes(Pattern(2, 1, 9))}, {3, PngBytes(Pattern(1, 1, 10))}});
  // A flip in the last 20 bytes changes the key as well as the expected digest, so the content
  // descrambles differently too.
  for (std::size_t i = 0; i < resource.size(); ++i) {
    std::string damaged = resource;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_THROW(OpenPack(damaged), TPackError) << "byte " << i;
  }
}

TEST(PackFormat, MalformedPacksAreDamagedNotReadOutOfBounds) {
  const std::string png = PngBytes(Pattern(2, 2, 11));
  // Lengths just short of valid: 19 bytes cannot hold a digest, 11 cannot hold a record, and
  // "abcde" plus one record leaves 5 bytes when the walk needs 12 more.
  const struct {
    const char* what;
    std::string resource;
  } cases[] = {
      {"empty", ""},
      {"shorter than the digest", std::string(19, 'x')},
      {"digest only, no index", ScramblePack("")},
      {"content shorter than a record", ScramblePack("12345678901")},
      {"index never reaches offset 0", ScramblePack(png + Record(1, 4) + Record(2, 8))},
      {"content not a multiple of records", ScramblePack("abcde" + Record(1, 3))},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(OpenPack(c.resource), TPackError) << c.what;
    TPngPack pack;
    EXPECT_THROW(pack.Assign(c.resource), TPackError) << c.what;
    // A failed Assign must leave no entries from a partly walked index.
    EXPECT_TRUE(pack.Entries().empty()) << c.what;
  }
}

TEST(PackFormat, BuildRefusesWhatIsNoPng) {
  const std::string png = PngBytes(Pattern(2, 2, 12));
  EXPECT_THROW(BuildPack({}), TPackError);
  EXPECT_THROW(BuildPack({{1, "GIF89a not a png"}}), TPackError);
  // IEND takes 12 bytes: length, type and CRC, 4 each. Without the last 5, its type is already cut
  // short.
  EXPECT_THROW(BuildPack({{1, png.substr(0, png.size() - 5)}}), TPackError);  // cut inside IEND
  EXPECT_NO_THROW(BuildPack({{1, png}}));
}

TEST(PackFormat, PngHeaderGivesTheDimensions) {
  const auto header = ReadPngHeader(PngBytes(Pattern(17, 3, 13)));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 17u);
  EXPECT_EQ(header->height, 3u);
  EXPECT_EQ(header->bitDepth, 8);
  EXPECT_EQ(header->colourType, 6);  // truecolour with alpha
  // Four of the eight signature bytes: too short a text gives no header.
  EXPECT_FALSE(ReadPngHeader("\x89PNG"));
}

}  // namespace
}  // namespace gatehouse
