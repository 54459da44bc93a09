#pragma once
// Reading files.xml into the manifest timestamp, the launcher entry and the file entries.

#include <string_view>

#include "core/error.h"
#include "core/manifest_format.h"
#include "engine/base/ports.h"

namespace gatehouse {

// A manifest that must not be acted on (a document that does not parse, unsafe path, bad hash or
// size, text between entries, too large): the run shows its text in an "Error in XML file!" box
// and rejects it whole with status 3, unlike other errors of the run.
class TInvalidManifest : public TError {
 public:
  using TError::TError;
};

// Runs on the update run's worker thread. Throws TError for a timestamp that cannot be read
// ("'0x...' is not a valid integer value") and TInvalidManifest for an invalid manifest (a document
// that does not parse, with the parser's description as its text; a body over ManifestSizeLimit, an
// unsafe path, a hash that is not 32 hexadecimal digits, a negative size, text between the
// entries): nothing may be fetched or written for it. dialogs receives the long-text warnings.
Manifest ReadManifest(std::string_view text, TDialogs& dialogs);

}  // namespace gatehouse
