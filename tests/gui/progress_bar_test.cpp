// The image progress bar, pixel by pixel: which part of the bar is revealed, where the peak
// sits, what is blended and what is copied, and that every setter repaints at once.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWindow>

#include <limits>

#include "gui/progress_bar.h"
#include "support/fixtures.h"

namespace gatehouse {
namespace {

constexpr QRgb BackgroundColour = 0xff0a141e;
constexpr QRgb PeakColour = 0xff00ff00;

// A bar whose every pixel tells its coordinates, so a stretched or shifted reveal shows.
QImage BarPattern(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x & 0xff, (x >> 8) | (y << 2), 0x80, 0xff));
  return image;
}

QImage Solid(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

class ProgressBar : public ::testing::Test {
 protected:
  void Skin(int w, int h) {
    FBar.SetBackground(Solid(w, h, BackgroundColour));
    FBar.SetBar(BarPattern(w, h));
  }
  void Set(std::int64_t min, std::int64_t max, std::int64_t position, TProgressDirection direction) {
    FBar.SetMin(min);
    FBar.SetMax(max);
    FBar.SetPosition(position);
    FBar.SetProgressDirection(direction);
  }
  bool Revealed(int x, int y) const {
    return FBar.Buffer().pixel(x, y) == (BarPattern(FBar.width(), FBar.height()).pixel(x, y) | 0xff000000u);
  }
  // The revealed span along the fill axis, read across the middle of the other axis; {-1, -1}
  // when nothing is revealed. Checks that the span is one unbroken run of bar pixels and that
  // everything else is background.
  std::pair<int, int> Span(bool horizontal) const {
    const int length = horizontal ? FBar.width() : FBar.height();
    int first = -1, last = -1;
    for (int i = 0; i < length; ++i) {
      const int x = horizontal ? i : FBar.width() / 2;
      const int y = horizontal ? FBar.height() / 2 : i;
      if (Revealed(x, y)) {
        if (first < 0) first = i;
        EXPECT_TRUE(last < 0 || last == i - 1) << "gap before " << i;
        last = i;
      } else {
        EXPECT_EQ(FBar.Buffer().pixel(x, y), BackgroundColour) << i;
      }
    }
    return {first, last};
  }

  TALProgressBar FBar;
};

TEST_F(ProgressBar, RevealsTheBarAtTheSameCoordinates) {
  const struct {
    const char* what;
    int w, h;
    std::int64_t min, max, position;
    TProgressDirection direction;
    std::pair<int, int> span;
  } cases[] = {
      {"half, left to right", 359, 30, 0, 100, 50, pdLeftToRight, {0, 178}},
      {"half, right to left", 359, 30, 0, 100, 50, pdRightToLeft, {180, 358}},
      {"half, bottom to top", 359, 23, 0, 100, 50, pdBottomToTop, {12, 22}},
      {"half, top to bottom", 359, 23, 0, 100, 50, pdTopToBottom, {0, 10}},
      {"negative min", 359, 30, -50, 50, 0, pdLeftToRight, {0, 178}},
      {"all negative", 100, 10, -300, -100, -250, pdLeftToRight, {0, 24}},
      {"position at min", 359, 30, 0, 100, 0, pdLeftToRight, {-1, -1}},
      {"position below min", 359, 30, 0, 100, -5, pdLeftToRight, {-1, -1}},
      {"max equal to min", 359, 30, 7, 7, 50, pdLeftToRight, {-1, -1}},
      {"max below min", 359, 30, 100, 0, 150, pdRightToLeft, {-1, -1}},
      {"position at max", 359, 30, 0, 100, 100, pdLeftToRight, {0, 358}},
      {"position past max", 359, 30, 0, 100, 1000, pdBottomToTop, {0, 29}},
      {"product beyond 32 bits", 359, 30, 0, 1'000'000'000'000, 500'000'000'000, pdLeftToRight, {0, 178}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Skin(c.w, c.h);
    Set(c.min, c.max, c.position, c.direction);
    const bool horizontal = c.direction == pdLeftToRight || c.direction == pdRightToLeft;
    EXPECT_EQ(Span(horizontal), c.span);
  }
}

TEST(FilledLengthOf, SignedSixtyFourBitArithmeticLowThirtyTwoBits) {
  EXPECT_EQ(FilledLength(50, 0, 100, 359), 179);  // truncated, not rounded
  EXPECT_EQ(FilledLength(1, 0, 3, 2), 0);
  EXPECT_EQ(FilledLength(500, 0, 100, 359), 359);                // cut to the length
  EXPECT_EQ(FilledLength(std::int64_t{1} << 32, 0, 1, 359), 0);  // 359 * 2^32: its low 32 bits are 0
  // Extreme values do not overflow into undefined behaviour.
  EXPECT_LE(FilledLength(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), 359),
            359);
}

TEST_F(ProgressBar, PeakRidesCentredOnTheLeadingEdge) {
  Skin(359, 30);
  FBar.SetPeak(Solid(10, 8, PeakColour));
  Set(0, 100, 50, pdLeftToRight);
  // Edge at 179: the peak covers columns 174-183, rows 11-18.
  auto peakColumns = [&](int y) {
    std::pair<int, int> span{-1, -1};
    for (int x = 0; x < FBar.width(); ++x)
      if (FBar.Buffer().pixel(x, y) == PeakColour) {
        if (span.first < 0) span.first = x;
        span.second = x;
      }
    return span;
  };
  EXPECT_EQ(peakColumns(11), std::make_pair(174, 183));
  EXPECT_EQ(peakColumns(18), std::make_pair(174, 183));
  EXPECT_EQ(peakColumns(10), std::make_pair(-1, -1));
  EXPECT_EQ(peakColumns(19), std::make_pair(-1, -1));

  FBar.SetPeakX(3);
  FBar.SetPeakY(-11);
  EXPECT_EQ(peakColumns(0), std::make_pair(177, 186));
  EXPECT_EQ(peakColumns(8), std::make_pair(-1, -1));

  // An odd peak is squeezed one pixel along the fill axis.
  FBar.SetPeakX(0);
  FBar.SetPeakY(0);
  FBar.SetPeak(Solid(11, 8, PeakColour));
  EXPECT_EQ(peakColumns(15), std::make_pair(174, 183));

  // At or past Max there is no peak; below Min neither.
  for (const std::int64_t position : {100, 101, 0}) {
    FBar.SetPosition(position);
    EXPECT_EQ(peakColumns(15), std::make_pair(-1, -1)) << position;
  }
}

TEST_F(ProgressBar, VerticalPeakCentresAcrossTheWidth) {
  Skin(20, 23);
  FBar.SetPeak(Solid(6, 4, PeakColour));
  Set(0, 100, 50, pdBottomToTop);
  // f = 11, edge at row 12: rows 10-13; columns (20 - 6) / 2 = 7 to 12.
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(FBar.Buffer().pixel(x, y) == PeakColour, y >= 10 && y <= 13 && x >= 7 && x <= 12)
          << x << "," << y;
}

TEST_F(ProgressBar, BackgroundAndBarLoseAlphaPeakAndDecorationBlend) {
  // Colours under alpha 0 are drawn as stored, not blended away.
  FBar.SetBackground(Solid(40, 10, qRgba(11, 22, 33, 0)));
  FBar.SetBar(Solid(40, 10, qRgba(200, 100, 50, 0)));
  Set(0, 100, 50, pdLeftToRight);
  EXPECT_EQ(FBar.Buffer().pixel(5, 5), qRgb(200, 100, 50));
  EXPECT_EQ(FBar.Buffer().pixel(30, 5), qRgb(11, 22, 33));

  // The decoration is drawn last, blended, whatever the progress.
  FBar.SetDecoration(Solid(4, 3, qRgba(255, 0, 0, 0)));
  FBar.SetDecorX(30);
  FBar.SetDecorY(2);
  EXPECT_EQ(FBar.Buffer().pixel(31, 3), qRgb(11, 22, 33));
  FBar.SetDecoration(Solid(4, 3, qRgba(255, 255, 255, 255)));
  FBar.SetPosition(0);
  EXPECT_EQ(FBar.Buffer().pixel(30, 2), qRgb(255, 255, 255));
  EXPECT_EQ(FBar.Buffer().pixel(33, 4), qRgb(255, 255, 255));
  EXPECT_EQ(FBar.Buffer().pixel(34, 4), qRgb(11, 22, 33));
  EXPECT_EQ(FBar.Buffer().pixel(29, 2), qRgb(11, 22, 33));
  // A half-transparent peak is blended onto the bar beneath it.
  FBar.SetPosition(50);
  FBar.SetPeak(Solid(2, 10, qRgba(0, 0, 0, 128)));
  const QRgb blended = FBar.Buffer().pixel(19, 5);
  EXPECT_NEAR(qRed(blended), 100, 2);
  EXPECT_NEAR(qGreen(blended), 50, 2);
}

TEST_F(ProgressBar, BackgroundSetsTheSizeAndEverySetterRepaintsAtOnce) {
  EXPECT_EQ(FBar.size(), QSize(200, 20));
  FBar.SetBackground(Solid(427, 23, BackgroundColour));
  EXPECT_EQ(FBar.size(), QSize(427, 23));
  EXPECT_EQ(FBar.Buffer().size(), QSize(427, 23));

  struct TCounting : TALProgressBar {
    int paints = 0;
    void paintEvent(QPaintEvent* e) override {
      ++paints;
      TALProgressBar::paintEvent(e);
    }
  } bar;
  bar.SetBackground(Solid(30, 10, BackgroundColour));
  bar.SetBar(BarPattern(30, 10));
  bar.show();
  ASSERT_TRUE(test::waitFor([&] {
    QCoreApplication::processEvents();
    return bar.windowHandle() && bar.windowHandle()->isExposed();
  }));
  const std::function<void()> setters[] = {
      [&] { bar.SetPosition(bar.Position()); },
      [&] { bar.SetMax(bar.Max()); },
      [&] { bar.SetMin(bar.Min()); },
      [&] { bar.SetProgressDirection(bar.Direction()); },
      [&] { bar.SetPeakX(0); },
      [&] { bar.SetDecorY(0); },
      [&] { bar.SetPeak(QImage()); },
      [&] { bar.SetBar(BarPattern(30, 10)); },
  };
  for (const auto& set : setters) {
    const int before = bar.paints;
    set();  // no event loop runs in between: the repaint is synchronous
    EXPECT_EQ(bar.paints, before + 1);
  }
  // What reaches the surface is the composed buffer.
  bar.SetPosition(40);
  EXPECT_EQ(bar.grab().toImage().convertToFormat(QImage::Format_RGB32), bar.Buffer());
}

}  // namespace
}  // namespace gatehouse
