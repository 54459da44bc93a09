// The checks a launcher that trusts keys makes on a parsed list: the scope it names, the boundaries
// of "older" (against the rollback record and data.dat) and "expired", and which entries need a
// sha256; and the keys that prove nothing.

#include <gtest/gtest.h>

#include "core/text.h"
#include "engine/trust/ed25519.h"
#include "engine/trust/trust.h"

namespace gatehouse {
namespace {

TEST(SignedManifestRefusal, ScopeAgeExpiryAndSha256) {
  const Sha256Digest sha{};
  File withSha;
  withSha.path = u"a.txt";
  withSha.sha256 = sha;
  File withoutSha;
  withoutSha.path = u"b.txt";
  const LauncherEntry selfWithout{"launcher", std::string(32, '0'), 1, -1, std::nullopt};
  const std::optional<std::string> live = "game-live";

  struct Case {
    const char* name;
    std::int64_t timestamp;
    std::optional<std::string> expires;
    FileList files;
    std::optional<LauncherEntry> self;
    const char* refusal;  // found in the box text; empty: accepted
    std::optional<std::string> listScope = "game-live";
    std::string_view launcherScope = "game-live";
    std::optional<std::int64_t> newest = std::nullopt;  // the rollback record
  };
  const std::int64_t stored = 0x200, now = 0x6000;
  const Case cases[] = {
      {"the list last installed, again", 0x200, std::nullopt, {withSha}, std::nullopt, ""},
      {"newer", 0x201, std::nullopt, {withSha}, std::nullopt, ""},
      {"older by one", 0x1FF, std::nullopt, {withSha}, std::nullopt, "older than the one this game"},
      {"the list last accepted, again",
       0x300,
       std::nullopt,
       {withSha},
       std::nullopt,
       "",
       live,
       "game-live",
       0x300},
      {"older than the list last accepted, newer than data.dat",
       0x2FF,
       std::nullopt,
       {withSha},
       std::nullopt,
       "older than the one this launcher last accepted (timestamp 2ff, last 300)",
       live,
       "game-live",
       0x300},
      {"data.dat a NaN: the record still counts",
       0x2FF,
       std::nullopt,
       {withSha},
       std::nullopt,
       "last accepted",
       live,
       "game-live",
       0x300},
      {"another game's list",
       0x201,
       std::nullopt,
       {withSha},
       std::nullopt,
       "The update list is for \"other-game\", not for \"game-live\" that this launcher updates",
       "other-game"},
      {"scope differing in case only", 0x201, std::nullopt, {withSha}, std::nullopt, "not for", "Game-Live"},
      {"a list without scope",
       0x201,
       std::nullopt,
       {withSha},
       std::nullopt,
       "names no scope, and this launcher takes only lists for \"game-live\"",
       std::nullopt},
      {"a launcher configured without scope",
       0x201,
       std::nullopt,
       {withSha},
       std::nullopt,
       "is for \"game-live\", and this launcher copy names none",
       live,
       ""},
      {"expires this second", 0x200, "6000", {withSha}, std::nullopt, ""},
      {"expired a second ago", 0x200, "5FFF", {withSha}, std::nullopt, "expired on 1970-01-01 06:49:35 UTC"},
      {"expiry not hexadecimal", 0x200, "soon", {withSha}, std::nullopt, "is not a time"},
      {"expiry empty", 0x200, "", {withSha}, std::nullopt, "is not a time"},
      {"an entry without sha256",
       0x200,
       std::nullopt,
       {withSha, withoutSha},
       std::nullopt,
       "\"b.txt\" without a sha256"},
      {"the launcher entry without sha256",
       0x200,
       std::nullopt,
       {withSha},
       selfWithout,
       "\"launcher\" without a sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest manifest;
    manifest.timestamp = c.timestamp;
    manifest.expires = c.expires;
    manifest.scope = c.listScope;
    manifest.files = c.files;
    manifest.self = c.self;
    const bool nan = std::string_view(c.name).starts_with("data.dat a NaN");
    const SignedListContext context{c.launcherScope, nan ? INT64_C(0x7FF8000000000000) : stored, c.newest,
                                    now};
    const auto refusal = SignedManifestRefusal(manifest, context);
    if (std::string_view(c.refusal).empty()) {
      EXPECT_FALSE(refusal) << Utf16ToUtf8(*refusal);
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_NE(Utf16ToUtf8(*refusal).find(c.refusal), std::string::npos) << Utf16ToUtf8(*refusal);
    }
  }
}

TrustedKey KeyOfHex(std::string_view hex) {
  TrustedKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return key;
}

// The eight points of small order, as RFC 8032 encodes them, and y coordinates of p and above.
TEST(WeakKeys, SmallOrderAndNonCanonicalKeysAreRefusedSoundOnesPass) {
  const char* smallOrder[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // identity
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
  };
  for (const char* hex : smallOrder) {
    const auto problem = WeakKeyProblem(KeyOfHex(hex));
    ASSERT_TRUE(problem) << hex;
    EXPECT_NE(problem->find("small order"), std::string::npos) << hex;
  }
  const char* nonCanonical[] = {
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, which is 0
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1, which is 1
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  };
  for (const char* hex : nonCanonical) {
    const auto problem = WeakKeyProblem(KeyOfHex(hex));
    ASSERT_TRUE(problem) << hex;
    EXPECT_NE(problem->find("not canonical"), std::string::npos) << hex;
  }
  // RFC 8032's first test key, and the largest canonical y.
  EXPECT_FALSE(WeakKeyProblem(KeyOfHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
  EXPECT_FALSE(WeakKeyProblem(KeyOfHex("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
}

// Under the identity, the signature R = identity, S = 0 holds for any message as far as OpenSSL
// goes: refused here and by every launcher that trusts such a key.
TEST(WeakKeys, TheIdentityForgesNothing) {
  const TrustedKey identity = KeyOfHex("0100000000000000000000000000000000000000000000000000000000000000");
  const TrustedKey keys[] = {identity};
  std::string forged(SignatureSize, '\0');
  forged[0] = 1;
  EXPECT_FALSE(VerifySignature(keys, "<files/>", forged));
  const auto refusal = SignatureRefusal(keys, "<files/>", forged);
  ASSERT_TRUE(refusal);
  EXPECT_NE(Utf16ToUtf8(*refusal).find("This launcher trusts a signing key that is a point of small order"),
            std::string::npos);
}

}  // namespace
}  // namespace gatehouse
