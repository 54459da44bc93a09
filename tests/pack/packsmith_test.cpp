// packsmith, run as a program: build, list, extract and put, their errors, and the default skin
// inside the built launcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/bundle.h"
#include "core/png_pack_format.h"
#include "pack/pack_fixtures.h"

namespace gatehouse {
namespace {

using namespace test;

// Runs the packsmith program as a child process and judges it by its exit status, its output and
// the files it leaves. Each test gets its own sandbox with three PNG files of different sizes,
// from which the packs are built. Packs that the build command would refuse are assembled from raw
// bytes and sealed with ScramblePack. For the put command a copy of the pack probe plays the
// launcher, so the result can be started and asked for an image.
class Packsmith : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(FBox / "bg.png", PngBytes(Pattern(40, 30, 1)));
    WriteAll(FBox / "start.png", PngBytes(Pattern(19, 8, 2, false)));
    WriteAll(FBox / "check.png", PngBytes(Pattern(5, 3, 3)));
  }

  // Puts the program's own path in front, so callers pass only what a user would type after the
  // name.
  TRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), (BinDir() / "packsmith").string());
    return RunCaptured(args, FBox / "log");
  }

  // Command lines need strings; the checks on files use FBox / name directly.
  std::string Path(const std::string& name) const { return (FBox / name).string(); }

  // A launcher stand-in with a bundle: the pack probe, carrying one unrelated resource.
  fs::path ProbeLauncher() {
    TResource other;
    other.type = TResourceType::String;
    other.id = 7;
    other.data = "kept";
    const fs::path exe = FBox / "probe";
    WriteProbe(exe, {other});
    return exe;
  }

  TSandbox FBox;
};

TEST_F(Packsmith, BuildListExtractRoundTrip) {
  // The value "-1=..." starts with a dash and must still be taken as the value of --image, not as
  // another option.
  ASSERT_EQ(Run({"build", Path("skin.pack"), "--image", "-1=" + Path("bg.png"), "--image",
                 "50=" + Path("start.png"), "--image", "150=" + Path("check.png")})
                .status,
            0);
  const TPackContents pack = OpenPack(ReadAll(FBox / "skin.pack"));
  ASSERT_EQ(pack.index.size(), 3u);

  const TRun list = Run({"list", Path("skin.pack")});
  EXPECT_EQ(list.status, 0);
  // One row per image in stored order: id, offset, bytes, dimensions.
  std::istringstream rows(list.output);
  std::string header;
  std::getline(rows, header);
  // Leading spaces are dropped because the id column is padded on the left; the spacing between
  // the titles is compared exactly.
  EXPECT_EQ(header.substr(header.find_first_not_of(' ')), "id     offset      bytes size");
  // Sizes are read from the files, as the byte count of a PNG depends on its encoder.
  const std::size_t bg = ReadAll(FBox / "bg.png").size();
  const std::size_t start = ReadAll(FBox / "start.png").size();
  const std::size_t check = ReadAll(FBox / "check.png").size();
  // Each offset is the sum of the sizes before it: 0, then bg, then bg + start. The index itself
  // is read backwards, so this order also shows that the listing turns it round.
  const struct {
    std::int32_t id;
    std::size_t offset, bytes;
    std::string size;
  } expected[] = {{-1, 0, bg, "40x30"}, {50, bg, start, "19x8"}, {150, bg + start, check, "5x3"}};
  for (const auto& e : expected) {
    std::int32_t id = 0;
    std::size_t offset = 0, bytes = 0;
    std::string size;
    // Extraction with >> skips any run of blanks, so the rows may change their column widths
    // freely.
    rows >> id >> offset >> bytes >> size;
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(offset, e.offset) << e.id;
    EXPECT_EQ(bytes, e.bytes) << e.id;
    EXPECT_EQ(size, e.size) << e.id;
  }

  ASSERT_EQ(Run({"extract", Path("skin.pack"), Path("out")}).status, 0);
  // Files are named after the id, sign included, and hold the very bytes that went in.
  EXPECT_EQ(ReadAll(FBox / "out" / "-1.png"), ReadAll(FBox / "bg.png"));
  EXPECT_EQ(ReadAll(FBox / "out" / "50.png"), ReadAll(FBox / "start.png"));
  EXPECT_EQ(ReadAll(FBox / "out" / "150.png"), ReadAll(FBox / "check.png"));
}

TEST_F(Packsmith, BadInputIsAClearErrorAndWritesNothing) {
  WriteAll(FBox / "note.png", "GIF89a, whatever the name says");
  WriteAll(FBox / "damaged.pack", BuildPack({{1, ReadAll(FBox / "bg.png")}}));
  {
    std::string bytes = ReadAll(FBox / "damaged.pack");
    // One flipped bit in the middle is enough to break the digest; the pack was valid when first
    // written.
    bytes[bytes.size() / 2] ^= 0x10;
    WriteAll(FBox / "damaged.pack", bytes);
  }
  // Status 1 means the work failed on its input, 2 that the command line was wrong. 4294967295
  // does not fit a signed 32-bit id and must be refused, not wrapped round to -1. Where put gets
  // both a PNG as launcher and a damaged pack, it is the pack that is reported.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"build", Path("new.pack"), "--image", "1=" + Path("note.png")}, 1, "is not a PNG file"},
      {{"build", Path("new.pack"), "--image", "1=" + Path("bg.png"), "--image", "1=" + Path("start.png")},
       1,
       "duplicate image id 1"},
      {{"build", Path("new.pack"), "--image", "1=" + Path("missing.png")}, 1, "cannot open"},
      {{"build", Path("new.pack"), "--image", "x=" + Path("bg.png")}, 2, "is not ID=FILE.png"},
      {{"build", Path("new.pack"), "--image", "4294967295=" + Path("bg.png")}, 2, "is not ID=FILE.png"},
      {{"build", Path("new.pack")}, 2, "at least one --image"},
      {{"list", Path("damaged.pack")}, 1, "damaged image pack"},
      {{"extract", Path("damaged.pack"), Path("new")}, 1, "damaged image pack"},
      {{"put", "--in", ProbeLauncher().string(), "--out", Path("new"), Path("damaged.pack")},
       1,
       "damaged image pack"},
      {{"put", "--in", Path("bg.png"), "--out", Path("new"), Path("damaged.pack")}, 1, "damaged image pack"},
      {{"put", "--in", ProbeLauncher().string(), "--out", Path("new"), "--icon", Path("note.png")},
       1,
       "is not a PNG file"},
      {{"put", "--in", ProbeLauncher().string(), "--out", Path("new")}, 2, "PACK, --icon ICON.png or both"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.message;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // The cases share one sandbox, so an output left by one would fail those after it as well.
    EXPECT_FALSE(fs::exists(FBox / "new.pack") || fs::exists(FBox / "new")) << c.message;
  }
}

// Lays out one index record: the id in bytes 0 to 3 and the offset in bytes 8 to 11, low byte
// first. Bytes 4 to 7 stay zero, since reading ignores them. Only the low 32 bits of the offset
// are kept.
std::string Record(std::int32_t id, std::size_t offset) {
  std::string r(PackEntrySize, '\0');
  for (int i = 0; i < 4; ++i) {
    r[i] = static_cast<char>(static_cast<std::uint32_t>(id) >> (8 * i));
    r[8 + i] = static_cast<char>(offset >> (8 * i));
  }
  return r;
}

// The format lets records share an image, and the launcher loads such a pack; listing and
// extracting it read and write each image once, however many ids point at it.
TEST_F(Packsmith, AnImageSharedByManyIdsIsReadAndWrittenOnce) {
  const std::string bg = ReadAll(FBox / "bg.png"), start = ReadAll(FBox / "start.png");
  constexpr int Shared = 2000;
  // The record with offset 0 goes first, because the index is walked from the end and stops there.
  // Put any later, it would hide the records before it.
  std::string content = bg + start + Record(-1, 0);
  for (int id = 1; id <= Shared; ++id) content += Record(id, bg.size());
  WriteAll(FBox / "shared.pack", ScramblePack(content));
  // 2001 records, but only two different offsets, hence two lengths.
  EXPECT_EQ(PackImageLengths(OpenPack(ScramblePack(content))).size(), 2u);

  const TRun list = Run({"list", Path("shared.pack")});
  ASSERT_EQ(list.status, 0) << list.output.substr(0, 500);
  // The header, the row for id -1 and one row for each of the 2000 shared ids: 2002 lines.
  EXPECT_EQ(std::count(list.output.begin(), list.output.end(), '\n'), 1 + 1 + Shared);

  const TRun extract = Run({"extract", Path("shared.pack"), Path("out")});
  ASSERT_EQ(extract.status, 0) << extract.output.substr(0, 500);
  std::uintmax_t written = 0;
  for (const auto& file : fs::directory_iterator(FBox / "out")) written += file.file_size();
  // The sum over the folder would grow with every further copy of the shared image, so it proves
  // that ids 2 to 2000 got no file.
  EXPECT_EQ(written, bg.size() + start.size());
  EXPECT_EQ(ReadAll(FBox / "out" / "1.png"), start);
  // The lowest id sharing the image owns the file; the others are only reported as the same.
  EXPECT_NE(extract.output.find(Path("out/2000.png") + ": same image as " + Path("out/1.png")),
            std::string::npos);
}

// An image inside another's bytes (here in a chunk of its own) is damage: a chain of them would
// cost a walk and a copy each of nearly the whole pack.
TEST_F(Packsmith, AnImageRunningIntoTheNextIsDamaged) {
  const std::string bg = ReadAll(FBox / "bg.png"), start = ReadAll(FBox / "start.png");
  // IHDR takes 25 bytes: length 4, type 4, data 13 and CRC 4. The new chunk can therefore start at
  // byte 33.
  constexpr std::size_t AfterHeader = 8 + 25;  // signature and IHDR
  std::string chunk(4, '\0');
  // PNG lengths are stored high byte first, the reverse of the pack's records.
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(start.size() >> (8 * (3 - i)));
  // A lower-case first letter marks the chunk as ancillary, so a reader may skip it. The four zero
  // bytes fill the place of its CRC.
  chunk += "zzZz" + start + std::string(4, '\0');
  const std::string outer = bg.substr(0, AfterHeader) + chunk + bg.substr(AfterHeader);
  // Makes sure the walk steps over the inner image and ends at the outer IEND; had it stopped at
  // the inner one, the two images would not be nested as the test needs.
  ASSERT_EQ(PngStreamLength(outer), outer.size());
  // The second record points 8 bytes into the chunk, past its length and type: 33 + 8 = 41, where
  // the signature of the inner image starts.
  WriteAll(FBox / "nested.pack", ScramblePack(outer + Record(-1, 0) + Record(1, AfterHeader + 8)));

  const TRun list = Run({"list", Path("nested.pack")});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.output.find("damaged image pack"), std::string::npos) << list.output;
  const TRun extract = Run({"extract", Path("nested.pack"), Path("out")});
  EXPECT_EQ(extract.status, 1);
  // Not even the folder is made, so the overlap has to be found before anything is written.
  EXPECT_FALSE(fs::exists(FBox / "out"));
}

TEST_F(Packsmith, PutInstallsThePackInALauncherCopy) {
  ASSERT_EQ(Run({"build", Path("skin.pack"), "--image", "-1=" + Path("bg.png")}).status, 0);
  const fs::path in = ProbeLauncher();
  // Kept to show that put works on a copy and leaves the launcher given with --in as it was.
  const std::string before = ReadAll(in);
  const TRun put = Run({"put", "--in", in.string(), "--out", Path("launcher2"), "--icon", Path("check.png"),
                        Path("skin.pack")});
  ASSERT_EQ(put.status, 0) << put.output;

  EXPECT_EQ(ReadAll(in), before);
  // The output is a new file, and without the run bit it could not be started below.
  EXPECT_NE(fs::status(FBox / "launcher2").permissions() & fs::perms::owner_exec, fs::perms::none);
  const TBundledImage image = ParseBundle(ReadAll(FBox / "launcher2"));
  // Resources that have nothing to do with the skin must survive the rewriting of the bundle.
  EXPECT_NE(FindResource(image.resources, TResourceType::String, 7), nullptr);
  // The window's and the shortcut's icon, replaced like the rest of the skin.
  const TResource* icon = FindResource(image.resources, TResourceType::RawData, "ICON");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->data, ReadAll(FBox / "check.png"));
  // The copy runs and finds its new pack.
  EXPECT_EQ(RunProgram({Path("launcher2"), "-1"}, FBox / "probe.log"), 0);
  // 40x30 is the size of bg.png, so the image came from the new pack; the probe itself carried
  // none.
  EXPECT_EQ(ReadAll(FBox / "probe.log"), "40x30\n");

  // A launcher given as FILE lists its pack.
  EXPECT_NE(Run({"list", Path("launcher2")}).output.find("40x30"), std::string::npos);
}

TEST_F(Packsmith, HelpDescribesEveryCommand) {
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Only these pieces are looked for, so the text around them may change, but the synopsis of a
  // command may not without a change here.
  for (const char* word : {"build OUT --image ID=FILE.png", "list FILE", "extract FILE DIR",
                           "put --in LAUNCHER --out FILE [--icon ICON.png] [PACK]", "Exit status"})
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace gatehouse
