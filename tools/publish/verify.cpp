#include "verify.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "chunk_store.h"
#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/text.h"
#include "engine/base/manifest.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "engine/codecs/zstd_chunk.h"
#include "engine/trust/trust.h"
#include "payload.h"
#include "signing.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

// The reader's warnings about texts too long for a launcher: a problem each.
class TProblemDialogs : public TDialogs {
 public:
  explicit TProblemDialogs(std::vector<std::string>& problems) : FProblems(problems) {}
  void MessageBox(const std::u16string& text, const std::u16string&, TMsgIcon) override {
    FProblems.push_back("files.xml: " + Utf16ToUtf8(text));
  }

 private:
  std::vector<std::string>& FProblems;
};

// What is wrong with one entry's payload; empty when nothing is.
std::string CheckEntry(const fs::path& tree, const std::string& path, const Md5Digest& hash,
                       std::int64_t size, std::int64_t length, const std::optional<Sha256Digest>& sha256,
                       TPayloadScratch& scratch) {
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
  if (found.payloadSize != size)
    wrong.push_back("it is " + std::to_string(found.payloadSize) + " bytes, files.xml says " +
                    std::to_string(size));
  if (found.hash != hash) wrong.push_back("its content does not match its hash");
  if (sha256 && found.sha256 != *sha256) wrong.push_back("its content does not match its sha256");
  if (length >= 0 && length != found.size)
    wrong.push_back("its content is " + std::to_string(found.size) + " bytes, its length says " +
                    std::to_string(length));
  std::string text;
  for (const auto& w : wrong) text += (text.empty() ? "" : "; ") + w;
  return text;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What is wrong with a chunk's block map, when it has one; empty when nothing is. A launcher asks by
// it for a byte range of the frame and takes the blocks whose tags it does not hold, so the map
// must keep to its bounds, name where the frame holds the chunk raw, and its blocks must rebuild
// the chunk.
std::string CheckMap(const fs::path& tree, const ChunkRef& ref, std::span<const std::uint8_t> frame,
                     std::span<const std::uint8_t> chunk) {
  const std::string path = ChunkMapStorePath(ref.digest);
  std::error_code ec;
  if (!fs::exists(tree / PathOfText(path), ec)) return {};
  const auto bytes = ReadSmallFile(tree / PathOfText(path), ChunkMapSizeBound(ref.length));
  if (!bytes) return "its chunk map " + path + " cannot be read or is larger than any map of its chunk";
  std::string why;
  const auto map = ReadChunkMap(Bytes(*bytes), ref.length, ref.compressed, &why);
  if (!map) return "its chunk map " + path + " is refused: " + why;
  if (RawDataOffset(frame, ref.length) != map->dataOffset)
    return "its chunk map " + path + " does not say where its frame holds the chunk's bytes";
  std::size_t at = 0;
  for (const ChunkBlock& block : map->blocks) {
    if (BlockTagOf(chunk.subspan(at, block.length)) != block.tag)
      return "its chunk map " + path + " does not match its chunk";
    at += block.length;
  }
  return {};
}

// What is wrong with a chunked file in the store, as a launcher rebuilds it: its index (digest,
// size, bounds) and every chunk it lists, decoded, against the chunk's digest and then the entry's
// digests, and the chunk's map where it has one. Empty when nothing is.
std::string CheckChunks(const fs::path& tree, const File& file) {
  const ChunkIndexRef& ref = *file.chunks;
  const std::string indexPath = ChunkIndexStorePath(ref.digest);
  std::error_code ec;
  const auto size = fs::file_size(tree / PathOfText(indexPath), ec);
  if (ec) return "its index " + indexPath + " is missing";
  if (static_cast<std::int64_t>(size) != ref.size || size > ChunkIndexSizeBound(file.length))
    return "its index " + indexPath + " is " + std::to_string(size) + " bytes, files.xml says " +
           std::to_string(ref.size);
  const std::string bytes = ReadSmallFile(tree / PathOfText(indexPath), size).value_or("");
  TSha256 sha256, whole;
  TMd5 md5;
  Sha256Digest digest{};
  if (!sha256.Start() || !sha256.Update(bytes.data(), bytes.size()) || !sha256.Finish(digest) ||
      !whole.Start() || !md5.Start())
    return "cannot digest its index";
  if (digest != ref.digest) return "its index " + indexPath + " does not match its digest";
  std::string why;
  const auto index = ReadChunkIndex(Bytes(bytes), file.length, &why);
  if (!index) return "its index " + indexPath + " is refused: " + why;
  TZstdDecompressor zstd;
  std::vector<std::uint8_t> chunk;
  for (const ChunkRef& ref : index->chunks) {
    const std::string path = ChunkStorePath(ref.digest);
    const auto stored = fs::file_size(tree / PathOfText(path), ec);
    if (ec) return "its chunk " + path + " is missing";
    if (stored != ref.compressed)
      return "its chunk " + path + " is " + std::to_string(stored) + " bytes, its index says " +
             std::to_string(ref.compressed);
    chunk.resize(ref.length);
    const std::string frame = ReadSmallFile(tree / PathOfText(path), stored).value_or("");
    if (!zstd.Decompress(Bytes(frame), chunk))
      return "its chunk " + path + " is not one zstd frame of " + std::to_string(ref.length) + " bytes";
    if (!sha256.Start() || !sha256.Update(chunk.data(), chunk.size()) || !sha256.Finish(digest) ||
        digest != ref.digest)
      return "its chunk " + path + " does not match its digest";
    if (std::string problem = CheckMap(tree, ref, Bytes(frame), chunk); !problem.empty()) return problem;
    if (!whole.Update(chunk.data(), chunk.size()) || !md5.Update(chunk.data(), chunk.size()))
      return "cannot digest its chunks";
  }
  Md5Digest hash{};
  if (!whole.Finish(digest) || !md5.Finish(hash)) return "cannot digest its chunks";
  if (hash != file.hash || (file.sha256 && digest != *file.sha256))
    return "its chunks do not rebuild the content its hash and sha256 name";
  return {};
}

}  // namespace

VerifySummary VerifyTree(const fs::path& tree, const VerifyOptions& options) {
  const fs::path manifestPath = tree / "files.xml";
  const auto text = ReadListFile(manifestPath);
  if (!text) throw TError("cannot read " + PathText(manifestPath));
  VerifySummary summary;
  if (!options.keys.empty()) {
    const auto refusal = SignatureRefusal(options.keys, *text, ReadListFile(tree / "files.xml.sig"));
    if (refusal) {
      summary.problems.push_back("files.xml: " + Utf16ToUtf8(*refusal));
      return summary;
    }
  }
  Manifest manifest;
  TProblemDialogs dialogs(summary.problems);
  try {
    manifest = ReadManifest(*text, dialogs);
  } catch (const TError& e) {
    summary.problems.push_back("files.xml: launchers refuse it: " + std::string(e.what()));
    return summary;
  }
  summary.timestamp = manifest.timestamp;
  summary.scope = manifest.scope;
  if (!options.scope.empty())
    if (const auto problem = ScopeProblem(manifest.scope, options.scope)) {
      summary.problems.push_back("files.xml: " + *problem);
      return summary;
    }
  TPayloadScratch scratch;
  const auto check = [&](const std::string& path, const std::string& problem) {
    ++summary.payloads;
    if (!problem.empty())
      summary.problems.push_back("bad payload " + QuoteForMessage(path + ".bz2") + ": " + problem);
  };
  if (manifest.self) {
    const LauncherEntry& self = *manifest.self;
    summary.self = self.path;
    check(self.path, CheckEntry(tree, self.path, DecodeHash(self.hash).value_or(Md5Digest{}), self.size,
                                self.length, self.sha256, scratch));
  }
  for (const File& file : manifest.files) {
    const std::string path = Utf16ToUtf8(file.path);
    // A chunked file may have no payload (publish --chunks-only); the store must then be whole.
    std::string rel = path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::error_code ec;
    if (!file.chunks || fs::exists(tree / PathOfText(rel + ".bz2"), ec))
      check(path, CheckEntry(tree, path, file.hash, file.size, file.length, file.sha256, scratch));
    else
      ++summary.payloads;
    if (!file.chunks) continue;
    ++summary.chunked;
    if (const std::string problem = CheckChunks(tree, file); !problem.empty())
      summary.problems.push_back("bad chunks of " + QuoteForMessage(path) + ": " + problem);
  }
  // What a launcher that checks signatures demands beyond the payloads, but the clock and its own
  // records: every entry's sha256, and an expiry that is a time.
  if (!options.keys.empty()) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    SignedListContext context;
    context.scope = manifest.scope ? std::string_view(*manifest.scope) : std::string_view(options.scope);
    context.storedTimestamp = manifest.timestamp;
    context.now = now.count();
    if (const auto refusal = SignedManifestRefusal(manifest, context))
      summary.problems.push_back("files.xml: " + Utf16ToUtf8(*refusal));
  }
  return summary;
}

}  // namespace gatehouse
