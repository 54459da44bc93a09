/*
 * Checks the text of the scripts that replace a launcher, searching it for fragments without
 * running it, and checks which file names may go into them.
 */
#include "core/replace_script.h"

#include <gtest/gtest.h>

namespace gatehouse {
namespace {

// The command processor reads a script in the console's code page, which some systems will not
// switch to UTF-8: the names reach it as arguments, and the system's programs by their full path.
TEST(UpdateBat, HoldsNoNameAndCallsTheSystemsOwnPrograms) {
  for (const bool renameNew : {true, false}) {
    const std::string bat = BuildUpdateBat({4242, "M\xC3\xBDLauncher.exe", "L\xC3\xA4uncher.exe", renameNew});
    EXPECT_EQ(bat.find("chcp"), std::string::npos);
    // Catches the first name only: the second has ä before "uncher.exe" and would show up in the
    // byte check below.
    EXPECT_EQ(bat.find("auncher.exe"), std::string::npos);
    // Unsigned, as 0xC3 in a signed char is -61 and would pass.
    for (unsigned char c : bat) EXPECT_LT(c, 0x80);
    EXPECT_NE(bat.find("\"%sys%\\taskkill.exe\" /PID 4242 "), std::string::npos);
    EXPECT_NE(bat.find("set \"sys=%SystemRoot%\\System32\""), std::string::npos);
    EXPECT_NE(bat.find("start \"\" \"%~1\" \"--replace-failed=%why%\""), std::string::npos);
    // %~1 is the old launcher and %~2 the new one: a rename moves the .new copy onto %~2,
    // otherwise %~1 is deleted.
    EXPECT_NE(bat.find(renameNew ? "move /y \"%~2.new\" \"%~2\"" : "del \"%~1\""), std::string::npos);
    EXPECT_TRUE(bat.ends_with("del update.bat\r\n"));
  }
}

TEST(UpdateSh, QuotesEveryName) {
  const std::string sh =
      BuildUpdateSh({99, "old name", "launcher", true}, "/games/it's here", "'--headless'");
  // A quote inside the name closes the quoting, is escaped and reopens it.
  EXPECT_NE(sh.find("cd '/games/it'\\''s here' || exit 1\n"), std::string::npos);
  EXPECT_NE(sh.find("kill -TERM 99 "), std::string::npos);
  EXPECT_NE(sh.find("mv -f -- 'launcher.new' 'launcher' "), std::string::npos);
  EXPECT_NE(sh.find("nohup ./'launcher' '--headless' "), std::string::npos);
  // Double quotes let the shell fill in $err and still pass one argument.
  EXPECT_NE(sh.find("nohup ./'old name' '--headless' \"--replace-failed=$err\" "), std::string::npos);
  const std::string other = BuildUpdateSh({99, "old name", "launcher", false}, "/games", "");
  EXPECT_NE(other.find("rm -f -- 'old name' "), std::string::npos);
  EXPECT_NE(sh.find("rm -f -- update.sh\n"), std::string::npos);
}

TEST(ScriptName, OnlyBareSafeNamesPass) {
  for (const char* good : {"launcher", "Launcher.exe", "l\xC3\xA4uncher", "my launcher"})
    EXPECT_TRUE(IsSafeScriptName(good)) << good;
  // Path parts, quotes, control characters and signs that a command processor would act on.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "a\"b", "a'b", "50%", "a!b", "a^b", "a&b",
                          "a|b", "a<b", "a>b", "a\nb", "a\rb", "\x7f"})
    EXPECT_FALSE(IsSafeScriptName(bad)) << bad;
}

}  // namespace
}  // namespace gatehouse
