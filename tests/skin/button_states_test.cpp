// The image button's rules as both front ends share them: which picture each event shows, the
// pressed flag, strips split into frames and cycled by the ticks, and mismatching pictures.

#include <gtest/gtest.h>

#include "skin/button_states.h"

namespace gatehouse::test {
namespace {

Bitmap Solid(std::uint32_t colour, int width = 2, int height = 2) {
  return MakeBitmap(width, height, colour);
}

struct ButtonStates : ::testing::Test {
  const Bitmap up = Solid(0xff000001), over = Solid(0xff000002), down = Solid(0xff000003),
               dis = Solid(0xff000004);
  TButtonStates b;
  int mismatches = 0;
  void SetUp() override {
    b.SetSize(2, 2);
    b.OnMismatch = [this](const Bitmap&) { ++mismatches; };
    b.SetUpPict(up);
    b.SetOverPict(over);
    b.SetDownPict(down);
    b.SetDisPict(dis);
  }
  static std::uint32_t Shown(const Bitmap* picture) { return picture ? picture->pixels[0] : 0; }
};

TEST_F(ButtonStates, PressAndReleaseShowTheirPicturesAndHoldAgainstEnterAndLeave) {
  EXPECT_EQ(Shown(b.MouseEnter()), 0xff000002u);
  EXPECT_EQ(Shown(b.MouseDown(true)), 0xff000003u);
  EXPECT_TRUE(b.Pressed());
  // Held: wandering off and back changes nothing.
  EXPECT_EQ(b.MouseLeave(), nullptr);
  EXPECT_EQ(b.MouseEnter(), nullptr);
  EXPECT_EQ(b.State(), ibsDown);
  // Released: up, not over, until the next enter.
  EXPECT_EQ(Shown(b.MouseUp(true)), 0xff000001u);
  EXPECT_EQ(b.State(), ibsUp);
  EXPECT_FALSE(b.Pressed());
  // The right button presses nothing, and any release clears the pressed flag.
  EXPECT_EQ(b.MouseDown(false), nullptr);
  b.MouseDown(true);
  EXPECT_EQ(b.MouseUp(false), nullptr);
  EXPECT_FALSE(b.Pressed());
}

TEST_F(ButtonStates, ADisabledButtonIgnoresTheMouseAndAClickThatDisablesKeepsItsPicture) {
  b.MouseDown(true);
  // The click handler disables the button: the release leaves the disabled picture.
  EXPECT_EQ(Shown(b.SetEnabled(false)), 0xff000004u);
  EXPECT_EQ(b.MouseUp(true), nullptr);
  EXPECT_EQ(b.State(), ibsDisabled);
  EXPECT_FALSE(b.Pressed());
  for (const Bitmap* shown : {b.MouseEnter(), b.MouseDown(true), b.MouseUp(true), b.MouseLeave()})
    EXPECT_EQ(shown, nullptr);
  // Enabling shows the plain up picture at once.
  EXPECT_EQ(Shown(b.SetEnabled(true)), 0xff000001u);
  EXPECT_EQ(b.State(), ibsUp);
}

TEST_F(ButtonStates, AStripIsSplitIntoFramesThatTheTicksCycle) {
  // Three 2x2 frames: frame 0, then colour deltas; the deltas' alpha is not used.
  Bitmap strip = Solid(0x80102030, 2, 6);
  for (int y = 2; y < 6; ++y)
    for (int x = 0; x < 2; ++x) strip.At(x, y) = y < 4 ? 0x00000001u : 0xff000100u;
  b.SetFramesCount(3);
  b.SetUpPict(strip);
  ASSERT_EQ(b.UpFrames().size(), 3u);
  std::vector<std::uint32_t> shown;
  for (int tick = 0; tick < 4; ++tick) shown.push_back(Shown(b.Tick()));
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{0x80102030u, 0x80102031u, 0x80102131u, 0x80102030u}));
  // Other states have single pictures and show them at every tick, at the shared frame index.
  b.MouseEnter();
  EXPECT_EQ(Shown(b.Tick()), 0xff000002u);
  EXPECT_EQ(b.Frame(), 2u);
  // 0 frames is one frame.
  b.SetFramesCount(0);
  EXPECT_EQ(b.FramesCount(), 1u);
}

TEST_F(ButtonStates, AMismatchingPictureIsReportedWhenSetAndAgainAtTheFirstTick) {
  b.SetUpPict(Solid(0xff0000aa, 2, 5));
  EXPECT_EQ(mismatches, 1);
  EXPECT_TRUE(b.UpFrames().empty());
  EXPECT_EQ(Shown(b.Tick()), 0xff0000aau);  // shown as it is
  EXPECT_EQ(mismatches, 2);
  b.Tick();
  EXPECT_EQ(mismatches, 2);
}

}  // namespace
}  // namespace gatehouse::test
