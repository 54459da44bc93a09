// The image button: its state table driven by real mouse events, the click that disables its
// own button, frame strips and their animation, and the size-mismatch message; and its picture
// on a high-DPI screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include "gui/image_button.h"
#include "support/fixtures.h"

namespace gatehouse {
namespace {

QImage Solid(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

const QImage Up = Solid(10, 6, 0xff102030);
const QImage Over = Solid(10, 6, 0xff405060);
const QImage Down = Solid(10, 6, 0xff708090);
const QImage Dis = Solid(10, 6, 0xff445566);

void Mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  QMouseEvent event(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &event);
}

// The launcher's way: AutoSize on, FramesCount 1, pictures of the button's size. Ticks are off
// unless a test turns them on.
class ImageButton : public ::testing::Test {
 protected:
  ImageButton() {
    FBtn.setObjectName(QStringLiteral("StartBtn"));
    FBtn.SetInterval(0);
    FBtn.SetAutoSize(true);
    FBtn.SetPicture(Up);
    FBtn.SetUpPict(Up);
    FBtn.SetOverPict(Over);
    FBtn.SetDownPict(Down);
    FBtn.SetDisPict(Dis);
    QObject::connect(&FBtn, &TImage::clicked, [this] { ++FClicks; });
  }

  // e enter, l leave, D left press, U left release over the button, O left release outside,
  // d right press, u right release, - disable, + enable.
  void Play(const std::string& events) {
    for (const char c : events) switch (c) {
        case 'e': {
          QEnterEvent event(QPointF(2, 2), QPointF(2, 2), FBtn.mapToGlobal(QPointF(2, 2)));
          QCoreApplication::sendEvent(&FBtn, &event);
          break;
        }
        case 'l': {
          QEvent event(QEvent::Leave);
          QCoreApplication::sendEvent(&FBtn, &event);
          break;
        }
        case 'D':
          Mouse(FBtn, QEvent::MouseButtonPress, Qt::LeftButton, {3, 3});
          break;
        case 'U':
          Mouse(FBtn, QEvent::MouseButtonRelease, Qt::LeftButton, {3, 3});
          break;
        case 'O':
          Mouse(FBtn, QEvent::MouseButtonRelease, Qt::LeftButton, {30, 3});
          break;
        case 'd':
          Mouse(FBtn, QEvent::MouseButtonPress, Qt::RightButton, {3, 3});
          break;
        case 'u':
          Mouse(FBtn, QEvent::MouseButtonRelease, Qt::RightButton, {3, 3});
          break;
        case '-':
          FBtn.SetEnabled(false);
          break;
        case '+':
          FBtn.SetEnabled(true);
          break;
        default:
          FAIL() << "no event " << c;
      }
  }

  TImgBtn FBtn;
  int FClicks = 0;
};

TEST_F(ImageButton, StateTable) {
  const struct {
    const char* events;
    TImgBtnState state;
    const QImage& shown;
    bool pressed;
    int clicks;
  } cases[] = {
      {"", ibsUp, Up, false, 0},
      {"e", ibsOver, Over, false, 0},
      {"el", ibsUp, Up, false, 0},
      {"eD", ibsDown, Down, true, 0},
      {"eDU", ibsUp, Up, false, 1},  // the over picture returns only with the next enter
      {"eDUe", ibsOver, Over, false, 1},
      {"eDl", ibsDown, Down, true, 0},  // held: leaving and entering change nothing
      {"eDle", ibsDown, Down, true, 0},
      {"eDlO", ibsUp, Up, false, 0},  // released off the button: no click
      {"ed", ibsOver, Over, false, 0},
      {"edu", ibsOver, Over, false, 0},
      {"eDu", ibsDown, Down, false, 0},  // any release clears the press
      {"eDul", ibsUp, Up, false, 0},
      {"U", ibsUp, Up, false, 0},  // a release without a press on the button is no click
      {"-", ibsDisabled, Dis, false, 0},
      {"-eDUl", ibsDisabled, Dis, false, 0},
      {"e-+", ibsUp, Up, false, 0},  // enabling shows UpPict even under the pointer
      {"eD-U", ibsDisabled, Dis, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    TImgBtn& b = FBtn;
    b.SetEnabled(true);
    Mouse(b, QEvent::MouseButtonRelease, Qt::LeftButton, {-5, -5});  // a clean slate
    FClicks = 0;
    Play(c.events);
    EXPECT_EQ(b.State(), c.state);
    EXPECT_EQ(b.Picture(), c.shown);
    EXPECT_EQ(b.Pressed(), c.pressed);
    EXPECT_EQ(FClicks, c.clicks);
    EXPECT_EQ(b.Enabled(), b.isEnabled());
  }
}

TEST_F(ImageButton, ClickHandlerThatDisablesItsButtonLeavesTheDisabledPicture) {
  bool sawPressed = false;
  QObject::connect(&FBtn, &TImage::clicked, [&] {
    // The handler runs before the button's own release handling.
    sawPressed = FBtn.State() == ibsDown && FBtn.Pressed() && FBtn.Picture() == Down;
    FBtn.SetEnabled(false);
  });
  Play("eDU");
  EXPECT_TRUE(sawPressed);
  EXPECT_EQ(FClicks, 1);
  EXPECT_EQ(FBtn.State(), ibsDisabled);
  EXPECT_EQ(FBtn.Picture(), Dis);
  EXPECT_FALSE(FBtn.Pressed());
}

// Three 4 x 3 frames and their strip: frame 0 as is, then colour deltas whose alpha is noise.
struct TStrip {
  QImage frames[3];
  QImage strip{4, 9, QImage::Format_ARGB32};
  TStrip() {
    for (int i = 0; i < 3; ++i) {
      frames[i] = QImage(4, 3, QImage::Format_ARGB32);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
          frames[i].setPixel(x, y,
                             qRgba(x * 60 + i * 7, y * 80 + i * 31, (x ^ y) * 40 + i * 90, 50 + x * 40 + y));
    }
    // Every frame shows frame 0's alpha.
    for (int i = 1; i < 3; ++i)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
          frames[i].setPixel(x, y,
                             (frames[i].pixel(x, y) & 0x00ffffffu) | (frames[0].pixel(x, y) & 0xff000000u));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        strip.setPixel(x, y, frames[0].pixel(x, y));
        for (int i = 1; i < 3; ++i)
          strip.setPixel(x, i * 3 + y,
                         ((frames[i].pixel(x, y) ^ frames[i - 1].pixel(x, y)) & 0x00ffffffu) | 0x11000000u);
      }
  }
};

TEST_F(ImageButton, StripSplitsIntoExclusiveOrFramesAndTicksCycleThem) {
  const TStrip s;
  TImgBtn btn;
  btn.SetInterval(0);
  btn.resize(4, 3);
  btn.SetFramesCount(3);
  btn.SetUpPict(s.strip);
  ASSERT_EQ(btn.UpFrames().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(btn.UpFrames()[i], s.frames[i]) << i;
  EXPECT_EQ(SplitFrameStrip(s.strip, 4, 3, 3)[2], s.frames[2]);

  // Ticks show frames 0, 1, 2, 0 of the current state; a state without a strip shows its picture.
  btn.SetOverPict(Solid(4, 3, 0xff0000ff));
  for (const int frame : {0, 1, 2, 0}) {
    btn.OnTimer();
    EXPECT_EQ(btn.Picture(), s.frames[frame]) << frame;
  }
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&btn, &enter);
  EXPECT_EQ(btn.Picture(), Solid(4, 3, 0xff0000ff));
  btn.OnTimer();
  EXPECT_EQ(btn.Picture(), Solid(4, 3, 0xff0000ff));
  // The frame index is shared and kept across states.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&btn, &leave);
  EXPECT_EQ(btn.Picture(), s.frames[2]);

  // A picture of the button's size is no strip: no frames.
  btn.SetUpPict(Solid(4, 3, 0xff000000));
  EXPECT_TRUE(btn.UpFrames().empty());
}

TEST_F(ImageButton, FramesCountZeroIsOneAndIntervalZeroStopsTheTicks) {
  FBtn.SetFramesCount(0);
  EXPECT_EQ(FBtn.FramesCount(), 1u);

  const TStrip s;
  TImgBtn btn;
  btn.resize(4, 3);
  btn.SetFramesCount(3);
  btn.SetUpPict(s.strip);
  btn.SetInterval(5);
  EXPECT_TRUE(test::waitFor([&] {
    QCoreApplication::processEvents();
    return btn.Frame() == 2;
  }));
  btn.SetInterval(0);
  const std::uint32_t frame = btn.Frame();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
  EXPECT_EQ(btn.Frame(), frame);
  EXPECT_EQ(btn.Interval(), 0u);
}

TEST_F(ImageButton, WrongSizedPictureShowsTheMismatchMessage) {
  struct TSeen {
    QString text, caption;
  };
  std::vector<TSeen> seen;
  // Close each box as it opens, noting what it said.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.push_back({box->text(), box->windowTitle()});
      box->accept();
    }
  });
  closer.start(1);

  TImgBtn btn;
  btn.setObjectName(QStringLiteral("FullCheckBtn"));
  btn.SetInterval(0);
  btn.resize(105, 23);
  btn.SetUpPict(Solid(105, 46, 0xff123456));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, QStringLiteral("Wymiarowości się nie zgadzają w \"FullCheckBtn\"."));
  EXPECT_EQ(seen[0].caption, QStringLiteral("105x46; 105x23"));
  EXPECT_TRUE(btn.UpFrames().empty());

  // Examined again at the first tick, and only then.
  btn.OnTimer();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(btn.Picture(), Solid(105, 46, 0xff123456));
  btn.OnTimer();
  EXPECT_EQ(seen.size(), 2u);
}

// On a screen of twice the pixels the picture is stretched smoothly, as the Win32 window
// resamples its pictures: between a black and a white pixel lie greys.
TEST(Image, StretchedForAHighDpiScreenItIsSmooth) {
  QImage picture = Solid(2, 1, 0xff000000);
  picture.setPixel(1, 0, 0xffffffff);
  TImage image;
  image.SetAutoSize(true);
  image.SetPicture(picture);
  QImage screen(4, 2, QImage::Format_ARGB32);
  screen.fill(0xffff0000);
  screen.setDevicePixelRatio(2);
  image.render(&screen);
  EXPECT_EQ(qRed(screen.pixel(0, 0)), 0);
  EXPECT_EQ(qRed(screen.pixel(3, 0)), 255);
  for (const int x : {1, 2}) {
    EXPECT_GT(qRed(screen.pixel(x, 0)), 0) << x;
    EXPECT_LT(qRed(screen.pixel(x, 0)), 255) << x;
  }
}

}  // namespace
}  // namespace gatehouse
