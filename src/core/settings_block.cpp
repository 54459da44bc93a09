/*
 * Turns the launcher's configuration into one scrambled byte string and back. Encoding writes six
 * fields told apart only by position, then the optional ones, which are told apart by a text
 * prefix, and scrambles the finished bytes. Decoding descrambles a copy and walks the same layout,
 * with a single cursor that ReadField advances from field to field. Both directions check the
 * scope and the game name, but where the encoder throws, the decoder returns nothing or, for a
 * game name, leaves the name out.
 */
#include "core/settings_block.h"

#include <algorithm>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/text.h"

namespace gatehouse {

namespace {

// A fixed xorshift sequence. Changing the seed or the formula changes the format: every launcher
// configured before would decode to other texts.
constexpr std::array<std::uint8_t, 512> MakeSettingsTable() {
  std::array<std::uint8_t, 512> table{};
  // The seed must not be zero: xorshift maps zero to zero, so every table byte would be zero and
  // scrambling would change nothing.
  std::uint32_t x = 0x6a7e5ba1u;
  for (auto& b : table) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return table;
}

void PutField(std::string& out, std::u16string_view text) {
  // Checked before the cast below, which would wrap 65536 to a count of 0.
  if (text.size() > 0xffff) throw TError("Configuration field too long (more than 65535 UTF-16 units)");
  const auto n = static_cast<std::uint16_t>(text.size());
  // Count and units both go low byte first, whatever the host's byte order: the text "0" becomes
  // 01 00 30 00.
  out.push_back(static_cast<char>(n & 0xff));
  out.push_back(static_cast<char>(n >> 8));
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
}

constexpr std::u16string_view ScopePrefix = u"scope:";
constexpr std::u16string_view GameNamePrefix = u"game_name:";

}  // namespace

// The initializer is a constant expression, so the table is filled before any dynamic
// initialization in other files can use it.
const std::array<std::uint8_t, 512> SettingsTable = MakeSettingsTable();

bool IsValidGameName(std::u16string_view name) {
  return name.size() <= MaxGameNameLength && std::none_of(name.begin(), name.end(), [](char16_t c) {
           return c < 0x20 || (c >= 0x7F && c < 0xA0);
         });
}

bool IsScopeField(std::u16string_view text) {
  return text.starts_with(ScopePrefix);
}

void ScrambleSettings(std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ SettingsTable[i & 511]);
}

std::optional<std::u16string> ReadField(std::string_view plain, std::size_t& cursor) {
  // The first test keeps the unsigned subtraction from wrapping when cursor lies past the end.
  if (cursor > plain.size() || plain.size() - cursor < 2) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(plain[i]); };
  const std::size_t n = byte(cursor) | (byte(cursor + 1) << 8);
  // The division rounds down, so an odd last byte is no unit: with 5 bytes after the count, n = 2
  // fits and n = 3 is refused.
  if ((plain.size() - cursor - 2) / 2 < n) return std::nullopt;
  std::u16string text(n, u'\0');
  const auto start = cursor + 2;
  for (std::size_t k = 0; k < n; ++k)
    text[k] = static_cast<char16_t>(byte(start + 2 * k) | (byte(start + 2 * k + 1) << 8));
  cursor = start + 2 * n;
  return text;
}

std::optional<SettingsFields> DecodeSettingsBlock(std::string_view scrambled) {
  std::string plain(scrambled);
  ScrambleSettings(plain);
  SettingsFields f;
  std::size_t cursor = 0;
  for (auto* field :
       {&f.reserved_text, &f.update_url, &f.shortcut_name, &f.skip_shortcut, &f.make_backup, &f.run_custom}) {
    auto text = ReadField(plain, cursor);
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }
  bool keysRead = false;
  // The optional fields are accepted in any order. A second keys field refuses the block, while a
  // later valid game name replaces an earlier one.
  for (std::optional<std::u16string> more; (more = ReadField(plain, cursor));) {
    if (IsTrustedKeysField(*more)) {
      auto keys = DecodeTrustedKeys(*more);
      if (!keys || keysRead) return std::nullopt;
      f.trusted_keys = std::move(*keys);
      keysRead = true;
    } else if (IsScopeField(*more)) {
      std::u16string scope = more->substr(ScopePrefix.size());
      if (!f.scope.empty() || !IsValidScope(Utf16ToUtf8(scope))) return std::nullopt;
      f.scope = std::move(scope);
    } else if (more->starts_with(GameNamePrefix)) {
      // Only shown: a name no configsmith writes is left out rather than the block refused.
      if (std::u16string name = more->substr(GameNamePrefix.size()); IsValidGameName(name))
        f.game_name = std::move(name);
    } else {
      break;  // bytes of no field this launcher knows, ignored as before
    }
  }
  return f;
}

std::string EncodeSettingsBlock(const SettingsFields& f) {
  std::string out;
  for (const auto* field :
       {&f.reserved_text, &f.update_url, &f.shortcut_name, &f.skip_shortcut, &f.make_backup, &f.run_custom})
    PutField(out, *field);
  // DecodeTrustedKeys refuses more keys than this, and with them the whole block, so the limit is
  // enforced before writing.
  if (f.trusted_keys.size() > MaxTrustedKeys)
    throw TError("At most " + std::to_string(MaxTrustedKeys) + " trusted keys fit into the configuration");
  // An empty list writes no field at all: its text would lack the prefix, and the decoder would
  // stop there, before the scope and game name.
  if (!f.trusted_keys.empty()) PutField(out, EncodeTrustedKeys(f.trusted_keys));
  if (!f.scope.empty()) {
    if (!IsValidScope(Utf16ToUtf8(f.scope))) throw TError(std::string("A scope must be ") + ScopeRule);
    PutField(out, std::u16string(ScopePrefix) + f.scope);
  }
  if (!f.game_name.empty()) {
    if (!IsValidGameName(f.game_name))
      throw TError("A game name must be at most " + std::to_string(MaxGameNameLength) +
                   " characters without control characters");
    PutField(out, std::u16string(GameNamePrefix) + f.game_name);
  }
  // Must come last, over the whole block, because the table index counts from the block's first
  // byte and not from the start of a field.
  ScrambleSettings(out);
  return out;
}

bool IsSafeGamePath(std::u16string_view run_custom) {
  return IsSafeManifestPath(run_custom);
}

bool IsSafeShortcutName(std::u16string_view name) {
  // A safe path of one component is one file name.
  return name.empty() ||
         (IsSafeManifestPath(name) && name.find_first_of(u"\\/") == std::u16string_view::npos);
}

}  // namespace gatehouse
