#pragma once
// What a launcher copy that trusts signing keys demands of its update list before it acts on it,
// beyond what every launcher demands: a signature by one of its keys over the list's exact bytes,
// the launcher's own scope (game and channel) named on the list, a SHA-256 on every entry, no list
// older than the newest one it accepted or the one last installed, and none past its `expires`.
// Each check gives the text of the box that refuses the list, or nothing when the list passes.
// A copy without keys makes none of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/manifest_format.h"
#include "core/trusted_keys.h"

namespace gatehouse {

// signature: the body of files.xml.sig, or nothing when the server has none. Runs before a byte of
// the manifest is parsed. A weak key among keys (WeakKeyProblem) refuses every list.
std::optional<std::u16string> SignatureRefusal(std::span<const TrustedKey> keys, std::string_view manifest,
                                               const std::optional<std::string>& signature);

// What a signed list is held against.
struct SignedListContext {
  std::string_view scope;              // the launcher's own; empty when configured without one
  std::int64_t storedTimestamp = 0;    // data.dat: the list last installed in full
  std::optional<std::int64_t> newest;  // the rollback record: the newest list accepted, if any
  std::int64_t now = 0;                // Unix seconds
};

// The parsed list of a verified signature against the launcher's scope, its records and the clock.
std::optional<std::u16string> SignedManifestRefusal(const Manifest& manifest,
                                                    const SignedListContext& context);

// The scope refusal alone, for a reader that reports rather than refuses (publish --verify).
std::optional<std::string> ScopeProblem(const std::optional<std::string>& listScope, std::string_view scope);

// Whether a local file or a payload with these digests is the entry's: the MD5 always, and the
// SHA-256 too for a launcher that trusts keys (an entry without one then never matches).
bool DigestsMatch(bool checkSha256, const Md5Digest& md5, const Sha256Digest& sha256,
                  const Md5Digest& expectedMd5, const std::optional<Sha256Digest>& expectedSha256);

}  // namespace gatehouse
