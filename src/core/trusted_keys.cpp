#include "core/trusted_keys.h"

#include <algorithm>

#include "core/manifest_format.h"

namespace gatehouse {
namespace {

constexpr std::u16string_view KeyPrefix = u"ed25519:";
constexpr std::size_t KeyTextSize = KeyPrefix.size() + 2 * std::tuple_size_v<TrustedKey>;

bool IsLowerHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// The y coordinates (little-endian, sign bit clear) of the eight points of small order: the identity
// (1), order 2 (p - 1), order 4 (0, with either sign of x) and the four of order 8.
constexpr std::array<std::array<std::uint8_t, 32>, 5> SmallOrderY = {{
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

}  // namespace

std::optional<std::string> WeakKeyProblem(const TrustedKey& key) {
  TrustedKey y = key;
  y[31] &= 0x7f;  // the top bit is x's sign
  // p = 2^255 - 19: little-endian ed ff .. ff 7f; y >= p only when all but the first byte are at
  // their top.
  const bool belowTop = std::any_of(y.begin() + 1, y.end() - 1, [](std::uint8_t b) { return b != 0xff; });
  if (!belowTop && y[31] == 0x7f && y[0] >= 0xed)
    return "is not canonical (its y coordinate is not below 2^255 - 19)";
  for (const auto& weak : SmallOrderY)
    if (y == weak) return "is a point of small order, under which made-up signatures verify";
  return std::nullopt;
}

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
