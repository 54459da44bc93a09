#pragma once
// TALProgressBar: a progress bar drawn from four pictures. Background and bar are opaque (their
// alpha is dropped when set), peak and decoration are blended. Every setter composes the control
// at once into its own off-screen buffer and repaints synchronously, even when the value is
// unchanged. Min, Max and Position are stored as given, never clamped; Paint copes with any mix.
// UI thread only.

#include <QImage>
#include <QWidget>

#include <cstdint>

#include "engine/ports.h"

namespace gatehouse {

enum TProgressDirection : std::int32_t {
  pdLeftToRight = 0,
  pdRightToLeft = 1,
  pdBottomToTop = 2,
  pdTopToBottom = 3,
};

class TALProgressBar : public QWidget, public TProgressBarPort {
  Q_OBJECT

 public:
  explicit TALProgressBar(QWidget* parent = nullptr);

  // Copies the picture and takes its size.
  void SetBackground(const QImage& image);
  void SetBar(const QImage& image);
  void SetPeak(const QImage& image);
  void SetDecoration(const QImage& image);
  void SetPeakX(std::int32_t x);
  void SetPeakY(std::int32_t y);
  void SetDecorX(std::int32_t x);
  void SetDecorY(std::int32_t y);
  void SetMin(std::int64_t min);
  void SetMax(std::int64_t max) override;
  void SetPosition(std::int64_t position) override;
  void SetProgressDirection(TProgressDirection direction);

  const QImage& Background() const { return FBackground; }
  const QImage& Bar() const { return FBar; }
  const QImage& Peak() const { return FPeak; }
  const QImage& Decoration() const { return FDecoration; }
  std::int32_t PeakOffsetX() const { return FPeakOffsetX; }
  std::int32_t PeakOffsetY() const { return FPeakOffsetY; }
  std::int32_t DecorationOffsetX() const { return FDecorationOffsetX; }
  std::int32_t DecorationOffsetY() const { return FDecorationOffsetY; }
  std::int64_t Min() const { return FMin; }
  std::int64_t Max() const override { return FMax; }
  std::int64_t Position() const override { return FPosition; }
  TProgressDirection Direction() const { return FDirection; }

  // Composes the control into its buffer and puts it on screen now.
  void Paint();
  // The last composed picture (opaque, the control's size).
  const QImage& Buffer() const { return FBuffer; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Compose();

  QImage FBar;
  QImage FBackground;
  QImage FPeak;
  QImage FDecoration;
  QImage FBuffer;
  std::int32_t FPeakOffsetX = 0;
  std::int32_t FPeakOffsetY = 0;
  std::int32_t FDecorationOffsetX = 0;
  std::int32_t FDecorationOffsetY = 0;
  std::int64_t FPosition = 0;
  std::int64_t FMin = 0;
  std::int64_t FMax = 100;
  TProgressDirection FDirection = pdLeftToRight;
};

// The filled length along an axis of length L: (position - min) * L / (max - min) truncated toward
// zero, its low 32 bits as a signed number, cut to L. Only meaningful when min < position and
// min < max. Values whose product overflows 64 bits give a defined, unspecified length.
std::int32_t FilledLength(std::int64_t position, std::int64_t min, std::int64_t max, std::int32_t length);

}  // namespace gatehouse
