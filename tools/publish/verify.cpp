#include "verify.h"

#include <algorithm>
#include <pugixml.hpp>
#include <string_view>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/text.h"
#include "payload.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

// What is wrong with one entry's payload; empty when nothing is.
std::string CheckEntry(const fs::path& tree, const pugi::xml_node& entry, TPayloadScratch& scratch) {
  const std::string path = entry.attribute("path").value();
  const std::u16string manifestPath = Utf8ToUtf16(path);
  if (Utf16ToUtf8(manifestPath) != path || !IsSafeManifestPath(manifestPath))
    return "launchers refuse its path";
  const auto hash = DecodeHash(entry.attribute("hash").value());
  if (!hash) return "its hash is not 32 hexadecimal digits";
  const auto sha256Text = entry.attribute("sha256");
  const auto sha256 = DecodeSha256(sha256Text.value());
  if (sha256Text && !sha256) return "its sha256 is not 64 hexadecimal digits";

  std::string rel = path;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const fs::path payload = tree / PathOfText(rel + ".bz2");
  std::error_code ec;
  if (!fs::is_regular_file(payload, ec)) return "missing";
  FileDigest found;
  try {
    found = UnpackPayload(payload, scratch);
  } catch (const TError& e) {
    return e.what();
  }
  std::vector<std::string> wrong;
  const auto size = entry.attribute("size").as_llong();
  if (found.payloadSize != size)
    wrong.push_back("it is " + std::to_string(found.payloadSize) + " bytes, files.xml says " +
                    std::to_string(size));
  if (found.hash != *hash) wrong.push_back("its content does not match its hash");
  if (sha256 && found.sha256 != *sha256) wrong.push_back("its content does not match its sha256");
  if (const auto length = entry.attribute("length"); length && length.as_llong() != found.size)
    wrong.push_back("its content is " + std::to_string(found.size) + " bytes, its length says " +
                    length.value());
  std::string text;
  for (const auto& w : wrong) text += (text.empty() ? "" : "; ") + w;
  return text;
}

}  // namespace

VerifySummary VerifyTree(const fs::path& tree) {
  const fs::path manifest = tree / "files.xml";
  pugi::xml_document doc;
  const auto parsed = doc.load_file(manifest.c_str());
  if (!parsed) throw TError("cannot read " + PathText(manifest) + ": " + parsed.description());
  VerifySummary summary;
  TPayloadScratch scratch;
  for (const auto& entry : doc.document_element().children()) {
    const std::string_view element = entry.name();
    if (element != "self" && element != "file" && element != "critical") continue;
    ++summary.payloads;
    if (std::string problem = CheckEntry(tree, entry, scratch); !problem.empty())
      summary.problems.push_back(QuoteForMessage(std::string(entry.attribute("path").value()) + ".bz2") +
                                 ": " + problem);
  }
  return summary;
}

}  // namespace gatehouse
