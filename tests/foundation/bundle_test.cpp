/*
 * Checks the image that joins a program with its resources: the program comes first, then the
 * resource data, a directory and a footer. Images are built and parsed back, also from files on
 * disk, and resources are looked up and replaced in the parsed list. The damage test works on raw
 * bytes with its own writer and checksum, so an error shared by the builder and the parser would
 * not cancel out.
 */
#include "core/bundle.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/base/resources.h"
#include "support/fixtures.h"

namespace gatehouse {
namespace {

using test::TSandbox;

// Covers both kinds of key, by id and by name, together with binary and empty data. The length 3
// is given because the first byte is zero and would otherwise end the string.
std::vector<TResource> SampleResources() {
  return {
      {TResourceType::RawData, 64832, {}, std::string("\x00\x01\xff", 3)},
      {TResourceType::String, 4, {}, "Downloading "},
      {TResourceType::RawData, 0, "DEJAVUSANS", "font bytes"},
      {TResourceType::Layout, 0, "TMAINFORM", ""},
  };
}

void ExpectSame(const std::vector<TResource>& a, const std::vector<TResource>& b) {
  // Stops this helper when the sizes differ, so the loop cannot read past the end of the shorter
  // list.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].type, b[i].type) << i;
    EXPECT_EQ(a[i].id, b[i].id) << i;
    EXPECT_EQ(a[i].name, b[i].name) << i;
    EXPECT_EQ(a[i].data, b[i].data) << i;
  }
}

TEST(Bundle, RoundTripKeepsProgramAndResources) {
  // The literal is split because E and F are hex digits and would be read as part of the escape.
  // The 18 counts the zero byte in the middle, which a plain literal would stop at.
  const std::string program(
      "\x7f"
      "ELF program\0bytes",
      18);
  const auto image = BuildImage(program, SampleResources());
  const auto parsed = ParseBundle(image);
  EXPECT_TRUE(parsed.hasBundle);
  EXPECT_EQ(parsed.program, program);
  ExpectSame(parsed.resources, SampleResources());
  // Building from a parsed image again changes nothing.
  EXPECT_EQ(BuildImage(parsed.program, parsed.resources), image);
}

TEST(Bundle, FindMatchesTypeAndKeyNamesIgnoringCase) {
  const auto res = SampleResources();
  // The result is compared by address: it points into the list that was passed in and holds no
  // copy.
  EXPECT_EQ(FindResource(res, TResourceType::RawData, "DejaVuSans"), &res[2]);
  EXPECT_EQ(FindResource(res, TResourceType::Layout, "tmainform"), &res[3]);
  EXPECT_EQ(FindResource(res, TResourceType::String, "DejaVuSans"), nullptr);
  // The first resource has no name, yet an empty name does not find it.
  EXPECT_EQ(FindResource(res, TResourceType::RawData, ""), nullptr);
  EXPECT_EQ(FindResource(res, TResourceType::RawData, 64832u), &res[0]);
  EXPECT_EQ(FindResource(res, TResourceType::String, 64832u), nullptr);
  EXPECT_EQ(FindResource(res, TResourceType::RawData, 0u), nullptr);  // named ones have no id
}

TEST(Bundle, PutReplacesSameKeyInPlaceAndAppendsNewOnes) {
  // Type and key together decide. The font and the block find their match and keep their places,
  // while the text has a known id under another type and is added, so four become five.
  auto res = SampleResources();
  PutResource(res, {TResourceType::RawData, 0, "dejavusans", "new font"});
  PutResource(res, {TResourceType::RawData, 64832, {}, "new block"});
  PutResource(res, {TResourceType::String, 64832, {}, "a text"});
  ASSERT_EQ(res.size(), 5u);
  EXPECT_EQ(res[0].data, "new block");
  EXPECT_EQ(res[2].data, "new font");
  EXPECT_EQ(res[4].data, "a text");
}

TEST(Bundle, ImageWithoutBundleIsAllProgram) {
  // Nothing at all, less than a footer, and plenty of bytes without a footer: each is a valid
  // program and not an error.
  for (const std::string& image : {std::string(), std::string("short"), std::string(4096, 'x')}) {
    const auto parsed = ParseBundle(image);
    EXPECT_FALSE(parsed.hasBundle);
    EXPECT_EQ(parsed.program, image);
    EXPECT_TRUE(parsed.resources.empty());
  }
}

// Test oracle for the layout: footer = magic, u64 size of data+directory, u64 directory length,
// u64 FNV-1a of data+directory.
template <typename T>
void PutLe(std::string& s, std::size_t at, T v) {
  // Writes the lowest byte first, as many bytes as T has. The calls name T for that reason: 500 as
  // a 16-bit value becomes f4 01 and leaves the bytes after it alone.
  for (std::size_t i = 0; i < sizeof(T); ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint64_t Fnv(std::string_view b) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended into the upper
  // half of the hash.
  for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}
// Recomputes the checksum after a change inside the bundle, so the damage reaches the directory checks.
void Reseal(std::string& image, std::size_t programSize) {
  const auto footer = image.size() - BundleFooterSize;
  // The checksum comes after three 8-byte values, hence 24. It covers everything between the
  // program and the footer.
  PutLe<std::uint64_t>(image, footer + 24,
                       Fnv(std::string_view(image).substr(programSize, footer - programSize)));
}

struct DamageCase {
  const char* name;
  std::function<void(std::string& image, std::size_t programSize)> damage;
  const char* message;
};

TEST(Bundle, DamagedBundlesAreClearErrors) {
  const std::string program = "PROGRAM";
  const auto good = BuildImage(
      program, {{TResourceType::RawData, 7, {}, "payload"}, {TResourceType::RawData, 0, "NAME", "xy"}});
  const auto footer = good.size() - BundleFooterSize;
  // With 7 bytes of program the data ends at 16, the first entry starts at 20 and the second at
  // 44. Within an entry the name length is at 2, the data offset at 8 and the data length at 16.
  const auto dataEnd = program.size() + 9;                // "payload" + "xy"
  const auto entry0 = dataEnd + 4, entry1 = entry0 + 24;  // after the count
  const std::vector<DamageCase> cases = {
      {"front cut off", [](std::string& s, std::size_t) { s.erase(0, 10); }, "past the start"},
      {"size past start",
       [&](std::string& s, std::size_t) { PutLe<std::uint64_t>(s, footer + 8, 1ull << 40); },
       "past the start"},
      {"directory longer than bundle",
       [&](std::string& s, std::size_t) { PutLe<std::uint64_t>(s, footer + 16, 1000); }, "directory"},
      {"flipped data byte", [](std::string& s, std::size_t p) { s[p + 2] ^= 0x20; }, "checksum"},
      {"flipped checksum", [&](std::string& s, std::size_t) { s[footer + 30] ^= 1; }, "checksum"},
      {"huge count",
       [&](std::string& s, std::size_t p) {
         PutLe<std::uint32_t>(s, dataEnd, 0xffffffffu);
         Reseal(s, p);
       },
       "truncated"},
      {"offset past data",
       [&](std::string& s, std::size_t p) {
         // Offset 8 and the unchanged length 7 end at 15, but there are only 9 bytes of data.
         PutLe<std::uint64_t>(s, entry0 + 8, 8);
         Reseal(s, p);
       },
       "outside"},
      {"length wraps around",
       [&](std::string& s, std::size_t p) {
         PutLe<std::uint64_t>(s, entry0 + 8, 1);
         // 1 plus the largest 64-bit number wraps to 0, so a check that simply adds the two would
         // find the end in range.
         PutLe<std::uint64_t>(s, entry0 + 16, ~0ull);
         Reseal(s, p);
       },
       "outside"},
      {"name past directory",
       [&](std::string& s, std::size_t p) {
         PutLe<std::uint16_t>(s, entry1 + 2, 500);
         Reseal(s, p);
       },
       "truncated"},
      // Many entries over the same bytes would cost a copy each: far more memory than the file.
      {"same bytes twice",
       [&](std::string& s, std::size_t p) {
         PutLe<std::uint64_t>(s, entry1 + 8, 0);
         // Gives the second entry the 7 bytes of "payload" that the first one already has.
         PutLe<std::uint64_t>(s, entry1 + 16, 7);
         Reseal(s, p);
       },
       "overlaps"},
      {"partly overlapping",
       [&](std::string& s, std::size_t p) {
         // One byte more makes the first entry end at 8, while the second begins at 7.
         PutLe<std::uint64_t>(s, entry0 + 16, 8);
         Reseal(s, p);
       },
       "overlaps"},
      {"bytes after directory",
       [&](std::string& s, std::size_t p) {
         // With a count of 1 the second entry is left over as unread bytes.
         PutLe<std::uint32_t>(s, dataEnd, 1);
         Reseal(s, p);
       },
       "after the directory"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so no damage adds to that of the case before.
    auto image = good;
    c.damage(image, program.size());
    try {
      ParseBundle(image);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TBundleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(Bundle, ReadBundleOfReadsTheFileTail) {
  TSandbox box;
  const auto resources = SampleResources();
  test::WriteAll(box / "launcher", BuildImage(std::string(100000, 'p'), resources));
  const auto bundle = ReadBundleOf(box / "launcher");
  EXPECT_TRUE(bundle.hasBundle);
  // The program is left empty although the file has 100000 bytes of it; only the bundle is handed
  // back.
  EXPECT_TRUE(bundle.program.empty());
  ExpectSame(bundle.resources, resources);

  test::WriteAll(box / "plain", "just a program");
  EXPECT_FALSE(ReadBundleOf(box / "plain").hasBundle);

  auto damaged = BuildImage("prog", resources);
  // "prog" takes bytes 0 to 3, so byte 6 lies in the data of the first resource and the checksum
  // no longer fits.
  damaged[6] ^= 1;
  test::WriteAll(box / "damaged", damaged);
  try {
    ReadBundleOf(box / "damaged");
    ADD_FAILURE() << "no error";
  } catch (const TBundleError& e) {
    EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();  // names the file
  }
  EXPECT_THROW(ReadBundleOf(box / "missing"), TError);
}

TEST(Bundle, LauncherCopyRefusesToOverwriteItsInput) {
  TSandbox box;
  const auto image = BuildImage("prog", SampleResources());
  test::WriteAll(box / "launcher", image);
  // The extra "." spells the same file differently, so comparing the two paths as text would not
  // be enough to notice it.
  EXPECT_THROW(WriteLauncherCopy(box / "launcher", box / "." / "launcher", {}), TError);
  EXPECT_EQ(test::ReadAll(box / "launcher"), image);
}

}  // namespace
}  // namespace gatehouse
