#pragma once
// The configuration block: six length-prefixed UTF-16LE fields, scrambled with the 512-byte settings
// table, and a seventh, `trusted_keys`, only in copies that trust signing keys. The launcher decodes
// it; configsmith writes it. Both take the table from here, so the two can never disagree.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trusted_keys.h"

namespace gatehouse {

// The raw-data resource id that carries the block.
inline constexpr std::uint32_t SettingsResourceId = 64832;

// Byte i of a block is stored as plain[i] ^ SettingsTable[i & 511].
extern const std::array<std::uint8_t, 512> SettingsTable;

// Scrambling and descrambling are the same exclusive-or.
void ScrambleSettings(std::string& bytes);

// The six texts in the block's field order (not the order of the launcher's Settings members).
struct SettingsFields {
  std::u16string reserved_text;  // field 1
  std::u16string update_url;     // field 2
  std::u16string shortcut_name;  // field 3
  std::u16string skip_shortcut;  // field 4: "0" or anything else
  std::u16string make_backup;    // field 5: "0" or anything else
  std::u16string run_custom;     // field 6
  // Field 7, written only when there are keys. Launchers from before it ignore it, as they ignore
  // any bytes after the sixth field.
  std::vector<TrustedKey> trusted_keys{};
  // The game and channel the signed update list must name (IsValidScope), written as a field
  // "scope:" + NAME after the keys. Launchers from before it stop reading at the keys.
  std::u16string scope{};
  // The game's name as the player sees it: the window's title and the shortcut's description
  // ("Play " + NAME). Written as a field "game_name:" + NAME after the others; empty: the layout's
  // caption and "Play KORVANTEL". Launchers from before it stop reading there.
  std::u16string game_name{};
};

// The field at cursor in descrambled bytes; moves cursor past it. Nothing when the count or the text
// would run past the end of the bytes (cursor then stays where it was).
std::optional<std::u16string> ReadField(std::string_view plain, std::size_t& cursor);

// Descrambles and reads the six fields; bytes after the sixth are ignored unless they form fields
// meant as `trusted_keys` (IsTrustedKeysField), `scope` (IsScopeField) or `game_name` (a
// game_name that IsValidGameName refuses is left out), read until another kind
// of bytes comes. Nothing when the block ends inside one of the six fields, or holds a
// `trusted_keys` field that does not decode or a `scope` that IsValidScope refuses (or either
// twice): such a block counts as missing rather than as a half-read configuration, and a copy meant
// to trust keys never runs without them.
std::optional<SettingsFields> DecodeSettingsBlock(std::string_view scrambled);

// Whether game_name is one a launcher shows: at most MaxGameNameLength units, no control
// characters. Empty is fine (none).
inline constexpr std::size_t MaxGameNameLength = 100;
bool IsValidGameName(std::u16string_view name);

// Whether a field after the sixth is meant as `scope`.
bool IsScopeField(std::u16string_view text);

// The scrambled block. Throws TError when a field holds more than 65,535 UTF-16 units, there are
// more than MaxTrustedKeys keys, a scope is not one IsValidScope takes, or a game_name is not one
// IsValidGameName takes.
std::string EncodeSettingsBlock(const SettingsFields& fields);

// A flag field is set unless its text is exactly "0".
inline bool FlagSet(std::u16string_view field) {
  return field != u"0";
}

// Whether run_custom names a file below the launcher's folder, by the rule for manifest paths: no
// root, drive, empty, "." or ".." component, no control character. Empty names no game at all.
bool IsSafeGamePath(std::u16string_view run_custom);

// Whether shortcut_name is empty (no shortcut) or one file name by the same rule: no "/" or "\",
// no control character (U+0000 included), not "." or "..", no drive.
bool IsSafeShortcutName(std::u16string_view name);

}  // namespace gatehouse
