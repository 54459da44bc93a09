#pragma once
// The image button's behaviour without a toolkit: its four pictures (each a single frame or a strip,
// skin/frames.h), the frame lists split from them, the state, the shared frame index and the
// pressed flag, and which picture each event puts on display. A front end feeds it the events of
// its own button and shows the pictures it hands back; both front ends behave alike through it.

#include <cstdint>
#include <functional>
#include <vector>

#include "skin/bitmap.h"

namespace gatehouse {

enum TImgBtnState : std::int32_t { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

class TButtonStates {
 public:
  // Told about a picture that is neither the button's size nor a strip for the current frame
  // count, each time one is split; the picture then shows as it is.
  std::function<void(const Bitmap& picture)> OnMismatch;

  // The button's size, which strips are measured against. Set it before the pictures.
  void SetSize(int width, int height);

  // Copy the picture in and split it into frames; the displayed picture does not change.
  void SetUpPict(const Bitmap& picture);
  void SetOverPict(const Bitmap& picture);
  void SetDownPict(const Bitmap& picture);
  void SetDisPict(const Bitmap& picture);
  // Changed in place, a picture is split into frames only when the frame lists are next rebuilt.
  Bitmap& UpPict() { return FUpPict; }
  Bitmap& OverPict() { return FOverPict; }
  Bitmap& DownPict() { return FDownPict; }
  Bitmap& DisPict() { return FDisPict; }

  // 0 is taken as 1. Restarts at frame 0; the next tick rebuilds the frame lists.
  void SetFramesCount(std::uint32_t count);
  std::uint32_t FramesCount() const { return FFramesCount; }

  // Each event returns the picture to show now, or null when the display stays as it is.
  // Enabling shows the plain UpPict, disabling the plain DisPict, never a frame.
  const Bitmap* SetEnabled(bool enabled);
  const Bitmap* MouseDown(bool left);
  // After the click handler, which runs first when a left press is released over the button.
  const Bitmap* MouseUp(bool left);
  const Bitmap* MouseEnter();
  const Bitmap* MouseLeave();
  // One animation step: the first after construction or a frame count change rebuilds the frame
  // lists; then the state's current picture, and the frame index moves on.
  const Bitmap* Tick();

  bool Enabled() const { return FEnabled; }
  bool Pressed() const { return FPressed; }
  TImgBtnState State() const { return FState; }
  std::uint32_t Frame() const { return FFrame; }
  const std::vector<Bitmap>& UpFrames() const { return FUpFrames; }

 private:
  void Preprocess(const Bitmap& picture, std::vector<Bitmap>& frames);
  const Bitmap* Current(const Bitmap& picture, const std::vector<Bitmap>& frames) const;

  int FWidth = 0;
  int FHeight = 0;
  Bitmap FOverPict;
  Bitmap FDownPict;
  Bitmap FUpPict;
  Bitmap FDisPict;
  bool FPressed = false;
  bool FEnabled = true;
  bool FFramesReady = false;
  std::uint32_t FFramesCount = 1;
  std::uint32_t FFrame = 0;
  std::vector<Bitmap> FOverFrames;
  std::vector<Bitmap> FDownFrames;
  std::vector<Bitmap> FUpFrames;
  std::vector<Bitmap> FDisFrames;
  TImgBtnState FState = ibsUp;
};

}  // namespace gatehouse
