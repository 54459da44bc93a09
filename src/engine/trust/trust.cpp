/*
 * Decides whether an update list may be acted on when the launcher trusts signing keys.
 * SignatureRefusal works on the raw bytes and the detached signature; once that passes and the
 * list is parsed, SignedManifestRefusal holds its scope, digests, age and expiry against the
 * caller's context. Both stop at the first check that fails and return its text, so the order of
 * the checks decides what the user reads. DigestsMatch later compares a file's digests with those
 * of its entry. Nothing here keeps state: the records and the clock come in through the context.
 */
#include "engine/trust/trust.h"

#include <chrono>
#include <cstdio>

#include "core/error.h"
#include "core/manifest_writer.h"
#include "core/text.h"
#include "core/utc_text.h"
#include "engine/base/stored_state.h"
#include "engine/trust/ed25519.h"

namespace gatehouse {
namespace {

constexpr std::u16string_view NotSigned = u"The update list is not signed by this community: ";

std::optional<std::u16string> MissingSha256(const Manifest& manifest) {
  // Takes UTF-8: the path of self is passed as it stands, while a file's path is UTF-16 and is
  // converted first.
  auto refusal = [](std::string_view path) {
    return Utf8ToUtf16("The update list names \"" + QuoteForMessage(path) +
                       "\" without a sha256 (64 hexadecimal digits): a launcher that checks signatures "
                       "installs only files whose SHA-256 the signed list states.");
  };
  if (manifest.self && !manifest.self->sha256) return refusal(manifest.self->path);
  for (const File& file : manifest.files)
    if (!file.sha256) return refusal(Utf16ToUtf8(file.path));
  return std::nullopt;
}

}  // namespace

// An empty launcher scope refuses even a list whose own scope is empty, so two missing names never
// count as a match. Otherwise the names must be equal byte for byte: a list for "Live" fails on a
// launcher set to "live".
std::optional<std::string> ScopeProblem(const std::optional<std::string>& listScope, std::string_view scope) {
  // A list names the game and channel it was signed for; without that, one key signing two games
  // would let either's list be served as the other's.
  if (scope.empty())
    return "The update list " +
           (listScope ? "is for \"" + QuoteForMessage(*listScope) + "\"" : "names no scope") +
           ", and this launcher copy names none: configure it with configsmith write --scope NAME.";
  if (!listScope)
    return "The update list names no scope, and this launcher takes only lists for \"" +
           QuoteForMessage(scope) + "\" (publish --sign KEY --scope " + QuoteForMessage(scope) + ").";
  if (*listScope != scope)
    return "The update list is for \"" + QuoteForMessage(*listScope) + "\", not for \"" +
           QuoteForMessage(scope) +
           "\" that this launcher updates: a list signed for another game or channel is refused.";
  return std::nullopt;
}

std::optional<std::u16string> SignatureRefusal(std::span<const TrustedKey> keys, std::string_view manifest,
                                               const std::optional<std::string>& signature) {
  // Every key is tested before the signature is looked at, so one weak key stops updates even when
  // a sound key signed the list.
  for (const TrustedKey& key : keys)
    if (const auto problem = WeakKeyProblem(key))
      return Utf8ToUtf16("This launcher trusts a signing key that " + *problem +
                         ": it updates from no list until configured with sound keys (configsmith write "
                         "--trust-key).");
  if (!signature) return std::u16string(NotSigned) + u"the server has no files.xml.sig beside files.xml.";
  // A cut or padded file gets a message of its own: 63 or 65 bytes stop here, before
  // VerifySignature is called.
  if (signature->size() != SignatureSize)
    return std::u16string(NotSigned) + u"its files.xml.sig is " + U16(std::to_string(signature->size())) +
           u" bytes long, not the 64 of a signature.";
  if (!VerifySignature(keys, manifest, *signature))
    return std::u16string(NotSigned) +
           u"its files.xml.sig was not made over this files.xml by a key this launcher trusts.";
  return std::nullopt;
}

std::optional<std::u16string> SignedManifestRefusal(const Manifest& manifest,
                                                    const SignedListContext& context) {
  if (auto scope = ScopeProblem(manifest.scope, context.scope)) return Utf8ToUtf16(*scope);
  if (auto missing = MissingSha256(manifest)) return missing;
  // An older list, even one signed in its day, may bring back a version with known holes. The
  // record counts from the newest list accepted, installed in full or not; data.dat still counts for
  // an installation from before the record.
  const auto older = [&](std::int64_t last, const char* what) {
    return Utf8ToUtf16("The update list is older than the one " + std::string(what) + " (timestamp " +
                       TimestampHex(static_cast<std::uint64_t>(manifest.timestamp)) + ", last " +
                       TimestampHex(static_cast<std::uint64_t>(last)) +
                       "): an old list served again is refused.");
  };
  // Strictly less, so the list accepted last can be served again: with newest at 100, a timestamp
  // of 99 is refused and 100 passes.
  if (context.newest && manifest.timestamp < *context.newest)
    return older(*context.newest, "this launcher last accepted");
  // Not a fallback for the test above: a list that passes the rollback record must pass this one
  // too.
  if (IsNewer(context.storedTimestamp, manifest.timestamp))
    return older(context.storedTimestamp, "this game was last updated from");
  // A list without an expiry skips this block. The expiry second itself is still in time: with
  // expires at 1000, now at 1000 passes and 1001 is refused.
  if (manifest.expires) {
    std::int64_t expires = 0;
    try {
      expires = ParseManifestTimestamp(*manifest.expires);
    } catch (const TError&) {
      // Joins unreadable text to the branch for negative times, so a malformed expiry refuses the
      // list instead of counting as none.
      expires = -1;
    }
    if (expires < 0)
      return Utf8ToUtf16("The update list's expiry \"" + QuoteForMessage(*manifest.expires) +
                         "\" is not a time (Unix seconds in hexadecimal).");
    // A server that keeps handing out the same list (frozen, or replayed by someone in between)
    // would otherwise keep players on it for ever.
    if (context.now > expires)
      return Utf8ToUtf16("The update list expired on " + UtcText(expires) +
                         ": the server keeps serving an update list that is out of date.");
  }
  return std::nullopt;
}

bool DigestsMatch(bool checkSha256, const Md5Digest& md5, const Sha256Digest& sha256,
                  const Md5Digest& expectedMd5, const std::optional<Sha256Digest>& expectedSha256) {
  if (md5 != expectedMd5) return false;
  // The optional is tested before it is dereferenced, so an entry without a SHA-256 gives false
  // here.
  return !checkSha256 || (expectedSha256 && sha256 == *expectedSha256);
}

}  // namespace gatehouse
