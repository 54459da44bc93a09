// The real launcher as a window under Xvfb, driven by xdotool like a person would: the start-up
// run against PHP's built-in server, dragging, Full check, Start, the window manager's close. The
// screen is read from Xvfb's frame buffer file; screenshots of both languages are kept for the
// documentation.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/base/settings.h"
#include "engine/scripted_server.h"
#include "gui/image_button.h"
#include "gui/main_form.h"
#include "gui/progress_bar.h"
#include "gui/qt_ports.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// Screens the tests take, kept in the build tree (the documentation's pictures come from here).
void SaveShot(const QImage& image, const std::string& name) {
  const fs::path dir = BinDir().parent_path() / "screenshots";
  fs::create_directories(dir);
  image.save(QString::fromStdString((dir / name).string()));
}

bool OnPath(const char* program) {
  return RunProgram({"/bin/sh", "-c", std::string("command -v ") + program}) == 0;
}

// Output of a program run to its end (the log is appended to, so it starts empty).
std::string Capture(const std::vector<std::string>& argv, const fs::path& log) {
  fs::remove(log);
  RunProgram(argv, log);
  return ReadAll(log);
}

// Reads the frame buffer Xvfb keeps as an XWD file (32 bits per pixel, no colour map needed).
QImage ReadXwd(const fs::path& path) {
  const std::string data = ReadAll(path);
  if (data.size() < 100) return {};
  const auto word = [&](std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  };
  const std::uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7),
                      bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
  const std::size_t start = headerSize + 12 * std::size_t(colours);
  if (bitsPerPixel != 32 || data.size() < start + std::size_t(bytesPerLine) * height) return {};
  QImage image(int(width), int(height), QImage::Format_RGB32);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(data.data()) + start + std::size_t(y) * bytesPerLine;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + 4 * x;
      out[x] = byteOrder == 0 ? qRgb(p[2], p[1], p[0]) : qRgb(p[1], p[2], p[3]);
    }
  }
  return image;
}

// Asks a window to close the way a window manager's close button does: the WM_DELETE_WINDOW
// message of the WM_PROTOCOLS protocol. Returns false when the X server cannot be reached.
bool SendDeleteWindow(const std::string& display, std::uint32_t window) {
  struct TDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  const std::unique_ptr<xcb_connection_t, TDisconnect> connection(xcb_connect(display.c_str(), nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return false;
  const auto atom = [c](const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  if (message.type == XCB_ATOM_NONE || message.data.data32[0] == XCB_ATOM_NONE) return false;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  return xcb_flush(c) > 0;
}

// An X server of our own, with its screen readable as a file. Xvfb picks a free display itself and
// names it once it accepts connections. It never resets: a server resets whenever its last client
// leaves (each xdotool poll), and a client that connects during the reset is turned away.
class TXvfb {
 public:
  explicit TXvfb(const fs::path& dir) : FDir(dir / "fb"), FLog(dir / "xvfb.log") {
    fs::create_directories(FDir);
    const fs::path named = dir / "display";
    FProcess = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec Xvfb -displayfd 3 \"$@\" 3>\"$0\"", named.string(),
                                 "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", "-fbdir",
                                 FDir.string()},
        FLog);
    if (!waitFor([&] {
          const std::string number = ReadAll(named);
          if (!number.empty() && number.back() == '\n') FName = ":" + number.substr(0, number.size() - 1);
          return !FName.empty() || !FProcess->Running();
        }) ||
        !FProcess->Running())
      FProcess.reset();
  }
  bool Ok() const { return FProcess != nullptr; }
  const std::string& Name() const { return FName; }
  std::string Log() const { return ReadAll(FLog); }
  bool Running() { return FProcess && FProcess->Running(); }
  QImage Screen() const { return ReadXwd(FDir / "Xvfb_screen0"); }

 private:
  fs::path FDir, FLog;
  std::string FName;
  std::unique_ptr<TChildProcess> FProcess;
};

struct XvfbTest : ::testing::Test {
  TSandbox work;
  std::unique_ptr<TXvfb> xvfb;
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";

  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    xvfb = std::make_unique<TXvfb>(work.Path());
    ASSERT_TRUE(xvfb->Ok()) << "Xvfb could not be started: " << xvfb->Log();
    setenv("DISPLAY", xvfb->Name().c_str(), 1);
    setenv("HOME", work.Path().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    // No session bus: with a display but no address, libdbus would launch a daemon that outlives us.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override { setenv("HOME", oldHome.c_str(), 1); }

  std::string Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Capture(args, work / "xdotool.log");
  }
  // The launcher's two windows (same title), background first as X lists them. Message boxes carry
  // the title after their caption, so the name must match whole.
  std::vector<std::string> Windows() {
    std::istringstream in(Xdotool({"search", "--onlyvisible", "--name", "^KORVANTEL$"}));
    std::vector<std::string> ids;
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
  }
  QPoint Position(const std::string& window) {
    const std::string out = Xdotool({"getwindowgeometry", window});
    const auto at = out.find("Position: ");
    if (at == std::string::npos) return {-1, -1};
    int x = -1, y = -1;
    std::sscanf(out.c_str() + at + 10, "%d,%d", &x, &y);
    return {x, y};
  }
  // Where the visible windows are now; asked afresh, as X window ids may change while Qt settles.
  std::vector<QPoint> Positions() {
    std::vector<QPoint> at;
    for (const std::string& window : Windows()) at.push_back(Position(window));
    return at;
  }
  // Presses the left button at from, moves by offset in five steps, releases.
  void Drag(QPoint from, QPoint offset) {
    Xdotool({"mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1"});
    for (int step = 1; step <= 5; ++step) {
      const QPoint to = from + offset * step / 5;
      Xdotool({"mousemove", "--sync", std::to_string(to.x()), std::to_string(to.y())});
    }
    Xdotool({"mouseup", "1"});
  }
  void Click(QPoint at) {
    Xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }
  // Writes a copy of the launcher into install, configured for the server and the game at run.
  void Configure(const fs::path& install, const std::string& url, const std::string& run,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{(BinDir() / "configsmith").string(),
                                  "write",
                                  "--in",
                                  (BinDir() / "launcher").string(),
                                  "--out",
                                  (install / "launcher").string(),
                                  "--url",
                                  url,
                                  "--run",
                                  run};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunProgram(argv, work / "configsmith.log"), 0) << ReadAll(work / "configsmith.log");
  }
};

TEST_F(XvfbTest, StartupRunDragFullCheckAndStart) {
  fs::path game = work / "game", tree = work / "tree", install = work / "install";
  WriteAll(game / "bin" / "game", "#!/bin/sh\npwd > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(game / "bin" / "game", fs::perms::owner_all);
  WriteAll(game / "data" / "town.map", std::string(300'000, 'x'));
  ASSERT_EQ(RunProgram({(BinDir() / "publish").string(), game.string(), tree.string(), "--with-script",
                        "--timestamp", "1234"},
                       work / "publish.log"),
            0)
      << ReadAll(work / "publish.log");
  TPhpServer server(tree, false);
  fs::create_directories(work / "Desktop");
  // The game is installed already (with its executable mode, which payloads do not carry); the
  // run brings the rest.
  fs::create_directories(install / "bin");
  fs::copy_file(game / "bin" / "game", install / "bin" / "game");
  ASSERT_NO_FATAL_FAILURE(
      Configure(install, server.BaseUrl(), "bin\\game", {"--shortcut", "KORVANTEL", "--skip-shortcut", "0"}));

  fs::create_directories(work / "cwd");
  fs::current_path(work / "cwd");
  TChildProcess launcher({(install / "launcher").string()}, work / "launcher.log");
  std::vector<std::string> windows;
  ASSERT_TRUE(waitFor([&] { return (windows = Windows()).size() == 2; }))
      << ReadAll(work / "launcher.log") << "\nXvfb: " << xvfb->Log() << " running: " << xvfb->Running();
  EXPECT_NE(ReadAll(work / "Desktop" / "KORVANTEL.desktop").find("Comment=Play KORVANTEL"),
            std::string::npos);

  // The run brings the folder in line and writes the timestamp.
  ASSERT_TRUE(waitFor([&] { return fs::exists(install / "bin" / "data.dat"); }))
      << ReadAll(work / "launcher.log");
  EXPECT_EQ(ReadAll(install / "data" / "town.map"), ReadAll(game / "data" / "town.map"));
  const std::vector<QPoint> start = Positions();
  ASSERT_EQ(start.size(), 2u);
  const QPoint origin = start[0];
  ASSERT_EQ(start[1], origin);
  const auto barFilled = [&] {
    // The end state fills the bar: its right end shows the bar picture, not the empty background.
    const QImage screen = xvfb->Screen();
    const QImage bar = QImage::fromData(
        QByteArray::fromStdString(ReadAll(SourceDir() / "resources" / "skin" / "total_progress_bar.png")));
    const QPoint p = origin + QPoint(163 + 340, 429 + 15);
    return !screen.isNull() && screen.pixel(p) == bar.pixel(340, 15);
  };
  EXPECT_TRUE(waitFor(barFilled));
  const QImage before = xvfb->Screen().copy(QRect(origin, QSize(800, 600)));
  SaveShot(before, "launcher-run-end.png");

  // Dragging the status line (a drag area of the foreground) moves both windows; so does dragging
  // the background where the foreground is cut away. Both move as one: the pair shows at the new
  // place exactly as it showed before.
  const auto showsAsBefore = [&](QPoint at) {
    return [&, at] {
      const QImage now = xvfb->Screen().copy(QRect(at, QSize(800, 600)));
      int differing = 0;
      for (int y = 0; y < 600; y += 2)
        for (int x = 0; x < 800; x += 2) differing += now.pixel(x, y) != before.pixel(x, y);
      return differing < 400;  // the pointer may cover a few pixels
    };
  };
  // Where the backdrop is fully transparent a press is not the launcher's: nothing moves.
  const QImage backdrop(QString::fromStdString((SourceDir() / "resources/skin/background.png").string()));
  const QPoint clearCorner(2, 2);
  ASSERT_EQ(qAlpha(backdrop.pixel(clearCorner)), 0);
  Drag(origin + clearCorner, QPoint(40, 40));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Positions(), start);

  Drag(origin + QPoint(300, 465), QPoint(-50, -40));
  QPoint at = origin - QPoint(50, 40);
  EXPECT_TRUE(waitFor(showsAsBefore(at)));
  SaveShot(xvfb->Screen(), "after-drag.png");

  const QPoint backgroundOnly(400, 250);  // outside every control, where the backdrop is opaque
  ASSERT_EQ(qAlpha(backdrop.pixel(backgroundOnly)), 255);
  Drag(at + backgroundOnly, QPoint(30, 20));
  at += QPoint(30, 20);
  EXPECT_TRUE(waitFor(showsAsBefore(at)));
  EXPECT_EQ(Positions(), std::vector<QPoint>(2, at));

  // Full check fetches the manifest again (the buttons were enabled by the run's end).
  const auto manifestFetches = [&] {
    const std::string log = ReadAll(server.Log());
    std::size_t n = 0;
    for (std::size_t i = log.find("files.xml"); i != std::string::npos; i = log.find("files.xml", i + 1)) ++n;
    return n;
  };
  const std::size_t fetches = manifestFetches();
  Click(at + QPoint(571 + 50, 479 + 11));
  EXPECT_TRUE(waitFor([&] { return manifestFetches() > fetches; }));

  // Start runs the game in its own folder, and the launcher ends.
  ASSERT_TRUE(waitFor([&] {
    Click(at + QPoint(525 + 99, 423 + 20));
    return waitFor([&] { return fs::exists(install / "bin" / "started"); }, std::chrono::seconds(1));
  })) << ReadAll(work / "launcher.log")
      << " running: " << launcher.Running()
      << " game mode: " << int(fs::status(install / "bin" / "game").permissions());
  EXPECT_EQ(ReadAll(install / "bin" / "started"), (install / "bin").string() + "\n");
  EXPECT_TRUE(waitFor([&] { return !launcher.Running(); }));
}

// A message box without owner blocks the pair: while it is up neither window can be dragged, by
// its drag areas or by the background; once it is closed they can.
TEST_F(XvfbTest, WhileAMessageBoxIsUpNeitherWindowCanBeDragged) {
  const fs::path tree = work / "tree", install = work / "install";
  // A manifest cut inside an entry: the start-up run stops at an "Error in XML file!" box.
  WriteAll(tree / "files.xml", "<files><header timestamp=\"1234\"/><file path=\"a.txt\" hash=");
  TPhpServer server(tree, false);
  fs::create_directories(install);
  ASSERT_NO_FATAL_FAILURE(Configure(install, server.BaseUrl(), "game"));
  TChildProcess launcher({(install / "launcher").string()}, work / "launcher.log");
  std::string box;
  ASSERT_TRUE(waitFor([&] {
    return !(box = Xdotool({"search", "--onlyvisible", "--name", "Error in XML file!"})).empty();
  })) << ReadAll(work / "launcher.log");
  const std::vector<QPoint> before = Positions();
  ASSERT_EQ(before.size(), 2u);
  const QPoint origin = before[0];
  ASSERT_EQ(before[1], origin);

  Drag(origin + QPoint(300, 465), QPoint(-50, -40));  // the status line
  Drag(origin + QPoint(400, 250), QPoint(30, 20));    // the background
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Positions(), before);

  // The run refuses the cut manifest in one box; closing it gives the pair back.
  const auto boxes = [&] { return Xdotool({"search", "--onlyvisible", "--name", "Error in XML file!"}); };
  ASSERT_TRUE(waitFor([&] { return !(box = boxes()).empty(); }));
  box = box.substr(0, box.find('\n'));
  Xdotool({"windowfocus", "--sync", box});
  Xdotool({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return boxes().find(box) == std::string::npos; }));
  ASSERT_EQ(boxes(), "");
  Drag(origin + QPoint(300, 465), QPoint(-50, -40));
  EXPECT_TRUE(waitFor([&] { return Positions() == std::vector<QPoint>(2, origin - QPoint(50, 40)); }))
      << ReadAll(work / "launcher.log");
}

// The window manager's close, of either window, while a payload is on its way from a server that
// never sends it (it holds each payload's answer after its headers until the launcher has gone): the
// launcher leaves as the skin's close button does, without waiting for the run.
TEST_F(XvfbTest, TheWindowManagersCloseLeavesDuringAStalledTransfer) {
  const fs::path game = work / "game", tree = work / "tree", install = work / "install";
  WriteAll(game / "data" / "town.map", std::string(300'000, 'x'));
  ASSERT_EQ(RunProgram({(BinDir() / "publish").string(), game.string(), tree.string(), "--timestamp", "1234"},
                       work / "publish.log"),
            0)
      << ReadAll(work / "publish.log");
  TScriptedServer server;
  server.ServeFolder(tree);
  server.HoldBody("/download.php", 0);
  server.HoldBody("/data/town.map.bz2", 0);
  fs::create_directories(install);
  ASSERT_NO_FATAL_FAILURE(Configure(install, server.BaseUrl(), "game"));

  for (const std::size_t closed : {0u, 1u, 2u}) {  // MainForm, MainFormFG, then SIGTERM
    // The last launcher's held answers have seen it go.
    ASSERT_TRUE(waitFor([&] { return server.Waiting() == 0; }));
    TChildProcess launcher({(install / "launcher").string()}, work / "launcher.log");
    ASSERT_TRUE(waitFor([&] { return Windows().size() == 2; })) << ReadAll(work / "launcher.log");
    ASSERT_TRUE(waitFor([&] { return server.Waiting() > 0; }))
        << "no payload was asked for: " << ReadAll(work / "launcher.log");
    // A signal is sent once: a second one would end the launcher outright, as it is meant to.
    if (closed == 2) ::kill(launcher.Pid(), SIGTERM);
    // Asked again while the launcher runs: a close sent in the first instants after the windows
    // appear at times never reaches Qt (its log shows no such event), and a person would click
    // again. Window ids are read afresh each time. The wait's guard bounds correctness, not speed: a
    // launcher waiting for the run would never end, however often it is asked.
    EXPECT_TRUE(waitFor([&] {
      const std::vector<std::string> windows = Windows();
      if (closed < 2 && windows.size() == 2)
        SendDeleteWindow(xvfb->Name(), std::uint32_t(std::stoul(windows[closed])));
      return waitFor([&] { return !launcher.Running(); }, std::chrono::seconds(2));
    })) << "closed window "
        << closed << ": " << ReadAll(work / "launcher.log");
    EXPECT_FALSE(fs::exists(install / "data" / "town.map"));
    // A signal stops the run, which takes its temporary with it.
    if (closed == 2) {
      // It ended by itself, having stopped its run, rather than being killed by the signal.
      EXPECT_TRUE(WIFEXITED(launcher.WaitStatus())) << launcher.WaitStatus();
      EXPECT_TRUE(!fs::exists(install / "data") || fs::is_empty(install / "data"))
          << "a temporary was left behind";
    }
  }
}

// The window in both languages at the end of a run, for the documentation: the pair is built in
// this process on the test's X server, and the language switched the way its button does.
TEST_F(XvfbTest, ScreenshotsInBothLanguages) {
  int argc = 1;
  char name[] = "gatehouse-screenshots";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TQtUiThread ui;
  TQtDialogs dialogs(ui);
  TFormServices services;
  services.resources = ReadBundleOf(BinDir() / "launcher").resources;
  services.ui = &ui;
  services.dialogs = &dialogs;
  services.launcherPath = work / "launcher";
  services.exit = [](int status) { FAIL() << "exit " << status; };
  services.taskbar = [] { return TTaskbarHolder(); };
  const FormLayout layout =
      ParseLayout(FindResource(services.resources, TResourceType::Layout, "TMAINFORM")->data);
  TMainForm mainForm(layout, services);
  mainForm.FormCreate();
  mainForm.ShowCentred();
  TMainForm fg(layout, services, &mainForm);
  fg.FormCreate();
  fg.ShowCentred();
  // The end state of a run that brought files.
  fg.lblStatus->SetTag(6);
  fg.lblStatus->SetCaption(fg.Texts()[6]);
  fg.total_progress->SetPosition(fg.total_progress->Max());
  fg.StartBtn->SetEnabled(true);
  fg.FullCheckBtn->SetEnabled(true);

  Xdotool({"mousemove", "0", "0"});  // the pointer stays out of the pictures
  const auto settle = [&] {
    for (int i = 0; i < 50; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return xvfb->Screen().copy(QRect(mainForm.pos(), mainForm.size()));
  };
  const QImage english = settle();
  fg.secondlangBtnClick();
  EXPECT_EQ(fg.lblStatus->Caption(), fg.Texts()[6]);
  EXPECT_EQ(fg.lblStatus->layoutDirection(), Qt::RightToLeft);
  const QImage arabic = settle();
  EXPECT_NE(english, arabic);
  SaveShot(english, "window-en.png");
  SaveShot(arabic, "window-ar.png");
}

}  // namespace
}  // namespace gatehouse::test
