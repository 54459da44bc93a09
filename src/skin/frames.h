#pragma once
// The image button's pictures: a state's picture is either one frame of the button's size or a
// strip of FramesCount frames stacked vertically, frame i >= 1 stored as the exclusive-or of its
// colour bytes with frame i - 1.

#include <cstdint>
#include <string>
#include <vector>

#include "skin/bitmap.h"

namespace gatehouse {

enum class TStripFit {
  None,      // no picture, or one of the button's own size: shown as it is
  Strip,     // a strip of frames to split
  Mismatch,  // neither: the skin is wrong, and the admin is told
};

// How a picture of pictureWidth x pictureHeight fits a button of width x height animated over
// `count` frames.
TStripFit FitStrip(int pictureWidth, int pictureHeight, int width, int height, std::uint32_t count);

// Splits a strip of `count` frames of width x height: frame 0 as it is, later frames as colour
// exclusive-or deltas against the previous frame; every frame takes frame 0's alpha. The strip
// must be width x count*height.
std::vector<Bitmap> SplitFrameStrip(const Bitmap& strip, int width, int height, std::uint32_t count);

// The box for a mismatching picture: its text names the button, its caption gives the picture's
// size and the size a strip would need.
std::u16string StripMismatchText(const std::u16string& buttonName);
std::u16string StripMismatchCaption(int pictureWidth, int pictureHeight, int width, int height,
                                    std::uint32_t count);

}  // namespace gatehouse
