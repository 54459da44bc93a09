// The Win32 window pair under Wine, built from the Windows launcher's bundle: what its set-up does
// when the desktop shortcut fails, and the taskbar object that waits for the shell's button.

#include <gtest/gtest.h>

#include "core/settings_block.h"
#include "core/text.h"
#include "engine/resources.h"
#include "engine/window_run.h"
#include "support/fake_ports.h"
#include "support/fixtures.h"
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

}  // namespace
}  // namespace gatehouse::test
