// The Win32 window pair under Wine, built from the Windows launcher's bundle: what its set-up does
// when the desktop shortcut fails, the taskbar object that waits for the shell's button, and the
// window scaled to its monitor's DPI.

#include <gtest/gtest.h>
#include <windowsx.h>

#include <cstdlib>

#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/run/window_run.h"
#include "support/fake_ports.h"
#include "support/fixtures.h"
#include "win32gui/dpi.h"
#include "win32gui/handles.h"
#include "win32gui/main_form.h"
#include "win32gui/ui_thread.h"

namespace gatehouse::test {
namespace {

using namespace gatehouse::win32gui;

struct Win32Form : ::testing::Test {
  TSandbox sandbox;
  TComScope com;
  TWin32UiThread ui;
  TEventLog log;
  TFakeDialogs dialogs{log};
  TFormServices services;
  std::vector<int> exits;
  FormLayout layout;

  void SetUp() override {
    services.resources = ReadBundleOf(BinDir() / "launcher.exe").resources;
    services.ui = &ui;
    services.dialogs = &dialogs;
    services.launcherPath = sandbox / "launcher.exe";
    services.exit = [this](int status) { exits.push_back(status); };
    services.title = u"KORVANTEL";
    layout = BundleLayout(services.resources);
  }
  // The configuration the background reads, with the shortcut written at every start.
  void Configure(const std::u16string& shortcutName) {
    SettingsFields fields;
    fields.update_url = u"http://127.0.0.1:9/";
    fields.shortcut_name = shortcutName;
    fields.skip_shortcut = u"0";
    fields.make_backup = u"0";
    fields.run_custom = u"game.exe";
    PutResource(services.resources,
                {TResourceType::RawData, SettingsResourceId, {}, EncodeSettingsBlock(fields)});
  }
};

// A shortcut that cannot be written is reported once; the background still becomes the layered
// backdrop and the foreground is set up.
TEST_F(Win32Form, AShortcutThatCannotBeWrittenIsReportedAndTheWindowSetsUp) {
  Configure(u"no/such");  // refused before anything is written, as a failed write would be
  TMainForm mainForm(layout, services);
  mainForm.FormCreate();
  TMainForm foreground(layout, services, &mainForm);
  foreground.FormCreate();
  ASSERT_EQ(dialogs.Boxes().size(), 1u) << testing::PrintToString(log.Events());
  EXPECT_NE(dialogs.Boxes()[0].text.find("Bad shortcut name"), std::string::npos) << dialogs.Boxes()[0].text;
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(::GetWindowLongPtrW(mainForm.Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(::GetWindowLongPtrW(foreground.Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(foreground.Texts().empty()) << "the foreground's set-up went on";
}

// The shell takes progress for a button only once it has made it, and makes it again when it
// restarts: the taskbar object is made then, and made anew each time.
TEST_F(Win32Form, TheTaskbarObjectWaitsForTheButtonAndIsMadeAgainForANewOne) {
  Configure(u"");
  TMainForm mainForm(layout, services);
  mainForm.FormCreate();
  TMainForm foreground(layout, services, &mainForm);
  foreground.FormCreate();
  ASSERT_TRUE(dialogs.Boxes().empty()) << testing::PrintToString(log.Events());
  EXPECT_FALSE(foreground.Taskbar()) << "made before the shell said the button exists";

  const UINT created = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
  ::SendMessageW(mainForm.Handle(), created, 0, 0);
  const TTaskbarPort* first = foreground.Taskbar().get();
  if (!first) GTEST_SKIP() << "no taskbar list object on this system";
  ::SendMessageW(mainForm.Handle(), created, 0, 0);
  EXPECT_TRUE(foreground.Taskbar());
  EXPECT_NE(foreground.Taskbar().get(), first) << "the shell restarted: a new object for the new button";
}

// The pair at each DPI: the size of both windows, where a button takes the mouse, where the
// window drags and the labels' font all scale from the layout's logical pixels, as the Qt window
// does. The first row is the DPI the system starts the window at (the test runs again with Wine
// set to 144 and 192, and GATEHOUSE_WINE_DPI saying so); the others arrive as the message a move to
// another monitor brings, first to the foreground, then to the background, as either may come first.
TEST_F(Win32Form, ThePairScalesWithItsMonitorsDpi) {
  DeclareDpiAwareness();
  Configure(u"");
  TMainForm mainForm(layout, services);
  mainForm.FormCreate();
  mainForm.ShowCentred();
  TMainForm foreground(layout, services, &mainForm);
  foreground.FormCreate();
  foreground.ShowCentred();
  ASSERT_TRUE(dialogs.Boxes().empty()) << testing::PrintToString(log.Events());
  if (const char* wineDpi = std::getenv("GATEHOUSE_WINE_DPI")) {
    EXPECT_EQ(mainForm.Dpi(), std::atoi(wineDpi)) << "the system's DPI, as the prefix sets it";
    EXPECT_EQ(foreground.Dpi(), std::atoi(wineDpi));
  }

  RECT backdrop{};
  ASSERT_TRUE(::GetWindowRect(mainForm.Handle(), &backdrop));
  const int backdropWidth = MulDiv(backdrop.right - backdrop.left, LogicalDpi, mainForm.Dpi());
  const int backdropHeight = MulDiv(backdrop.bottom - backdrop.top, LogicalDpi, mainForm.Dpi());
  const ControlSpec& status = *layout.Find("lblStatus");
  const ControlSpec& button = *layout.Find("WebsiteBtn");
  const ControlSpec& bar = *layout.Find("total_progress");  // a drag area

  for (const int dpi : {mainForm.Dpi(), 144, 192, 96, 120}) {
    SCOPED_TRACE(dpi);
    const RECT suggested{40, 30, 40 + Scaled(backdropWidth, dpi), 30 + Scaled(backdropHeight, dpi)};
    const bool moved = dpi != foreground.Dpi();
    if (moved) {
      ::SendMessageW(foreground.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
      ::SendMessageW(mainForm.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
      ASSERT_TRUE(dialogs.Boxes().empty()) << testing::PrintToString(log.Events());
    }
    RECT back{}, front{};
    ASSERT_TRUE(::GetWindowRect(mainForm.Handle(), &back));
    ASSERT_TRUE(::GetWindowRect(foreground.Handle(), &front));
    EXPECT_EQ(back.right - back.left, Scaled(backdropWidth, dpi));
    EXPECT_EQ(back.bottom - back.top, Scaled(backdropHeight, dpi));
    EXPECT_EQ(front.right - front.left, Scaled(800, dpi));
    EXPECT_EQ(front.bottom - front.top, Scaled(600, dpi));
    EXPECT_EQ(front.left, back.left) << "the foreground lies over the background";
    EXPECT_EQ(front.top, back.top);
    if (moved) {
      EXPECT_EQ(back.left, suggested.left);
      EXPECT_EQ(back.top, suggested.top);
    }

    // The font's character height, as GDI was asked for it.
    LOGFONTW font{};
    ASSERT_TRUE(::GetObjectW(foreground.lblStatus->Font(), sizeof(font), &font));
    EXPECT_EQ(font.lfHeight, -Scaled(status.IntProperty("font_size", 13), dpi));

    // The button takes the mouse at its scaled place: hovered, it shows its "over" picture there.
    const auto at = [&](const ControlSpec& c) {
      return POINT{MulDiv(2 * c.left + c.width, dpi, 2 * LogicalDpi),
                   MulDiv(2 * c.top + c.height, dpi, 2 * LogicalDpi)};
    };
    const Bitmap up = foreground.WebsiteBtn->Picture();
    EXPECT_NEAR(up.width, button.width * dpi / double(LogicalDpi), 1.0) << "resampled to the window's pixels";
    EXPECT_NEAR(up.height, button.height * dpi / double(LogicalDpi), 1.0);
    const POINT centre = at(button);
    ::SendMessageW(foreground.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(centre.x, centre.y));
    EXPECT_NE(foreground.WebsiteBtn->Picture(), up) << "hovered";
    ::SendMessageW(foreground.Handle(), WM_MOUSELEAVE, 0, 0);

    const POINT drag = at(bar);
    EXPECT_EQ(::SendMessageW(foreground.Handle(), WM_NCHITTEST, 0,
                             MAKELPARAM(front.left + drag.x, front.top + drag.y)),
              HTCAPTION);
  }
}

}  // namespace
}  // namespace gatehouse::test
