// The skin's pixel rules on plain pictures, without a toolkit: the same results on every system
// and for both front ends.

#include <gtest/gtest.h>

#include "skin/bar.h"
#include "skin/frames.h"
#include "skin/shape.h"

namespace gatehouse {
namespace {

constexpr std::uint32_t Red = 0xffff0000u;
constexpr std::uint32_t Blue = 0xff0000ffu;
constexpr std::uint32_t Green = 0xff00ff00u;

TEST(SkinBar, RevealsTheBarAlongTheFillAndBlendsThePeakOnItsEdge) {
  BarLook look;
  look.background = Opaque(MakeBitmap(20, 4, 0x00ff0000u));  // alpha dropped, colour kept
  look.bar = MakeBitmap(20, 4, Blue, false);
  look.peak = MakeBitmap(2, 4, 0x80000000u);  // half-transparent black
  const Bitmap out = ComposeBar(look, {0, 100, 50, pdLeftToRight}, 20, 4);
  ASSERT_EQ(out.width, 20);
  EXPECT_FALSE(out.alpha);
  EXPECT_EQ(out.At(0, 0), Blue);
  EXPECT_EQ(out.At(8, 3), Blue);
  EXPECT_EQ(out.At(15, 0), Red);
  // The peak covers columns 9 and 10: half black over blue, half black over the background.
  EXPECT_EQ(out.At(9, 1), 0xff00007fu);
  EXPECT_EQ(out.At(10, 1), 0xff7f0000u);

  // Filled from the bottom up; no peak once the bar is full.
  const Bitmap full = ComposeBar(look, {0, 100, 100, pdBottomToTop}, 20, 4);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(full.At(10, y), Blue) << y;
  // A size without pixels composes to nothing rather than failing.
  EXPECT_TRUE(ComposeBar(look, {}, 0, 4).Empty());
}

TEST(SkinFrames, StripsSplitIntoExclusiveOrFramesAndSizesAreChecked) {
  // Three 2x1 frames: red, then blue, then green, each stored against the one before.
  Bitmap strip = MakeBitmap(2, 3, 0, true);
  for (int x = 0; x < 2; ++x) {
    strip.At(x, 0) = Red;
    strip.At(x, 1) = 0x11000000u | ((Red ^ Blue) & 0x00ffffffu);  // the delta's alpha is ignored
    strip.At(x, 2) = (Blue ^ Green) & 0x00ffffffu;
  }
  const std::vector<Bitmap> frames = SplitFrameStrip(strip, 2, 1, 3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].At(1, 0), Red);
  EXPECT_EQ(frames[1].At(1, 0), Blue);
  EXPECT_EQ(frames[2].At(0, 0), Green);

  EXPECT_EQ(FitStrip(2, 3, 2, 1, 3), TStripFit::Strip);
  EXPECT_EQ(FitStrip(2, 1, 2, 1, 3), TStripFit::None);
  EXPECT_EQ(FitStrip(0, 0, 2, 1, 3), TStripFit::None);
  EXPECT_EQ(FitStrip(2, 4, 2, 1, 3), TStripFit::Mismatch);
  EXPECT_EQ(StripMismatchCaption(2, 4, 2, 1, 3), u"2x4; 2x3");
  EXPECT_EQ(StripMismatchText(u"StartBtn"), u"Wymiarowości się nie zgadzają w \"StartBtn\".");
}

TEST(SkinShape, BackdropPremultipliesAndShapesFollowTheirPartsInOrder) {
  Bitmap backdrop = MakeBitmap(3, 1, 0, true);
  backdrop.At(0, 0) = 0x80ff8001u;
  backdrop.At(1, 0) = 0x00ffffffu;
  backdrop.At(2, 0) = 0xffffffffu;
  const Bitmap pre = Premultiplied(backdrop);
  EXPECT_EQ(pre.At(0, 0), 0x80804001u);  // 255*128/255 = 128, 128*128/255 = 64.25, 1*128/255 rounds to 1
  EXPECT_EQ(pre.At(1, 0), 0u);
  EXPECT_EQ(WhiteKeyed(backdrop).At(2, 0), 0u);
  const Mask visible = VisiblePixels(backdrop);
  EXPECT_TRUE(visible.Contains(0, 0));
  EXPECT_FALSE(visible.Contains(1, 0));

  // Two 4x4 buttons, each with one clear pixel; the second's opaque corner lies on the first's
  // clear one and puts it back.
  Bitmap first = MakeBitmap(4, 4, Red);
  first.At(3, 3) = 0;
  Bitmap second = MakeBitmap(4, 4, Red);
  second.At(1, 1) = 0;
  const Mask shape = WindowShape(20, 20, {{{0, 0, 4, 4}, &first}, {{3, 3, 4, 4}, &second}, {{10, 0, 5, 2}}});
  EXPECT_TRUE(shape.Contains(3, 3));
  EXPECT_FALSE(shape.Contains(4, 4));
  EXPECT_TRUE(shape.Contains(14, 1));
  EXPECT_FALSE(shape.Contains(0, 5));
  // Row runs cover the shape exactly: 4 + 4 + 4 + 7 + 3 + 4 + 4 (rows 0..6) plus 5 + 5 (the panel).
  int pixels = 0;
  for (const Rect& r : shape.Runs()) pixels += r.width * r.height;
  EXPECT_EQ(pixels, 4 + 4 + 4 + 7 + 3 + 4 + 4 + 5 + 5);

  const Mask drag = DragAreas(10, 10, {{8, 8, 5, 5}});
  EXPECT_TRUE(drag.Contains(9, 9));
  EXPECT_FALSE(drag.Contains(7, 9));
}

}  // namespace
}  // namespace gatehouse
