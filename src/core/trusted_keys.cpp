#include "core/trusted_keys.h"

#include "core/manifest_format.h"

namespace gatehouse {
namespace {

constexpr std::u16string_view KeyPrefix = u"ed25519:";
constexpr std::size_t KeyTextSize = KeyPrefix.size() + 2 * std::tuple_size_v<TrustedKey>;

bool IsLowerHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

}  // namespace

bool IsTrustedKeysField(std::u16string_view text) {
  return text.starts_with(KeyPrefix);
}

std::u16string EncodeTrustedKeys(const std::vector<TrustedKey>& keys) {
  std::u16string text;
  for (const TrustedKey& key : keys) {
    if (!text.empty()) text += u' ';
    text += KeyPrefix;
    for (char c : DigestToHex(key)) text += static_cast<char16_t>(c);
  }
  return text;
}

std::optional<std::vector<TrustedKey>> DecodeTrustedKeys(std::u16string_view text) {
  // Only the one spelling EncodeTrustedKeys writes: a field that reads back differently is damaged.
  if (text.empty() || (text.size() + 1) % (KeyTextSize + 1) != 0) return std::nullopt;
  std::vector<TrustedKey> keys;
  for (std::size_t at = 0; at < text.size(); at += KeyTextSize + 1) {
    const std::u16string_view one = text.substr(at, KeyTextSize);
    if (!one.starts_with(KeyPrefix) || (at + KeyTextSize < text.size() && text[at + KeyTextSize] != u' '))
      return std::nullopt;
    std::string hex;
    for (char16_t c : one.substr(KeyPrefix.size())) {
      if (!IsLowerHex(c)) return std::nullopt;
      hex += static_cast<char>(c);
    }
    const auto key = DecodeSha256(hex);  // 32 bytes from 64 digits, as a SHA-256 digest is
    if (!key) return std::nullopt;
    keys.push_back(*key);
  }
  if (keys.size() > MaxTrustedKeys) return std::nullopt;
  return keys;
}

}  // namespace gatehouse
