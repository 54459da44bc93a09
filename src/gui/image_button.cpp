#include "gui/image_button.h"

#include <QMessageBox>

#include <algorithm>
#include <cstdint>

namespace gatehouse {

std::vector<QImage> SplitFrameStrip(const QImage& strip, int width, int height, std::uint32_t count) {
  const QImage::Format format = strip.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
  // 32-bit pixels hold the colour bytes in their low 24 bits whatever the source's depth.
  const QImage source = strip.convertToFormat(format);
  std::vector<QImage> frames;
  frames.push_back(source.copy(0, 0, width, height));
  for (std::uint32_t i = 1; i < count; ++i) {
    QImage frame = frames.back().copy();
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
      const auto* delta =
          reinterpret_cast<const QRgb*>(source.constScanLine(static_cast<int>(i) * height + y));
      for (int x = 0; x < width; ++x) out[x] ^= delta[x] & 0x00ffffffu;
    }
    frames.push_back(std::move(frame));
  }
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
  if (picture.isNull() || picture.size() == size()) return;
  const std::uint32_t stripHeight = FFramesCount * static_cast<std::uint32_t>(height());
  if (picture.width() == width() && static_cast<std::uint32_t>(picture.height()) == stripHeight) {
    frames = SplitFrameStrip(picture, width(), height(), FFramesCount);
    return;
  }
  const QString text = QStringLiteral("Wymiarowości się nie zgadzają w \"%1\".").arg(objectName());
  const QString caption =
      QStringLiteral("%1x%2; %3x%4").arg(picture.width()).arg(picture.height()).arg(width()).arg(stripHeight);
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
  box.exec();
}

}  // namespace gatehouse
