/*
 * Connects the button rules held in FStates to a Qt widget. Timer ticks, the mouse and enabling
 * are passed to FStates, which answers with a picture or null, and Show displays the picture
 * through TImage. Pictures are converted between QImage and Bitmap at this border, so the rules
 * work without Qt types.
 */
#include "gui/image_button.h"

#include <QMessageBox>

#include <algorithm>

#include "gui/skin_qt.h"
#include "skin/frames.h"

namespace gatehouse {

std::vector<QImage> SplitFrameStrip(const QImage& strip, int width, int height, std::uint32_t count) {
  std::vector<QImage> frames;
  // This calls the Bitmap overload, so the function does not call itself.
  for (const Bitmap& frame : SplitFrameStrip(ToBitmap(strip), width, height, count))
    frames.push_back(ToQImage(frame));
  return frames;
}

TImgBtn::TImgBtn(QWidget* parent) : TImage(parent) {
  // The size and frame count are read when a mismatch occurs, not here. exec runs a nested event
  // loop, so timer ticks go on while the box is open.
  FStates.OnMismatch = [this](const Bitmap& picture) {
    QMessageBox box(QMessageBox::NoIcon,
                    QString::fromStdU16String(StripMismatchCaption(picture.width, picture.height, width(),
                                                                   height(), FStates.FramesCount())),
                    QString::fromStdU16String(StripMismatchText(objectName().toStdU16String())),
                    QMessageBox::Ok);
    box.exec();
  };
  connect(&FTimer, &QTimer::timeout, this, &TImgBtn::OnTimer);
  connect(this, &TImage::mouseEntered, this, [this] { Show(FStates.MouseEnter()); });
  connect(this, &TImage::mouseLeft, this, [this] { Show(FStates.MouseLeave()); });
  FTimer.start(static_cast<int>(FInterval));
}

TImgBtn::~TImgBtn() {
  FTimer.stop();
}

TButtonStates& TImgBtn::States() {
  // The widget may have been resized since the last call, by AutoSize for one, so the size is
  // passed on anew each time.
  FStates.SetSize(width(), height());
  return FStates;
}

void TImgBtn::SetUpPict(const QImage& picture) {
  States().SetUpPict(ToBitmap(picture));
}

void TImgBtn::SetOverPict(const QImage& picture) {
  States().SetOverPict(ToBitmap(picture));
}

void TImgBtn::SetDownPict(const QImage& picture) {
  States().SetDownPict(ToBitmap(picture));
}

void TImgBtn::SetDisPict(const QImage& picture) {
  States().SetDisPict(ToBitmap(picture));
}

void TImgBtn::SetEnabled(bool enabled) {
  Show(FStates.SetEnabled(enabled));
  update();
  setEnabled(enabled);  // a disabled widget gets no presses, releases or clicks
}

void TImgBtn::SetInterval(std::uint32_t interval) {
  // QTimer takes an int, so a longer period is capped instead of turning negative: 3000000000 runs
  // as 2147483647.
  FInterval = interval;
  // A zero period stops the ticks, as it would for a VCL timer; Qt would fire continuously.
  if (interval == 0)
    FTimer.stop();
  else
    FTimer.start(static_cast<int>(std::min<std::uint32_t>(interval, std::uint32_t{INT32_MAX})));
}

void TImgBtn::OnTimer() {
  Show(States().Tick());
}

void TImgBtn::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  Show(FStates.MouseDown(button == Qt::LeftButton));
  TImage::MouseDown(button, shift, x, y);
}

void TImgBtn::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  Show(FStates.MouseUp(button == Qt::LeftButton));
  TImage::MouseUp(button, shift, x, y);
}

std::vector<QImage> TImgBtn::UpFrames() const {
  std::vector<QImage> frames;
  for (const Bitmap& frame : FStates.UpFrames()) frames.push_back(ToQImage(frame));
  return frames;
}

void TImgBtn::Show(const Bitmap* picture) {
  // Null leaves the displayed picture as it is.
  if (picture) SetPicture(ToQImage(*picture));
}

}  // namespace gatehouse
