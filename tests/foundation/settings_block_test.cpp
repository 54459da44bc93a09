#include "core/settings_block.h"

#include <gtest/gtest.h>

#include "block_bytes.h"
#include "core/error.h"

namespace gatehouse {
namespace {

using test::PlainBlock;
using test::PlainField;

std::string Scrambled(std::string plain) {
  ScrambleSettings(plain);
  return plain;
}

TEST(SettingsBlock, DecodesFieldsInBlockOrder) {
  const auto f = DecodeSettingsBlock(
      Scrambled(PlainBlock(u"res", u"http://h/", u"Short", u"0", u"1", u"game\\bin\\game.exe")));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reserved_text, u"res");
  EXPECT_EQ(f->update_url, u"http://h/");
  EXPECT_EQ(f->shortcut_name, u"Short");
  EXPECT_EQ(f->skip_shortcut, u"0");
  EXPECT_EQ(f->make_backup, u"1");
  EXPECT_EQ(f->run_custom, u"game\\bin\\game.exe");
}

TEST(SettingsBlock, EmptyFieldsTakeTwoBytesAndTrailingBytesAreIgnored) {
  const auto empty = PlainBlock(u"", u"", u"", u"", u"", u"");
  ASSERT_EQ(empty.size(), 12u);
  const auto f = DecodeSettingsBlock(Scrambled(empty));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->run_custom, u"");

  const auto plain = PlainBlock(u"a", u"b", u"", u"0", u"", u"c");
  const auto withTail = DecodeSettingsBlock(Scrambled(plain + PlainField(u"extra") + "\x01"));
  const auto without = DecodeSettingsBlock(Scrambled(plain));
  ASSERT_TRUE(withTail && without);
  EXPECT_EQ(withTail->run_custom, u"c");
  EXPECT_EQ(withTail->make_backup, without->make_backup);
  EXPECT_EQ(withTail->update_url, without->update_url);
}

// A seventh field marked as trusted_keys carries the keys; one that is marked but spoilt makes the
// block unusable, so that a copy meant to check signatures never runs without them.
TEST(SettingsBlock, TrustedKeysFieldAfterTheSixth) {
  const auto plain = PlainBlock(u"", u"http://h/", u"", u"1", u"0", u"g");
  TrustedKey one{}, two{};
  one.fill(0x11);
  two.fill(0xab);
  const std::u16string hexOne(64, u'1'), hexTwo = [] {
    std::u16string h;
    for (int i = 0; i < 32; ++i) h += u"ab";
    return h;
  }();
  struct Case {
    const char* name;
    std::u16string field;
    std::optional<std::vector<TrustedKey>> keys;  // nothing: the block counts as missing
  };
  const Case cases[] = {
      {"one key", u"ed25519:" + hexOne, std::vector{one}},
      {"two keys", u"ed25519:" + hexOne + u" ed25519:" + hexTwo, std::vector{one, two}},
      {"not marked: other bytes, ignored", u"extra", std::vector<TrustedKey>{}},
      {"upper-case digits", u"ed25519:" + std::u16string(64, u'A'), std::nullopt},
      {"short key", u"ed25519:" + hexOne.substr(2), std::nullopt},
      {"two spaces", u"ed25519:" + hexOne + u"  ed25519:" + hexTwo, std::nullopt},
      {"trailing space", u"ed25519:" + hexOne + u" ", std::nullopt},
      {"five keys",
       [&] {
         std::u16string f = u"ed25519:" + hexOne;
         for (int i = 0; i < 4; ++i) f += u" ed25519:" + hexOne;
         return f;
       }(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = DecodeSettingsBlock(Scrambled(plain + PlainField(c.field)));
    ASSERT_EQ(f.has_value(), c.keys.has_value());
    if (!f) continue;
    EXPECT_EQ(f->trusted_keys, *c.keys);
    EXPECT_EQ(f->run_custom, u"g");
    if (!c.keys->empty()) {
      EXPECT_EQ(EncodeSettingsBlock(*f), Scrambled(plain + PlainField(c.field)));
    }
  }
  // Without keys the block is the six fields it always was.
  auto f = *DecodeSettingsBlock(Scrambled(plain));
  EXPECT_TRUE(f.trusted_keys.empty());
  EXPECT_EQ(EncodeSettingsBlock(f), Scrambled(plain));
  f.trusted_keys.assign(5, one);
  EXPECT_THROW(EncodeSettingsBlock(f), TError);
}

// The scope follows the keys as a field of its own, so that launchers that read only the keys field
// read such a block as before; a spoilt or doubled one makes the block unusable.
TEST(SettingsBlock, ScopeFieldAfterTheKeys) {
  const auto plain = PlainBlock(u"", u"http://h/", u"", u"1", u"0", u"g");
  const std::u16string keys = u"ed25519:" + std::u16string(64, u'1');
  SettingsFields fields = *DecodeSettingsBlock(Scrambled(plain));
  fields.trusted_keys.push_back(TrustedKey{});
  fields.trusted_keys[0].fill(0x11);
  fields.scope = u"game-live";
  EXPECT_EQ(EncodeSettingsBlock(fields),
            Scrambled(plain + PlainField(keys) + PlainField(u"scope:game-live")));

  struct Case {
    const char* name;
    std::string tail;                     // after the six fields
    std::optional<std::u16string> scope;  // nothing: the block counts as missing
  };
  const Case cases[] = {
      {"keys, then scope", PlainField(keys) + PlainField(u"scope:game-live"), u"game-live"},
      {"scope, then keys", PlainField(u"scope:game-live") + PlainField(keys), u"game-live"},
      {"keys only, as before", PlainField(keys), u""},
      {"unknown bytes end the fields", PlainField(keys) + PlainField(u"later") + PlainField(u"scope:x"), u""},
      {"a blank in the scope", PlainField(keys) + PlainField(u"scope:game live"), std::nullopt},
      {"an empty scope", PlainField(keys) + PlainField(u"scope:"), std::nullopt},
      {"two scopes", PlainField(keys) + PlainField(u"scope:a") + PlainField(u"scope:b"), std::nullopt},
      {"two keys fields", PlainField(keys) + PlainField(keys), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = DecodeSettingsBlock(Scrambled(plain + c.tail));
    ASSERT_EQ(f.has_value(), c.scope.has_value());
    if (f) {
      EXPECT_EQ(f->scope, *c.scope);
    }
  }
  fields.scope = u"game/live";
  EXPECT_THROW(EncodeSettingsBlock(fields), TError);
}

// The game's name travels after the other fields; a block without it reads as before, and one a
// launcher would not show is left out, never the whole block.
TEST(SettingsBlock, GameNameFieldAfterTheOthers) {
  const auto plain = PlainBlock(u"", u"http://h/", u"", u"1", u"0", u"g");
  SettingsFields fields = *DecodeSettingsBlock(Scrambled(plain));
  fields.game_name = u"Ældre Sagaer";
  EXPECT_EQ(EncodeSettingsBlock(fields), Scrambled(plain + PlainField(u"game_name:Ældre Sagaer")));

  struct Case {
    const char* name;
    std::string tail;  // after the six fields
    std::u16string game_name;
  } cases[] = {
      {"none", "", u""},
      {"alone", PlainField(u"game_name:Saga"), u"Saga"},
      {"after the scope", PlainField(u"scope:game-live") + PlainField(u"game_name:Saga"), u"Saga"},
      {"with a line break", PlainField(u"game_name:Sa\nga"), u""},
      {"too long", PlainField(u"game_name:" + std::u16string(MaxGameNameLength + 1, u'x')), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = DecodeSettingsBlock(Scrambled(plain + c.tail));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->game_name, c.game_name);
  }
  fields.game_name = u"Sa\x07ga";
  EXPECT_THROW(EncodeSettingsBlock(fields), TError);
}

// Every cut of a block short of its sixth field's end lies inside a field (or a count).
TEST(SettingsBlock, BlockEndingInsideAFieldIsRefused) {
  const auto plain = PlainBlock(u"r", u"http://x/", u"s", u"0", u"1", u"g\\game");
  for (std::size_t len = 0; len < plain.size(); ++len)
    EXPECT_FALSE(DecodeSettingsBlock(Scrambled(plain.substr(0, len)))) << "length " << len;
  EXPECT_TRUE(DecodeSettingsBlock(Scrambled(plain)));
}

TEST(SettingsBlock, ReadFieldStopsAtTheEndAndLeavesTheCursor) {
  std::string plain = PlainField(u"ab") + "\xff\xff" + "xy";  // second count runs far past the end
  std::size_t cursor = 0;
  EXPECT_EQ(ReadField(plain, cursor), u"ab");
  EXPECT_EQ(cursor, 6u);
  EXPECT_FALSE(ReadField(plain, cursor));
  EXPECT_EQ(cursor, 6u);
  cursor = plain.size() + 5;  // a cursor past the end reads nothing either
  EXPECT_FALSE(ReadField(plain, cursor));
}

TEST(SettingsBlock, NonAsciiTextRoundTrips) {
  const SettingsFields in{u"Ünïcödé", u"https://例え.jp/upd/", u"لعبة", u"x", u"0", u"игра\\😀.exe", {}};
  const auto out = DecodeSettingsBlock(EncodeSettingsBlock(in));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->reserved_text, in.reserved_text);
  EXPECT_EQ(out->update_url, in.update_url);
  EXPECT_EQ(out->shortcut_name, in.shortcut_name);
  EXPECT_EQ(out->run_custom, in.run_custom);  // a surrogate pair stays two units
  EXPECT_EQ(out->run_custom.size(), 11u);
}

TEST(SettingsBlock, TableRestartsEvery512Bytes) {
  SettingsFields in;
  in.reserved_text = std::u16string(700, u'\0');  // zero plain bytes show the table itself
  const auto plain = PlainBlock(in.reserved_text, u"", u"", u"", u"", u"");
  const auto scrambled = EncodeSettingsBlock(in);
  ASSERT_EQ(scrambled.size(), plain.size());
  ASSERT_GT(scrambled.size(), 1024u);
  for (std::size_t i = 0; i < scrambled.size(); ++i)
    ASSERT_EQ(static_cast<std::uint8_t>(scrambled[i] ^ plain[i]), SettingsTable[i & 511]) << "byte " << i;
  EXPECT_EQ(scrambled[1024], static_cast<char>(SettingsTable[0]));
  EXPECT_EQ(scrambled[512], static_cast<char>(SettingsTable[0]));
}

// The table is part of the format: configured launchers in the field depend on these bytes.
TEST(SettingsBlock, TableIsFixed) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto b : SettingsTable) h = (h ^ b) * 0x100000001b3ull;
  EXPECT_EQ(h, 0xe4991416889efe94ull) << std::hex << h;
}

TEST(SettingsBlock, OverlongFieldIsAnError) {
  SettingsFields in;
  in.run_custom = std::u16string(65536, u'a');
  EXPECT_THROW(EncodeSettingsBlock(in), TError);
  in.run_custom.pop_back();
  EXPECT_EQ(DecodeSettingsBlock(EncodeSettingsBlock(in))->run_custom.size(), 65535u);
}

// The game path and the shortcut name come from whoever configured the copy; the launcher acts on
// them in the player's folders, so neither may name anything outside the place meant for it.
TEST(SettingsBlock, GamePathsStayBelowTheLauncherFolderAndShortcutNamesAreOneFileName) {
  using namespace std::string_literals;
  struct Case {
    std::u16string text;
    bool gamePath, shortcutName;
  };
  const Case cases[] = {
      {u"game.exe", true, true},
      {u"bin\\game.exe", true, false},
      {u"Jeu\\données\\游戏.exe", true, false},
      {u"Play Now", true, true},
      {u"..game", true, true},
      {u"", false, true},  // no game; no shortcut
      {u"\\elsewhere\\evil.sh", false, false},
      {u"/elsewhere/evil.sh", false, false},
      {u"..\\evil.sh", false, false},
      {u"game\\..\\..\\evil.sh", false, false},
      {u"game\\.\\run", false, false},
      {u"game\\\\run", false, false},
      {u"game\\", false, false},
      {u"C:\\evil.exe", false, false},
      {u"C:evil", false, false},
      {u"Play/Now", true, false},
      {u".", false, false},
      {u"..", false, false},
      {u"victim.txt\0zzz"s, false, false},
      {u"line\nbreak", false, false},
      {u"tab\t", false, false},
      {u"del\x7f", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeGamePath(c.text), c.gamePath) << testing::PrintToString(c.text);
    EXPECT_EQ(IsSafeShortcutName(c.text), c.shortcutName) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace gatehouse
