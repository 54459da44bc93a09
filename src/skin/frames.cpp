/*
 * Tells whether a picture is a strip of frames, splits a strip, and words the message for a
 * picture that does not fit. SplitFrameStrip relies on the size match that FitStrip tests, since
 * its loops read the strip without checks of their own.
 */
#include "skin/frames.h"

#include <string>

namespace gatehouse {

namespace {

std::uint32_t StripHeight(int height, std::uint32_t count) {
  return count * static_cast<std::uint32_t>(height);
}

std::u16string Number(long long n) {
  const std::string digits = std::to_string(n);
  return {digits.begin(), digits.end()};
}

}  // namespace

TStripFit FitStrip(int pictureWidth, int pictureHeight, int width, int height, std::uint32_t count) {
  // The button's own size is tested first, so with a count of 1 a fitting picture is None rather
  // than a strip of one frame.
  if (pictureWidth <= 0 || pictureHeight <= 0 || (pictureWidth == width && pictureHeight == height))
    return TStripFit::None;
  if (pictureWidth == width && static_cast<std::uint32_t>(pictureHeight) == StripHeight(height, count))
    return TStripFit::Strip;
  return TStripFit::Mismatch;
}

std::vector<Bitmap> SplitFrameStrip(const Bitmap& strip, int width, int height, std::uint32_t count) {
  // Without an alpha channel every frame is opaque, whatever the stored words say.
  const std::uint32_t forced = strip.alpha ? 0 : 0xff000000u;
  std::vector<Bitmap> frames;
  Bitmap first = Crop(strip, 0, 0, width, height);
  for (std::uint32_t& p : first.pixels) p |= forced;
  frames.push_back(std::move(first));
  for (std::uint32_t i = 1; i < count; ++i) {
    // Each frame starts as a copy of the finished one before it, so the order matters: a colour
    // byte 0x0f followed by a stored 0x05 gives 0x0a.
    Bitmap frame = frames.back();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        frame.At(x, y) ^= strip.At(x, static_cast<int>(i) * height + y) & 0x00ffffffu;
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::u16string StripMismatchText(const std::u16string& buttonName) {
  return u"Wymiarowości się nie zgadzają w \"" + buttonName + u"\".";
}

// A 30 x 100 picture on a 30 x 20 button with 4 frames gives "30x100; 30x80".
std::u16string StripMismatchCaption(int pictureWidth, int pictureHeight, int width, int height,
                                    std::uint32_t count) {
  return Number(pictureWidth) + u"x" + Number(pictureHeight) + u"; " + Number(width) + u"x" +
         Number(StripHeight(height, count));
}

}  // namespace gatehouse
