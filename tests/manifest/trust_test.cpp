// The checks a launcher that trusts keys makes on a parsed list: the boundaries of "older" and
// "expired", and which entries need a sha256.

#include <gtest/gtest.h>

#include "core/text.h"
#include "engine/trust.h"

namespace gatehouse {
namespace {

TEST(SignedManifestRefusal, BoundariesOfAgeExpiryAndSha256) {
  const Sha256Digest sha{};
  File withSha;
  withSha.path = u"a.txt";
  withSha.sha256 = sha;
  File withoutSha;
  withoutSha.path = u"b.txt";
  const LauncherEntry selfWithout{"launcher", std::string(32, '0'), 1, -1, std::nullopt};

  struct Case {
    const char* name;
    std::int64_t timestamp;
    std::optional<std::string> expires;
    FileList files;
    std::optional<LauncherEntry> self;
    const char* refusal;  // found in the box text; empty: accepted
  };
  const std::int64_t stored = 0x200, now = 0x6000;
  const Case cases[] = {
      {"the list last installed, again", 0x200, std::nullopt, {withSha}, std::nullopt, ""},
      {"newer", 0x201, std::nullopt, {withSha}, std::nullopt, ""},
      {"older by one", 0x1FF, std::nullopt, {withSha}, std::nullopt, "older than the one"},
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
    manifest.files = c.files;
    manifest.self = c.self;
    const auto refusal = SignedManifestRefusal(manifest, stored, now);
    if (std::string_view(c.refusal).empty()) {
      EXPECT_FALSE(refusal) << Utf16ToUtf8(*refusal);
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_NE(Utf16ToUtf8(*refusal).find(c.refusal), std::string::npos) << Utf16ToUtf8(*refusal);
    }
  }
}

}  // namespace
}  // namespace gatehouse
