// The stored window layout and the desktop entry, as files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/error.h"
#include "core/form_layout.h"
#include "platform/desktop_entry.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// The names are compared as one ordered list, so adding, removing, renaming or moving a block in
// mainform.layout fails here until the list follows.
TEST(WindowLayout, ShippedLayoutHoldsTheControlTableInStackingOrder) {
  const FormLayout layout = ParseLayout(ReadAll(SourceDir() / "resources" / "mainform.layout"));
  std::vector<std::string> names;
  for (const auto& c : layout.controls) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "background", "file_progress", "CloseBtn", "total_progress", "MinBtn", "WebsiteBtn",
                       "ForumBtn", "FbBtn", "CpBtn", "downloadStatus", "StartBtn", "FullCheckBtn",
                       "lblStatus", "engBtn", "secondlangBtn", "speedStatus", "DiscordBtn", "Panel1"}));
  const ControlSpec& second = *layout.Find("secondlangBtn");
  EXPECT_EQ(second.kind, TControlKind::Button);
  EXPECT_EQ(second.tag, 100);
  EXPECT_FALSE(second.visible);
  EXPECT_EQ(second.handler, "secondlangBtnClick");
  EXPECT_EQ(second.Property("disabled"), "lang_ar_dis");
  const ControlSpec& panel = *layout.Find("Panel1");
  EXPECT_EQ((std::vector<int>{panel.left, panel.top, panel.width, panel.height}),
            (std::vector<int>{784, 50, 465, 17}));
  EXPECT_EQ(ParseColour(layout.Find("speedStatus")->Property("colour")), 0x9B9189u);
}

TEST(WindowLayout, MalformedLayoutsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"kind = image\n", "line 1: key outside a block"},
      {"[a]\nbounds = 1 2 3 4\nkind = window\n", "line 3: unknown kind"},
      {"[a]\nbounds = 1 2 3\n", "line 2: bounds needs four numbers"},
      {"[a]\nbounds = 1 2 3 4\ntag = x\n", "line 3: tag is not a number"},
      {"[a]\nbounds = 1 2 3 4\nvisible = maybe\n", "line 3: expected yes or no"},
      {"[a]\nkind = bar\n", "line 1: a has no bounds"},
      {"[a]\nbounds = 0 0 1 1\n[a]\n", "line 3: control a appears twice"},
      {"[a\n", "line 1: malformed block name"},
  };
  for (const auto& c : cases) {
    try {
      ParseLayout(c.text);
      // Reached only when ParseLayout accepts the text; the loop then goes on, so one run shows
      // every case that fails.
      ADD_FAILURE() << c.text;
    } catch (const TLayoutError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Points HOME at a sandbox so that entries and icons land there. The member order matters: desktop
// is built from home, and oldHome is read at construction, before SetUp replaces the variable.
struct DesktopEntryTest : ::testing::Test {
  TSandbox home;
  fs::path desktop = home / "Schreibtisch";
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";

  void SetUp() override {
    setenv("HOME", home.Path().c_str(), 1);
    // With these set, the configuration and data folders could lie outside the sandbox; unset,
    // they are ~/.config and ~/.local/share, where the tests look.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    // The folder name differs from the fallback ~/Desktop, so an entry found there proves that
    // this file was read and $HOME expanded.
    WriteAll(home / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    fs::create_directories(desktop);
  }
  void TearDown() override { setenv("HOME", oldHome.c_str(), 1); }
};

TEST_F(DesktopEntryTest, EntryIsWrittenExecutableWithQuotedTargetAndIcon) {
  // The path holds a space, a quote, a dollar sign, a backslash and a percent sign, each of which
  // means something in an Exec line.
  const fs::path target = "/opt/my games/a\"b$c\\d%e/launcher";
  platform::CreateDesktopIcon(target, u"Gatehouse Demo", "/opt/my games", u"Play KORVANTEL", "PNG");
  const fs::path entry = desktop / "Gatehouse Demo.desktop";
  const fs::path icon = home / ".local" / "share" / "icons" / "Gatehouse Demo.png";
  // Two layers of escaping show in Exec. Quoting puts a backslash before the quote, the dollar
  // sign and the backslash, then every backslash is doubled for the file: one backslash in the
  // path becomes two, then four. The percent sign is doubled because a single one starts a field
  // code. Path stays as given.
  EXPECT_EQ(ReadAll(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Gatehouse Demo\n"
            "Comment=Play KORVANTEL\n"
            "Exec=\"/opt/my games/a\\\\\"b\\\\$c\\\\\\\\d%%e/launcher\"\n"
            "Path=/opt/my games\nIcon=" +
                icon.string() + "\nTerminal=false\n");
  EXPECT_EQ(ReadAll(icon), "PNG");
  struct stat st {};
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // Every start writes it again, replacing what the user changed.
  WriteAll(entry, "edited");
  platform::CreateDesktopIcon("/x/launcher", u"Gatehouse Demo", "/x", u"Play KORVANTEL", "PNG");
  EXPECT_NE(ReadAll(entry).find("Exec=\"/x/launcher\""), std::string::npos);
}

TEST_F(DesktopEntryTest, NothingWithoutNameOrDesktopFolder) {
  platform::CreateDesktopIcon("/x/launcher", u"", "/x", u"Play KORVANTEL", "PNG");
  EXPECT_TRUE(fs::is_empty(desktop));
  // Removes the folder only if it is empty, which the check above has just established.
  fs::remove(desktop);
  fs::remove(home / ".config" / "user-dirs.dirs");  // falls back to ~/Desktop, which is missing too
  EXPECT_TRUE(platform::DesktopFolder().empty());
  platform::CreateDesktopIcon("/x/launcher", u"Demo", "/x", u"Play KORVANTEL", "PNG");
  // The icon would go below .local, so its absence shows that neither call got as far as writing
  // one.
  EXPECT_FALSE(fs::exists(home / ".local"));
}

// A name that is not one file name would write the entry elsewhere, or under a name cut short at
// a zero (over a file of the user's).
TEST_F(DesktopEntryTest, ANameThatIsNotOneFileNameIsRefusedAndNothingWritten) {
  using namespace std::string_literals;
  WriteAll(desktop / "victim.txt", "the user's own file");
  // The s suffix keeps the zero and the text after it in the first name; a plain literal would end
  // at the zero and test an ordinary name.
  for (const std::u16string& name :
       {u"victim.txt\0zzz"s, u"Play/Now"s, u"..\\Play"s, u"line\nbreak"s, u".."s, u"."s}) {
    try {
      platform::CreateDesktopIcon("/x/launcher", name, "/x", u"Play KORVANTEL", "PNG");
      ADD_FAILURE() << testing::PrintToString(name) << ": no error";
    } catch (const TError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Bad shortcut name: ")) << e.what();
    }
  }
  EXPECT_EQ(ReadAll(desktop / "victim.txt"), "the user's own file");
  // Directory iteration leaves out "." and "..", so the one item counted is victim.txt.
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(home / ".local"));
}

TEST_F(DesktopEntryTest, UnwritableIconIsAnAssertionFailureAndNoEntry) {
  // A plain file in the folder's place makes the icon fail even for root, whom permission bits
  // would not stop.
  WriteAll(home / ".local" / "share" / "icons", "a file where the folder should be");
  try {
    platform::CreateDesktopIcon("/x/launcher", u"Demo", "/x", u"Play KORVANTEL", "PNG");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Assertion failure");
  }
  EXPECT_FALSE(fs::exists(desktop / "Demo.desktop"));
}

}  // namespace
}  // namespace gatehouse::test
