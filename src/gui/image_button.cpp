#include "gui/image_button.h"

#include <QMessageBox>

#include <algorithm>

#include "gui/skin_qt.h"
#include "skin/frames.h"

namespace gatehouse {

std::vector<QImage> SplitFrameStrip(const QImage& strip, int width, int height, std::uint32_t count) {
  std::vector<QImage> frames;
  for (const Bitmap& frame : SplitFrameStrip(ToBitmap(strip), width, height, count))
    frames.push_back(ToQImage(frame));
  return frames;
}

TImgBtn::TImgBtn(QWidget* parent) : TImage(parent) {
  connect(&FTimer, &QTimer::timeout, this, &TImgBtn::OnTimer);
  connect(this, &TImage::mouseEntered, this, &TImgBtn::OnMouseEnter);
  connect(this, &TImage::mouseLeft, this, &TImgBtn::OnMouseLeave);
  FTimer.start(static_cast<int>(FInterval));
}

TImgBtn::~TImgBtn() {
  FTimer.stop();
}

void TImgBtn::SetUpPict(const QImage& picture) {
  FUpPict = picture;
  Preprocess(FUpPict, FUpFrames);
}

void TImgBtn::SetOverPict(const QImage& picture) {
  FOverPict = picture;
  Preprocess(FOverPict, FOverFrames);
}

void TImgBtn::SetDownPict(const QImage& picture) {
  FDownPict = picture;
  Preprocess(FDownPict, FDownFrames);
}

void TImgBtn::SetDisPict(const QImage& picture) {
  FDisPict = picture;
  Preprocess(FDisPict, FDisFrames);
}

void TImgBtn::SetEnabled(bool enabled) {
  Show(enabled ? FUpPict : FDisPict);
  FState = enabled ? ibsUp : ibsDisabled;
  update();
  setEnabled(enabled);  // a disabled widget gets no presses, releases or clicks
  FEnabled = enabled;
}

void TImgBtn::SetFramesCount(std::uint32_t count) {
  FFrame = 0;
  if (count == 0) {
    FFramesCount = 1;
    return;
  }
  FFramesCount = count;
  FFramesReady = false;
}

void TImgBtn::SetInterval(std::uint32_t interval) {
  FInterval = interval;
  // A zero period stops the ticks, as it would for a VCL timer; Qt would fire continuously.
  if (interval == 0)
    FTimer.stop();
  else
    FTimer.start(static_cast<int>(std::min<std::uint32_t>(interval, std::uint32_t{INT32_MAX})));
}

void TImgBtn::OnTimer() {
  if (!FFramesReady) {
    // Set first: a tick arriving while a size-mismatch box is open must not start again.
    FFramesReady = true;
    Preprocess(FOverPict, FOverFrames);
    Preprocess(FDownPict, FDownFrames);
    Preprocess(FUpPict, FUpFrames);
    Preprocess(FDisPict, FDisFrames);
  }
  switch (FState) {
    case ibsDisabled:
      Show(Current(FDisPict, FDisFrames));
      break;
    case ibsDown:
      Show(Current(FDownPict, FDownFrames));
      break;
    case ibsOver:
      Show(Current(FOverPict, FOverFrames));
      break;
    case ibsUp:
      Show(Current(FUpPict, FUpFrames));
      break;
  }
  FFrame = (FFrame + 1) % FFramesCount;
}

void TImgBtn::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  if (button == Qt::LeftButton && FEnabled) {
    Show(Current(FDownPict, FDownFrames));
    FPressed = true;
    FState = ibsDown;
  }
  TImage::MouseDown(button, shift, x, y);
}

void TImgBtn::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  // A click handler that disabled the button has run by now; its disabled picture stays.
  if (button == Qt::LeftButton && FEnabled) {
    Show(Current(FUpPict, FUpFrames));
    FState = ibsUp;
  }
  FPressed = false;
  TImage::MouseUp(button, shift, x, y);
}

void TImgBtn::OnMouseEnter() {
  if (!FEnabled || FPressed) return;
  Show(Current(FOverPict, FOverFrames));
  FState = ibsOver;
}

void TImgBtn::OnMouseLeave() {
  if (!FEnabled || FPressed) return;
  Show(Current(FUpPict, FUpFrames));
  FState = ibsUp;
}

const QImage& TImgBtn::Current(const QImage& picture, const std::vector<QImage>& frames) const {
  return FFrame < frames.size() ? frames[FFrame] : picture;
}

void TImgBtn::Preprocess(const QImage& picture, std::vector<QImage>& frames) {
  frames.clear();
  switch (FitStrip(picture.width(), picture.height(), width(), height(), FFramesCount)) {
    case TStripFit::None:
      return;
    case TStripFit::Strip:
      frames = SplitFrameStrip(picture, width(), height(), FFramesCount);
      return;
    case TStripFit::Mismatch:
      break;
  }
  QMessageBox box(QMessageBox::NoIcon,
                  QString::fromStdU16String(StripMismatchCaption(picture.width(), picture.height(), width(),
                                                                 height(), FFramesCount)),
                  QString::fromStdU16String(StripMismatchText(objectName().toStdU16String())),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace gatehouse
