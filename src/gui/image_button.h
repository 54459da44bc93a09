#pragma once
// TImgBtn: a push button made of four pictures (up, over, down, disabled). A picture may be a
// strip of FramesCount frames stacked vertically, frame i >= 1 stored as the exclusive-or of its
// colour bytes with frame i - 1; the timer cycles one frame index shared by all four states.
// UI thread only, the timer's ticks included.

#include <QImage>
#include <QTimer>

#include <cstdint>
#include <vector>

#include "engine/ports.h"
#include "gui/image.h"

namespace gatehouse {

enum TImgBtnState : std::int32_t { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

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
  QImage& UpPict() { return FUpPict; }
  QImage& OverPict() { return FOverPict; }
  QImage& DownPict() { return FDownPict; }
  QImage& DisPict() { return FDisPict; }

  // Shows the plain UpPict or DisPict at once and switches mouse input on or off.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return FEnabled; }

  // 0 is taken as 1. Restarts the animation at frame 0; the next tick rebuilds the frames.
  void SetFramesCount(std::uint32_t count);
  std::uint32_t FramesCount() const { return FFramesCount; }
  // Timer period in milliseconds; 0 stops the ticks.
  void SetInterval(std::uint32_t interval);
  std::uint32_t Interval() const { return FInterval; }

  TImgBtnState State() const { return FState; }
  bool Pressed() const { return FPressed; }
  std::uint32_t Frame() const { return FFrame; }
  const std::vector<QImage>& UpFrames() const { return FUpFrames; }
  const std::vector<QImage>& OverFrames() const { return FOverFrames; }
  const std::vector<QImage>& DownFrames() const { return FDownFrames; }
  const std::vector<QImage>& DisFrames() const { return FDisFrames; }

 public slots:
  // One animation step: on the first tick after construction or a FramesCount change the frame
  // lists are rebuilt, then the current picture of the state is shown and the frame advances.
  void OnTimer();

 protected:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

 private:
  void OnMouseEnter();
  void OnMouseLeave();
  void Preprocess(const QImage& picture, std::vector<QImage>& frames);
  const QImage& Current(const QImage& picture, const std::vector<QImage>& frames) const;
  void Show(const QImage& picture) { SetPicture(picture); }

  QImage FOverPict;
  QImage FDownPict;
  QImage FUpPict;
  QImage FDisPict;
  bool FPressed = false;
  bool FEnabled = true;
  bool FFramesReady = false;
  QTimer FTimer;
  std::uint32_t FFramesCount = 1;
  std::uint32_t FFrame = 0;
  std::uint32_t FInterval = 1000;
  std::vector<QImage> FOverFrames;
  std::vector<QImage> FDownFrames;
  std::vector<QImage> FUpFrames;
  std::vector<QImage> FDisFrames;
  TImgBtnState FState = ibsUp;
};

// Splits a strip of `count` frames of width x height (frame 0 as is, later frames as colour
// exclusive-or deltas against the previous frame; every frame takes frame 0's alpha). The strip
// must be width x count*height.
std::vector<QImage> SplitFrameStrip(const QImage& strip, int width, int height, std::uint32_t count);

}  // namespace gatehouse
