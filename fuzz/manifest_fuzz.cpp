// files.xml as the update run reads it from the server. What is accepted is safe to fetch and write,
// reads back the same once written out as publish writes it (the newer attributes `length`,
// `sha256`, `expires` and the root's `scope` included), and passes a signed launcher's checks only
// when it names that launcher's scope, states every SHA-256, is not older than the lists before it
// and has not expired.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/manifest_writer.h"
#include "core/text.h"
#include "engine/base/conversions.h"
#include "engine/base/manifest.h"
#include "engine/base/stored_state.h"
#include "engine/trust/trust.h"

namespace {

using namespace gatehouse;

class TSilentDialogs : public TDialogs {
 public:
  void MessageBox(const std::u16string&, const std::u16string&, TMsgIcon) override {}
};

std::optional<std::int64_t> Length(std::int64_t length) {
  return length < 0 ? std::nullopt : std::optional(length);
}

PublishedManifest AsPublished(const Manifest& manifest) {
  PublishedManifest published;
  published.timestamp = static_cast<std::uint64_t>(manifest.timestamp);
  published.scope = manifest.scope.value_or("");
  if (manifest.expires) {
    try {
      published.expires = static_cast<std::uint64_t>(ParseManifestTimestamp(*manifest.expires));
    } catch (const TError&) {
    }
  }
  if (const auto& self = manifest.self)
    published.self = PublishedEntry{self->path, *DecodeHash(self->hash), self->size,   false,
                                    false,      Length(self->length),    self->sha256, std::nullopt};
  for (const File& file : manifest.files)
    published.files.push_back(PublishedEntry{Utf16ToUtf8(file.path), file.hash, file.size, file.critical,
                                             file.once, Length(file.length), file.sha256, std::nullopt});
  return published;
}

// Paths are written with backslashes between folders.
template <class TText>
TText Backslashed(TText path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool SameEntry(const File& a, const File& b) {
  return a.critical == b.critical && a.once == b.once && Backslashed(a.path) == Backslashed(b.path) &&
         a.hash == b.hash && a.size == b.size && a.length == b.length && a.sha256 == b.sha256;
}

// The same as far as publish can write it: an empty scope is none, and an expiry is its value.
void CheckReadsBack(const Manifest& read, TDialogs& dialogs) {
  const PublishedManifest published = AsPublished(read);
  Manifest again;
  try {
    again = ReadManifest(WriteManifest(published), dialogs);
  } catch (const TError&) {
    __builtin_trap();
  }
  const auto scope = [](const Manifest& m) { return m.scope && !m.scope->empty() ? m.scope : std::nullopt; };
  if (again.timestamp != read.timestamp || scope(again) != scope(read) ||
      AsPublished(again).expires != published.expires || again.files.size() != read.files.size() ||
      again.self.has_value() != read.self.has_value())
    __builtin_trap();
  if (again.self &&
      (again.self->path != Backslashed(read.self->path) ||
       again.self->hash != FoldToLowerAscii(read.self->hash) || again.self->size != read.self->size ||
       again.self->length != read.self->length || again.self->sha256 != read.self->sha256))
    __builtin_trap();
  for (std::size_t i = 0; i < read.files.size(); ++i)
    if (!SameEntry(again.files[i], read.files[i])) __builtin_trap();
}

void CheckSignedRules(const Manifest& manifest) {
  constexpr std::int64_t Now = 0x6900'0000, Newest = 0x100, Stored = 0x4070'0000'0000'0000;  // 256.0
  const SignedListContext context{"game-live", Stored, Newest, Now};
  if (SignedManifestRefusal(manifest, context)) return;
  bool sha256Everywhere = !manifest.self || manifest.self->sha256;
  for (const File& file : manifest.files) sha256Everywhere = sha256Everywhere && file.sha256;
  std::int64_t expires = Now;
  try {
    if (manifest.expires) expires = ParseManifestTimestamp(*manifest.expires);
  } catch (const TError&) {
    __builtin_trap();  // an expiry that is no time passed
  }
  if (manifest.scope != "game-live" || !sha256Everywhere || manifest.timestamp < Newest ||
      IsNewer(Stored, manifest.timestamp) || expires < Now)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSilentDialogs dialogs;
  try {
    const auto manifest = ReadManifest(std::string_view(reinterpret_cast<const char*>(data), size), dialogs);
    // Whatever is accepted must be safe to fetch and write.
    for (const auto& file : manifest.files)
      if (!IsSafeManifestPath(file.path) || file.size < 0 || file.path.size() > FromUtf8Limit ||
          file.length < -1)
        __builtin_trap();
    if (manifest.self && (manifest.self->size < 0 || !DecodeHash(manifest.self->hash))) __builtin_trap();
    CheckReadsBack(manifest, dialogs);
    CheckSignedRules(manifest);
  } catch (const TError&) {
  }
  return 0;
}
