#pragma once
// The Ed25519 public keys a launcher copy trusts to sign its update list, as the configuration
// block's field `trusted_keys` carries them: each raw 32-byte key written "ed25519:" followed by 64
// lower-case hexadecimal digits, one space between keys. The prefix tells the field from other bytes
// after the sixth field, which launchers ignore.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gatehouse {

using TrustedKey = std::array<std::uint8_t, 32>;

// Enough for a community to sign with a new key while launchers still carry the old ones.
inline constexpr std::size_t MaxTrustedKeys = 4;

// Why a raw Ed25519 public key proves nothing, or nothing when it is sound: a y coordinate of p or
// more has another, canonical spelling, and under a key of small order (the identity among them)
// one made-up signature verifies for every message. OpenSSL checks neither.
std::optional<std::string> WeakKeyProblem(const TrustedKey& key);

// Whether a field after the sixth is meant as `trusted_keys` (it begins with the key prefix).
bool IsTrustedKeysField(std::u16string_view text);

// The field's text for one to MaxTrustedKeys keys.
std::u16string EncodeTrustedKeys(const std::vector<TrustedKey>& keys);

// The keys of a field's text written as EncodeTrustedKeys writes it; nothing for any other text,
// an empty one or more than MaxTrustedKeys keys included.
std::optional<std::vector<TrustedKey>> DecodeTrustedKeys(std::u16string_view text);

}  // namespace gatehouse
