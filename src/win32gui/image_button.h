#pragma once
// TImgBtn: a push button made of four pictures (up, over, down, disabled), each a single frame or
// a strip of frames; a window timer cycles one frame index shared by all four states
// (skin/button_states.h holds the rules). The form feeds it the mouse; a click (left press, then
// left release over it) runs OnClick before MouseUp, so a click handler still sees the pressed
// state. UI thread only, the timer's ticks included.

#include <cstdint>
#include <functional>

#include "engine/base/ports.h"
#include "skin/button_states.h"
#include "win32gui/controls.h"

namespace gatehouse::win32gui {

class TImgBtn : public TImage, public TButtonPort {
 public:
  TImgBtn(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag);
  ~TImgBtn() override;

  // Copy the picture in and split it into frames; the displayed picture is not changed.
  void SetUpPict(const Bitmap& picture) { FStates.SetUpPict(picture); }
  void SetOverPict(const Bitmap& picture) { FStates.SetOverPict(picture); }
  void SetDownPict(const Bitmap& picture) { FStates.SetDownPict(picture); }
  void SetDisPict(const Bitmap& picture) { FStates.SetDisPict(picture); }
  // Changed in place, a picture is split into frames only when the frame lists are next rebuilt.
  Bitmap& UpPict() { return FStates.UpPict(); }
  Bitmap& OverPict() { return FStates.OverPict(); }
  Bitmap& DownPict() { return FStates.DownPict(); }
  Bitmap& DisPict() { return FStates.DisPict(); }

  // Shows the plain UpPict or DisPict at once; a disabled button ignores the mouse.
  void SetEnabled(bool enabled) override { Show(FStates.SetEnabled(enabled)); }
  bool Enabled() const override { return FStates.Enabled(); }
  // 0 is taken as 1. Restarts at frame 0; the next tick rebuilds the frames.
  void SetFramesCount(std::uint32_t count) { FStates.SetFramesCount(count); }
  std::uint32_t FramesCount() const { return FStates.FramesCount(); }
  // Timer period in milliseconds; 0 stops the ticks.
  void SetInterval(std::uint32_t interval);

  std::function<void()> OnClick;

  // From the form. over: the release happened over the button.
  void MouseDown(bool left) { Show(FStates.MouseDown(left)); }
  void MouseUp(bool left, bool over);
  void MouseEnter() { Show(FStates.MouseEnter()); }
  void MouseLeave() { Show(FStates.MouseLeave()); }
  void OnTimer() { Show(FStates.Tick()); }

 private:
  void Show(const Bitmap* picture) {
    if (picture) SetPicture(*picture);
  }
  // Strips are measured against the button's size as it is now, in the pictures' own pixels.
  void BoundsChanged() override { FStates.SetSize(LayoutBounds().width, LayoutBounds().height); }
  UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

  TButtonStates FStates;
};

}  // namespace gatehouse::win32gui
