// The Win32 front end's own pieces under Wine: PNG pictures through WIC, regions from the skin's
// masks, and the UI thread that a run's worker talks to.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/error.h"
#include "support/fixtures.h"
#include "win32gui/dib.h"
#include "win32gui/handles.h"
#include "win32gui/ui_thread.h"
#include "win32gui/wic.h"

namespace gatehouse::test {
namespace {

using namespace gatehouse::win32gui;

// A PNG datastream written by hand (stored deflate blocks), so each colour type can be tried.
std::string Be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// rows: the raw scanlines without their filter bytes; extra: chunks between IHDR and IDAT.
std::string Png(int width, int height, int colourType, const std::vector<std::string>& rows,
                const std::string& extra = {}) {
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const auto n = static_cast<std::uint16_t>(raw.size());
  const std::string zlib = std::string("\x78\x01\x01", 3) + char(n & 0xff) + char(n >> 8) + char(~n & 0xff) +
                           char((~n >> 8) & 0xff) + raw + Be32(b << 16 | a);
  const std::string header = Be32(width) + Be32(height) + char(8) + char(colourType) + std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + extra + Chunk("IDAT", zlib) +
         Chunk("IEND", "");
}

struct Wic : ::testing::Test {
  TComScope com;
};

TEST_F(Wic, DecodesTheSkinBackdropWithStraightAlpha) {
  const Bitmap backdrop = DecodePng(ReadAll(SourceDir() / "resources" / "skin" / "background.png"));
  ASSERT_EQ(backdrop.width, 800);
  ASSERT_EQ(backdrop.height, 600);
  EXPECT_TRUE(backdrop.alpha);
  EXPECT_EQ(backdrop.At(400, 100), 0xff201b38u);  // opaque night sky
  EXPECT_EQ(AlphaOf(backdrop.At(50, 50)), 0u);    // outside the rounded frame
  EXPECT_EQ(backdrop.At(100, 300), 0x34000000u);  // the shadow: black at alpha 52, not premultiplied
}

TEST_F(Wic, EachColourTypeGivesItsPixelsAndWhetherItHasAlpha) {
  const std::string palette = Chunk("PLTE", std::string("\x10\x20\x30\xff\xff\xff", 6));
  struct Case {
    const char* name;
    std::string png;
    bool alpha;
    std::array<std::uint32_t, 2> pixels;
  };
  const Case cases[] = {
      {"RGB", Png(2, 1, 2, {std::string("\x10\x20\x30\xff\xff\xff", 6)}), false, {0xff102030u, 0xffffffffu}},
      {"RGBA",
       Png(2, 1, 6, {std::string("\x10\x20\x30\x80\xff\xff\xff\x00", 8)}),
       true,
       {0x80102030u, 0x00ffffffu}},
      {"grey", Png(2, 1, 0, {std::string("\x00\xff", 2)}), false, {0xff000000u, 0xffffffffu}},
      {"palette", Png(2, 1, 3, {std::string("\x00\x01", 2)}, palette), false, {0xff102030u, 0xffffffffu}},
      {"palette with a clear entry",
       Png(2, 1, 3, {std::string("\x00\x01", 2)}, palette + Chunk("tRNS", std::string(1, '\0'))),
       true,
       {0x00102030u, 0xffffffffu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bitmap picture = DecodePng(c.png);
    ASSERT_EQ(picture.width, 2);
    ASSERT_EQ(picture.height, 1);
    EXPECT_EQ(picture.alpha, c.alpha);
    EXPECT_EQ(picture.pixels[0], c.pixels[0]);
    EXPECT_EQ(picture.pixels[1], c.pixels[1]);
  }
}

TEST_F(Wic, WhatIsNoPictureIsAnError) {
  const std::string backdrop = ReadAll(SourceDir() / "resources" / "skin" / "background.png");
  for (const std::string& bytes : {std::string(), std::string("not a picture"), backdrop.substr(0, 100)})
    EXPECT_THROW(DecodePng(bytes), TError) << bytes.size() << " bytes";
}

// The skin's pictures resampled for a monitor's DPI keep straight alpha: the backdrop at 150 %
// has its opaque sky, its clear corner and its translucent shadow where they were; a translucent
// colour comes back as it was, and the colour under a clear pixel never shows through.
TEST_F(Wic, ScaledPicturesKeepTheirColoursAndAlpha) {
  const Bitmap backdrop = DecodePng(ReadAll(SourceDir() / "resources" / "skin" / "background.png"));
  const Bitmap scaled = ScaledPicture(backdrop, 1200, 900);
  ASSERT_EQ(scaled.width, 1200);
  ASSERT_EQ(scaled.height, 900);
  EXPECT_TRUE(scaled.alpha);
  EXPECT_EQ(scaled.At(600, 150), 0xff201b38u);
  EXPECT_EQ(AlphaOf(scaled.At(75, 75)), 0u);
  EXPECT_NEAR(AlphaOf(scaled.At(150, 450)), 0x34, 2);
  EXPECT_EQ(scaled.At(150, 450) & 0x00ffffffu, 0u) << "black stays black, not premultiplied";

  Bitmap edge = MakeBitmap(2, 1, 0x80ff0000u);  // translucent red
  edge.pixels[1] = 0x0000ff00u;                 // clear green
  for (const std::uint32_t pixel : ScaledPicture(edge, 8, 2).pixels) {
    if (AlphaOf(pixel) != 0) {
      EXPECT_EQ(pixel & 0x00ffffffu, 0x00ff0000u) << std::hex << pixel;
    }
  }

  const Bitmap opaque = MakeBitmap(3, 3, 0xff102030u, false);
  const Bitmap opaqueScaled = ScaledPicture(opaque, 6, 6);
  EXPECT_FALSE(opaqueScaled.alpha);
  EXPECT_EQ(opaqueScaled.At(5, 5), 0xff102030u);
  EXPECT_EQ(ScaledPicture(backdrop, 800, 600), backdrop) << "the size it has: untouched";
}

// Every pixel of the mask, and no other, lies in the region: also when the mask has more row runs
// than one region is built from at a time.
TEST(Region, HoldsExactlyTheMasksPixels) {
  std::mt19937 random(7);
  Mask mask(200, 100);
  for (auto& bit : mask.bits) bit = random() % 2 == 0;
  ASSERT_GT(mask.Runs().size(), 4000u);
  const TRegion region = RegionOf(mask);
  for (int y = -1; y <= mask.height; ++y)
    for (int x = -1; x <= mask.width; ++x)
      ASSERT_EQ(::PtInRegion(region.Get(), x, y) != 0, mask.Contains(x, y)) << x << "," << y;

  RECT box;
  EXPECT_EQ(::GetRgnBox(RegionOf(Mask(20, 20)).Get(), &box), NULLREGION);
}

// The UI thread is this test's thread; a worker talks to it while it serves its messages.
struct UiThread : ::testing::Test {
  TWin32UiThread ui;
  // Serves the UI thread until done holds.
  void Serve(const std::atomic<bool>& done) {
    ASSERT_TRUE(waitFor([&] {
      ui.RunPending();
      return done.load();
    }));
  }
};

TEST_F(UiThread, SynchronizeRunsOnTheUiThreadAndBringsErrorsBack) {
  const DWORD uiThread = ::GetCurrentThreadId();
  std::atomic<bool> done = false;
  DWORD ranOn = 0;
  std::string error;
  std::thread worker([&] {
    ui.Synchronize([&] { ranOn = ::GetCurrentThreadId(); });
    try {
      ui.Synchronize([] { throw TError("from the UI thread"); });
    } catch (const TError& e) {
      error = e.what();
    }
    done = true;
  });
  Serve(done);
  worker.join();
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(error, "from the UI thread");
  // On the UI thread itself it runs at once.
  bool ran = false;
  ui.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(UiThread, QueuedCallsRunInOrderUnlessTheirOwnerIsRemoved) {
  const int kept = 0, removed = 0;
  std::vector<int> order;
  std::atomic<bool> queued = false;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      ui.Queue(&kept, [&order, i] { order.push_back(i); });
      ui.Queue(&removed, [&order] { order.push_back(-1); });
    }
    queued = true;
  });
  worker.join();
  ui.RemoveQueued(&removed);
  std::atomic<bool> last = false;
  ui.Queue(&kept, [&] { last = true; });
  Serve(last);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace gatehouse::test
