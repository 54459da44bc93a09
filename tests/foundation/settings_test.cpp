/*
 * Pins down how settings are decoded from an embedded block and how data.dat and gatehouse.ini on
 * disk are added to them. Block makes the scrambled bytes, Serving wraps them in the lookup that
 * Settings and LoadSettings take, and the fake dialogs keep the message boxes for the assertions
 * to read. LoadSettings leaves its result in the global AppSettings, so the tests that use it put
 * a default Settings back at the end and later tests don't inherit their values.
 */
#include "engine/base/settings.h"

#include <gtest/gtest.h>

#include "block_bytes.h"
#include "core/error.h"
#include "support/fake_ports.h"
#include "support/fixtures.h"

namespace gatehouse {
namespace {

using test::TSandbox;

// A lookup that knows one id and answers nullopt to any other, so a wrong id looks the same as a
// missing resource. The block is captured by value, so the lookup may outlive the argument.
TResourceLookup Serving(std::optional<std::string> block, std::uint32_t servedId = SettingsResourceId) {
  return [block, servedId](std::uint32_t id) { return id == servedId ? block : std::nullopt; };
}

// The flags are passed as text, not bool, so that tests can store odd forms such as u"00".
// ScrambleSettings changes the string in place and must come last.
std::string Block(std::u16string_view skip, std::u16string_view backup, std::u16string_view run = u"g.exe") {
  auto plain = test::PlainBlock(u"res", u"http://u/", u"Name", skip, backup, run);
  ScrambleSettings(plain);
  return plain;
}

TEST(Settings, FieldsGoToTheirMembersAndTimestampIsTheInitialOne) {
  test::TEventLog log;
  test::TFakeDialogs dialogs(log);
  const Settings s(64832, 42, dialogs, Serving(Block(u"0", u"0", u"sub\\game.exe")));
  EXPECT_EQ(s.reserved_text, u"res");
  EXPECT_EQ(s.update_url, u"http://u/");
  EXPECT_EQ(s.shortcut_name, u"Name");
  EXPECT_EQ(s.run_custom, u"sub\\game.exe");
  EXPECT_FALSE(s.skip_shortcut);
  EXPECT_FALSE(s.make_backup);
  EXPECT_EQ(s.stored_timestamp, 42);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST(Settings, FlagIsSetUnlessExactlyZero) {
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"0", false}, {u"1", true}, {u"00", true}, {u" 0", true}, {u"0 ", true}, {u"", true}, {u"O", true}};
  test::TEventLog log;
  test::TFakeDialogs dialogs(log);
  for (const auto& [text, expected] : cases) {
    // The other flag is held at 0 in each block, so a mix-up of the two fields would show.
    const Settings skip(64832, 0, dialogs, Serving(Block(text, u"0")));
    const Settings backup(64832, 0, dialogs, Serving(Block(u"0", text)));
    EXPECT_EQ(skip.skip_shortcut, expected) << "skip_shortcut \"" << Utf16ToUtf8(text) << "\"";
    EXPECT_EQ(backup.make_backup, expected) << "make_backup \"" << Utf16ToUtf8(text) << "\"";
  }
}

TEST(Settings, MissingOrTruncatedBlockShowsTheBoxThenFails) {
  const auto good = Block(u"1", u"1");
  // Four ways to have no usable block. The last drops one byte of a valid block, which cuts its
  // sixth and final field, the run path, short.
  const std::vector<std::pair<const char*, TResourceLookup>> cases = {
      {"missing", Serving(std::nullopt)},
      {"other id only", Serving(good, 1)},
      {"empty", Serving(std::string())},
      {"ends inside field 6", Serving(good.substr(0, good.size() - 1))},
  };
  for (const auto& [name, lookup] : cases) {
    test::TEventLog log;
    test::TFakeDialogs dialogs(log);
    try {
      Settings s(64832, 0, dialogs, lookup);
      ADD_FAILURE() << name << ": no error";
    } catch (const TError& e) {
      EXPECT_STREQ(e.what(), "No resource!") << name;
    }
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << name;
    EXPECT_EQ(boxes[0].text, "No settings. Please use ConfigSmith.exe");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, TMsgIcon::Error);
  }
}

TEST(Settings, LoadSettingsReadsDataDatBesideTheGame) {
  struct Case {
    std::u16string run;
    const char* dataDat;  // relative to the launcher folder; nullptr: none written
    std::string bytes;
    std::int64_t expected;
  };
  // The file is sought in the folder of the run path, with its backslashes taken as folder levels.
  // Up to eight bytes count, lowest first: ff 01 gives 0x01ff, a ninth byte is ignored, and no
  // file gives 0.
  const std::vector<Case> cases = {
      {u"game\\bin\\run.exe", "game/bin/data.dat", "\x01\x02\x03\x04\x05\x06\x07\x08", 0x0807060504030201},
      {u"run.exe", "data.dat", "\x01\x02\x03\x04\x05\x06\x07\x08\x09", 0x0807060504030201},
      {u"game\\run.exe", "game/data.dat", "\xff\x01", 0x01ff},
      {u"game\\run.exe", "data.dat", "\x01", 0},  // beside the launcher is the wrong place
      {u"run.exe", nullptr, "", 0},
  };
  for (const auto& c : cases) {
    TSandbox box;
    if (c.dataDat) test::WriteAll(box / c.dataDat, c.bytes);
    test::TEventLog log;
    test::TFakeDialogs dialogs(log);
    // A value no case expects, so a result of 0 shows that LoadSettings stored it and did not just
    // leave the field alone.
    AppSettings.stored_timestamp = 77;
    LoadSettings(dialogs, box.Path(), Serving(Block(u"1", u"0", c.run)));
    EXPECT_EQ(AppSettings.run_custom, c.run);
    EXPECT_EQ(AppSettings.stored_timestamp, c.expected)
        << Utf16ToUtf8(c.run) << " " << (c.dataDat ? c.dataDat : "-");
  }
  AppSettings = Settings();
}

TEST(PlayerSettings, RatesTakeKAndMAndNothingElse) {
  // K and M count in 1024s, so 2M is 2097152. The last two entries overflow at different points:
  // twenty nines do not fit in 64 bits as digits, while 9999999999999999 fits and leaves the range
  // only when multiplied by 1048576.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2M", 2 * 1024 * 1024},
      {"500K", 500 * 1024},
      {"750k", 750 * 1024},
      {"100000", 100000},
      {"0", 0},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-5K", std::nullopt},
      {"2G", std::nullopt},
      {"1.5M", std::nullopt},
      {"2 M", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"9999999999999999M", std::nullopt}};
  for (const auto& [text, rate] : cases) EXPECT_EQ(ParseRate(text), rate) << text;
}

TEST(PlayerSettings, LinesAreAppliedOrReportedOneByOne) {
  PlayerSettings s;
  std::vector<std::string> problems;
  ParsePlayerSettings(
      "# the player's limits\r\n"
      "limit_rate = 500K   # half a megabyte\r\n"
      "\n"
      "  stall_timeout=45  \n"
      "connect_timeout = soon\n"
      "conect_timeout = 5\n"
      "just words\n"
      "; a comment\n"
      "stall_timeout = 0\n"
      "connections = 3\n"
      "connections = 9\n"
      "list_timeout = 90",
      s, problems);
  EXPECT_EQ(s.limit_rate, 500 * 1024);
  EXPECT_EQ(s.connections, 3);
  EXPECT_EQ(s.stall_timeout, 45);
  EXPECT_EQ(s.connect_timeout, 20);  // the bad value left the default
  EXPECT_EQ(s.list_timeout, 90);
  EXPECT_EQ(
      problems,
      (std::vector<std::string>{
          "gatehouse.ini line 5: bad value \"soon\" for connect_timeout (whole seconds from 1 to 86400)",
          "gatehouse.ini line 6: unknown key \"conect_timeout\" (known: limit_rate, connect_timeout, "
          "stall_timeout, connections, list_timeout)",
          "gatehouse.ini line 7: \"just words\" is not \"key = value\"",
          "gatehouse.ini line 9: bad value \"0\" for stall_timeout (whole seconds from 1 to 86400)",
          "gatehouse.ini line 11: bad value \"9\" for connections (a whole number from 1 to 8)"}));
}

// Notepad begins a UTF-8 file with a byte-order mark; it is no part of the first key.
TEST(PlayerSettings, AByteOrderMarkIsPassedOver) {
  PlayerSettings s;
  std::vector<std::string> problems;
  // The mark is a literal of its own because a hex escape takes in every hex digit that follows;
  // joined to the key, the c of connections would be read as part of the last escape.
  ParsePlayerSettings(
      "\xEF\xBB\xBF"
      "connections = 4\r\nstall_timeout = 9\r\n",
      s, problems);
  EXPECT_EQ(s.connections, 4);
  EXPECT_EQ(s.stall_timeout, 9);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(PlayerSettings, LoadSettingsReadsGatehouseIniBesideTheLauncher) {
  TSandbox box;
  test::TEventLog log;
  test::TFakeDialogs dialogs(log);
  LoadSettings(dialogs, box.Path(), Serving(Block(u"1", u"0")));
  EXPECT_EQ(AppSettings.player.limit_rate, 0);  // no file: the defaults, quietly
  EXPECT_EQ(AppSettings.player.connect_timeout, 20);
  EXPECT_EQ(AppSettings.player.stall_timeout, 30);
  EXPECT_TRUE(dialogs.Boxes().empty());

  test::WriteAll(box / "gatehouse.ini", "limit_rate = 2M\nspeed = fast\n");
  LoadSettings(dialogs, box.Path(), Serving(Block(u"1", u"0")));
  EXPECT_EQ(AppSettings.player.limit_rate, 2 * 1024 * 1024);
  // The dialogs are shared by both loads, so this one box belongs to the second. The limit_rate
  // line was applied although the line after it was refused.
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].caption, "Warning");
  EXPECT_EQ(
      dialogs.Boxes()[0].text,
      "Settings that were not applied (the defaults stand):\ngatehouse.ini line 2: unknown key \"speed\" "
      "(known: limit_rate, connect_timeout, stall_timeout, connections, list_timeout)");
  AppSettings = Settings();
}

}  // namespace
}  // namespace gatehouse
