#include "core/replace_script.h"

#include <gtest/gtest.h>

namespace gatehouse {
namespace {

TEST(UpdateBat, IsByteExactWithRenameLine) {
  const std::string bat = BuildUpdateBat({4242, "Launcher.exe", "Launcher.exe", true});
  EXPECT_EQ(bat,
            "@echo off\r\n"
            "chcp 65001\r\n"
            "taskkill /PID 4242\r\n"
            "ping 127.0.0.1 -n 3 > nul\r\n"
            "del \"Launcher.exe\"\r\n"
            "ren \"Launcher.exe.new\" \"Launcher.exe\"\r\n"
            "start \"\" \"Launcher.exe\"\r\n"
            "del update.bat\r\n");
}

TEST(UpdateBat, OmitsRenameForAnotherNameAndKeepsUtf8Bytes) {
  const std::string bat = BuildUpdateBat({7, "M\xC3\xBDLauncher.exe", "Launcher.exe", false});
  EXPECT_EQ(bat.find("ren "), std::string::npos);
  EXPECT_NE(bat.find("del \"M\xC3\xBDLauncher.exe\"\r\n"), std::string::npos);
  EXPECT_NE(bat.find("start \"\" \"Launcher.exe\"\r\n"), std::string::npos);
  EXPECT_NE(bat.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(UpdateSh, QuotesEveryName) {
  const std::string sh =
      BuildUpdateSh({99, "old name", "launcher", true}, "/games/it's here", "'--headless'");
  EXPECT_NE(sh.find("cd '/games/it'\\''s here' || exit 1\n"), std::string::npos);
  EXPECT_NE(sh.find("kill -TERM 99 "), std::string::npos);
  EXPECT_NE(sh.find("mv -f -- 'launcher.new' 'launcher' "), std::string::npos);
  EXPECT_NE(sh.find("nohup ./'launcher' '--headless' "), std::string::npos);
  EXPECT_NE(sh.find("nohup ./'old name' '--headless' \"--replace-failed=$err\" "), std::string::npos);
  const std::string other = BuildUpdateSh({99, "old name", "launcher", false}, "/games", "");
  EXPECT_NE(other.find("rm -f -- 'old name' "), std::string::npos);
  EXPECT_NE(sh.find("rm -f -- update.sh\n"), std::string::npos);
}

TEST(ScriptName, OnlyBareSafeNamesPass) {
  for (const char* good : {"launcher", "Launcher.exe", "l\xC3\xA4uncher", "my launcher"})
    EXPECT_TRUE(IsSafeScriptName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "a\"b", "a'b", "50%", "a!b", "a^b", "a&b",
                          "a|b", "a<b", "a>b", "a\nb", "a\rb", "\x7f"})
    EXPECT_FALSE(IsSafeScriptName(bad)) << bad;
}

}  // namespace
}  // namespace gatehouse
