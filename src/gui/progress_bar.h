#pragma once
// TALProgressBar: a progress bar drawn from four pictures. Background and bar are opaque (their
// alpha is dropped when set), peak and decoration are blended. Every setter composes the control
// at once into its own off-screen buffer and repaints synchronously, even when the value is
// unchanged. Min, Max and Position are stored as given, never clamped; Paint copes with any mix.
// UI thread only.

#include <QImage>
#include <QWidget>

#include <cstdint>

#include "engine/base/ports.h"
#include "skin/bar.h"

namespace gatehouse {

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

  // The pictures as drawn (background and bar already opaque) and the offsets.
  const BarLook& Look() const { return FLook; }
  std::int64_t Min() const { return FValue.min; }
  std::int64_t Max() const override { return FValue.max; }
  std::int64_t Position() const override { return FValue.position; }
  TProgressDirection Direction() const { return FValue.direction; }

  // Composes the control into its buffer and puts it on screen now.
  void Paint();
  // The last composed picture (opaque, the control's size).
  const QImage& Buffer() const { return FBuffer; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Compose();

  BarLook FLook;
  BarValue FValue;
  QImage FBuffer;
};

}  // namespace gatehouse
