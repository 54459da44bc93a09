#pragma once
// TImgBtn: a push button made of four pictures (up, over, down, disabled), each a single frame or
// a strip of FramesCount frames (skin/frames.h); a window timer cycles one frame index shared by
// all four states. The form feeds it the mouse; a click (left press, then left release over it)
// runs OnClick before MouseUp, so a click handler still sees the pressed state.
// UI thread only, the timer's ticks included.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/ports.h"
#include "win32gui/controls.h"

namespace gatehouse::win32gui {

enum TImgBtnState : std::int32_t { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

class TImgBtn : public TImage, public TButtonPort {
 public:
  TImgBtn(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag);
  ~TImgBtn() override;

  // Copy the picture in and split it into frames; the displayed picture is not changed.
  void SetUpPict(const Bitmap& picture);
  void SetOverPict(const Bitmap& picture);
  void SetDownPict(const Bitmap& picture);
  void SetDisPict(const Bitmap& picture);
  // Changed in place, a picture is split into frames only when the frame lists are next rebuilt.
  Bitmap& UpPict() { return FUpPict; }
  Bitmap& OverPict() { return FOverPict; }
  Bitmap& DownPict() { return FDownPict; }
  Bitmap& DisPict() { return FDisPict; }

  // Shows the plain UpPict or DisPict at once; a disabled button ignores the mouse.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return FEnabled; }
  // 0 is taken as 1. Restarts at frame 0; the next tick rebuilds the frames.
  void SetFramesCount(std::uint32_t count);
  std::uint32_t FramesCount() const { return FFramesCount; }
  // Timer period in milliseconds; 0 stops the ticks.
  void SetInterval(std::uint32_t interval);
  TImgBtnState State() const { return FState; }

  std::function<void()> OnClick;

  // From the form, in control coordinates where they carry a point.
  void MouseDown(bool left);
  // over: the release happened over the button (a click when the press was left and on it).
  void MouseUp(bool left, bool over);
  void MouseEnter();
  void MouseLeave();
  void OnTimer();

 private:
  void Preprocess(const Bitmap& picture, std::vector<Bitmap>& frames);
  const Bitmap& Current(const Bitmap& picture, const std::vector<Bitmap>& frames) const;
  UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

  Bitmap FOverPict;
  Bitmap FDownPict;
  Bitmap FUpPict;
  Bitmap FDisPict;
  bool FPressed = false;
  bool FEnabled = true;
  bool FFramesReady = false;
  std::uint32_t FFramesCount = 1;
  std::uint32_t FFrame = 0;
  std::uint32_t FInterval = 1000;
  std::vector<Bitmap> FOverFrames;
  std::vector<Bitmap> FDownFrames;
  std::vector<Bitmap> FUpFrames;
  std::vector<Bitmap> FDisFrames;
  TImgBtnState FState = ibsUp;
};

}  // namespace gatehouse::win32gui
