#pragma once
// TImgBtn: a push button made of four pictures (up, over, down, disabled), each one frame or a
// strip of FramesCount frames; the timer cycles one frame index shared by all four states. The
// rules live in skin/button_states.h, shared with the other front end; this is their Qt widget.
// UI thread only, the timer's ticks included.

#include <QImage>
#include <QTimer>

#include <cstdint>
#include <vector>

#include "engine/base/ports.h"
#include "gui/image.h"
#include "skin/button_states.h"

namespace gatehouse {

class TImgBtn : public TImage, public TButtonPort {
  Q_OBJECT

 public:
  explicit TImgBtn(QWidget* parent = nullptr);
  ~TImgBtn() override;

  // Copy the picture in and split it into frames; the displayed picture is not changed.
  void SetUpPict(const QImage& picture);
  void SetOverPict(const QImage& picture);
  void SetDownPict(const QImage& picture);
  void SetDisPict(const QImage& picture);
  // The pictures themselves may be changed in place; such a change is split into frames only
  // when the frame lists are next rebuilt.
  Bitmap& UpPict() { return FStates.UpPict(); }
  Bitmap& OverPict() { return FStates.OverPict(); }
  Bitmap& DownPict() { return FStates.DownPict(); }
  Bitmap& DisPict() { return FStates.DisPict(); }

  // Shows the plain UpPict or DisPict at once and switches mouse input on or off.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return FStates.Enabled(); }

  // 0 is taken as 1. Restarts the animation at frame 0; the next tick rebuilds the frames.
  void SetFramesCount(std::uint32_t count) { FStates.SetFramesCount(count); }
  std::uint32_t FramesCount() const { return FStates.FramesCount(); }
  // Timer period in milliseconds; 0 stops the ticks.
  void SetInterval(std::uint32_t interval);
  std::uint32_t Interval() const { return FInterval; }

  TImgBtnState State() const { return FStates.State(); }
  bool Pressed() const { return FStates.Pressed(); }
  std::uint32_t Frame() const { return FStates.Frame(); }
  std::vector<QImage> UpFrames() const;

 public slots:
  // One animation step: on the first tick after construction or a FramesCount change the frame
  // lists are rebuilt, then the current picture of the state is shown and the frame advances.
  void OnTimer();

 protected:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

 private:
  void Show(const Bitmap* picture);
  // Strips are measured against the button's size as it is when they are split.
  TButtonStates& States();

  TButtonStates FStates;
  QTimer FTimer;
  std::uint32_t FInterval = 1000;
};

// Splits a strip of `count` frames of width x height (frame 0 as is, later frames as colour
// exclusive-or deltas against the previous frame; every frame takes frame 0's alpha). The strip
// must be width x count*height.
std::vector<QImage> SplitFrameStrip(const QImage& strip, int width, int height, std::uint32_t count);

}  // namespace gatehouse
