#include "publisher.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "case_fold.h"
#include "core/error.h"
#include "core/glob.h"
#include "core/manifest_format.h"
#include "core/manifest_writer.h"
#include "core/path_text.h"
#include "core/text.h"
#include "download_script.h"
#include "engine/base/resources.h"
#include "engine/base/stored_state.h"
#include "payload.h"
#include "platform/error.h"
#include "platform/folder_lock.h"
#include "platform/payload_files.h"
#include "platform/process.h"
#include "platform/temporary_name.h"
#include "publish_lock.h"
#include "signing.h"
#include "sweep.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms PublishedPerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Timestamps from here up are infinities and NaNs to the launcher, which compares them as doubles:
// never newer than anything.
constexpr std::uint64_t TimestampCeiling = 0x7FF0000000000000ull;

struct StateEntry {
  Md5Digest hash{};
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t payloadSize = 0;
  std::optional<Md5Digest> payloadHash;  // none in older state files: the payload is made anew
  std::optional<ChunkIndexRef> chunks;   // the file's index in the chunk store, when it has one
};
using State = std::map<std::string, StateEntry>;

constexpr std::string_view StateHeader = "gatehouse-publish-state 3";
constexpr std::string_view StateHeader2 = "gatehouse-publish-state 2";  // without chunks
constexpr std::string_view StateHeader1 = "gatehouse-publish-state 1";  // without payloadHash either

struct SourceFile {
  std::string path;  // relative, UTF-8, "/"-separated
  fs::path real;     // the file to read: no link on its way
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  // Filled in by the workers:
  FileDigest digest;
  bool written = false;                // a new payload waits at its temporary name
  bool payload = true;                 // false: chunked only (--chunks-only)
  std::vector<CutChunk> cuts;          // when cut in this run
  std::optional<ChunkIndexRef> index;  // the index files.xml names
  std::int64_t stored = 0;             // the bytes of its chunks in the store
  std::string error;
};

std::int64_t MTime(const fs::path& path) {
  return static_cast<std::int64_t>(fs::last_write_time(path).time_since_epoch().count());
}

fs::path PayloadPath(const fs::path& out, const std::string& rel) {
  return out / PathOfText(rel + ".bz2");
}

// Hidden, so neither download.php nor a sensibly configured web server hands it out half-written.
fs::path TempPath(const fs::path& target) {
  return target.parent_path() /
         PathOfText("." + PathText(target.filename()) + ".tmp-" + std::to_string(platform::ProcessId()));
}

// Why the launcher or the server could not take this path, or nothing when both can.
std::optional<std::string> PathProblem(const std::string& rel) {
  if (Utf16ToUtf8(Utf8ToUtf16(rel)) != rel) return "its name is not valid UTF-8";
  if (std::any_of(rel.begin(), rel.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return "its name holds a control character";
  if (rel.find('\\') != std::string::npos)
    return "its name holds a backslash, which launchers read as a folder separator";
  if (rel.find(';') != std::string::npos)
    return "its name holds \";\", which separates the names of a batch request";
  if (rel.find(':') != std::string::npos) return "its name holds \":\", which download.php refuses";
  std::istringstream parts(rel);
  for (std::string part; std::getline(parts, part, '/');)
    if (!part.empty() && part[0] == '.')
      return "it is hidden (a name starts with \".\"), and download.php serves no hidden names";
  std::u16string manifestPath = Utf8ToUtf16(rel);
  std::replace(manifestPath.begin(), manifestPath.end(), u'/', u'\\');
  if (const std::string problem = ManifestPathProblem(manifestPath); !problem.empty())
    return "launchers refuse such a path (" + problem + ")";
  return std::nullopt;
}

// Whether a file is one the launcher writes for itself in the game folder, so that a folder a
// launcher has run in publishes as the game alone: its lock, its record of the newest signed list,
// its temporaries of files being written and its kept partial payloads (exact names and patterns,
// in any folder), and data.dat (the stored timestamp, 8 bytes), of which publish says so.
enum class TOwnFile { None, Quiet, Told };
TOwnFile LauncherOwnFile(const std::string& name, std::int64_t size) {
  if (name == platform::TFolderLock::FileName || name == AcceptedRecordName ||
      platform::TemporaryOwner(name) != 0 || platform::IsKeptName(name))
    return TOwnFile::Quiet;
  return name == "data.dat" && size == 8 ? TOwnFile::Told : TOwnFile::None;
}

// The launcher's name goes into its self-replacement script: a bare name of safe characters.
bool IsSafeLauncherName(const std::string& name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
           std::string_view("/\\\"'%!^&|<>:").find(c) != std::string_view::npos;
  });
}

State ReadState(const fs::path& file) {
  State state;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return state;
  const int version = line == StateHeader ? 3 : line == StateHeader2 ? 2 : line == StateHeader1 ? 1 : 0;
  if (version == 0) return state;  // start afresh
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hash, payloadHash, chunks;
    StateEntry e;
    std::int64_t chunksSize = 0;
    if (!(fields >> hash >> e.size >> e.mtime >> e.payloadSize)) continue;
    if (version >= 2 && !(fields >> payloadHash)) continue;
    if (version >= 3 && !(fields >> chunks >> chunksSize)) continue;
    if (fields.get() != ' ') continue;
    const auto digest = DecodeHash(hash);
    std::string path;
    std::getline(fields, path);
    if (!digest || path.empty()) continue;
    e.hash = *digest;
    e.payloadHash = DecodeHash(payloadHash);
    if (const auto index = DecodeSha256(chunks); index && chunksSize > 0)
      e.chunks = ChunkIndexRef{*index, chunksSize};
    state[path] = e;
  }
  return state;
}

std::string StateText(const State& state) {
  std::string text = std::string(StateHeader) + "\n";
  for (const auto& [path, e] : state)
    text += DigestToHex(e.hash) + " " + std::to_string(e.size) + " " + std::to_string(e.mtime) + " " +
            std::to_string(e.payloadSize) + " " + (e.payloadHash ? DigestToHex(*e.payloadHash) : "-") + " " +
            (e.chunks ? DigestToHex(e.chunks->digest) + " " + std::to_string(e.chunks->size) : "- 0") + " " +
            path + "\n";
  return text;
}

// The digest of a payload's own bytes; none when it cannot be read.
std::optional<Md5Digest> PayloadDigest(const fs::path& payload, TPayloadScratch& scratch) {
  try {
    return HashFile(payload, scratch).hash;
  } catch (const TError&) {
    return std::nullopt;
  }
}

// A timestamp this far ahead of the clock is taken over from the published list only when asked for.
constexpr std::uint64_t MaxAhead = 86400;

// Whether the published files.xml is signed by key. Only then may a signed publish count from its
// timestamp: files.xml itself is unsigned to whoever can write the folder or the server's copy.
bool SignedByKey(const fs::path& manifest, const TSigningKey& key) {
  try {
    const auto text = ReadListFile(manifest);
    const auto signature = ReadListFile(manifest.parent_path() / ManifestSignatureName);
    const TrustedKey keys[] = {key.PublicKey()};
    return text && signature && VerifySignature(keys, *text, *signature);
  } catch (const TError&) {
    return false;  // unreadable: not known to be signed
  }
}

std::optional<std::uint64_t> PublishedTimestamp(const fs::path& manifest) {
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return std::nullopt;
  pugi::xml_document doc;
  const auto parsed = doc.load_file(manifest.c_str());
  const auto attribute = doc.document_element().first_child().attribute("timestamp");
  try {
    if (!parsed) throw TError(parsed.description());
    if (!attribute) throw TError("no timestamp in its header");
    return static_cast<std::uint64_t>(ParseManifestTimestamp(attribute.value()));
  } catch (const TError& e) {
    throw TError("cannot read the timestamp of " + PathText(manifest) + " (" + e.what() +
                 "); give one with --timestamp");
  }
}

std::uint64_t ChooseTimestamp(const PublishOptions& options, const fs::path& manifest, const TSigningKey* key,
                              std::vector<std::string>& warnings) {
  if (options.timestamp) {
    if (*options.timestamp >= TimestampCeiling)
      throw TError("--timestamp must be below 7ff0000000000000: launchers never see a larger one as newer");
    std::optional<std::uint64_t> old;
    try {
      old = PublishedTimestamp(manifest);
    } catch (const TError&) {
      // An explicit timestamp needs nothing from a damaged manifest.
    }
    if (old && *old < TimestampCeiling && *options.timestamp <= *old)
      warnings.push_back("the timestamp " + TimestampHex(*options.timestamp) +
                         " is not above the published " + TimestampHex(*old) +
                         ": launchers that have it will not check fully, and those that check "
                         "signatures refuse it as older");
    return *options.timestamp;
  }
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  std::error_code ec;
  if (key && fs::exists(manifest, ec) && !SignedByKey(manifest, *key)) {
    warnings.push_back(
        "the published files.xml is not signed by this key: its timestamp is not counted "
        "from, the clock is");
    return now;
  }
  const auto old = PublishedTimestamp(manifest);
  if (!old || *old >= TimestampCeiling) return now;  // a negative or NaN one is below anything
  if (*old + 1 >= TimestampCeiling)
    throw TError("the published timestamp " + TimestampHex(*old) +
                 " cannot be exceeded; give one with --timestamp");
  // Launchers keep the newest timestamp they took: one near the end of time would have them refuse
  // every list after it.
  if (*old + 1 > now + MaxAhead)
    throw TError("the published timestamp " + TimestampHex(*old) +
                 " is more than a day ahead of the clock (" + TimestampHex(now) +
                 "); launchers that took it refuse every list below it. Give --timestamp to "
                 "publish above it anyway");
  return std::max(now, *old + 1);
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
  const auto rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

// Collects the files of the source, refusing what cannot be published as the admin asked.
class TSourceWalk {
 public:
  TSourceWalk(const fs::path& source, const fs::path& output, bool followLinks,
              std::vector<std::string>& warnings)
      : FSource(source), FOutput(output), FFollowLinks(followLinks), FWarnings(warnings) {}

  std::vector<SourceFile> Run() {
    FOpen.push_back(FSource);
    Folder(FSource, "");
    if (!FRefused.empty()) {
      std::string message = "cannot publish these files:";
      for (const auto& r : FRefused) message += "\n  " + r;
      throw TError(message);
    }
    std::sort(FFiles.begin(), FFiles.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::vector<std::string> paths;
    for (const auto& f : FFiles) paths.push_back(f.path);
    if (const auto clashes = CaseClashes(paths); !clashes.empty()) {
      std::string message =
          "these names differ only in case, and would overwrite each other on a file system that ignores "
          "case:";
      for (const auto& [a, b] : clashes)
        message += "\n  \"" + QuoteForMessage(a) + "\" and \"" + QuoteForMessage(b) + "\"";
      throw TError(message);
    }
    return std::move(FFiles);
  }

 private:
  // `real` is where the folder is, with no link on the way; `rel` its path in the tree.
  void Folder(const fs::path& real, const std::string& rel) {
    std::error_code ec;
    fs::directory_iterator it(real, ec), end;
    if (ec) throw TError("cannot read " + PathText(real) + ": " + ec.message());
    for (; it != end; it.increment(ec)) {  // a failed step ends the loop with `ec` set
      const fs::path name = it->path().filename();
      Entry(real / name, rel.empty() ? PathText(name) : rel + "/" + PathText(name));
    }
    if (ec) throw TError("cannot read " + PathText(real) + ": " + ec.message());
  }

  void Entry(const fs::path& at, const std::string& rel) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(at, ec);
    if (ec) throw TError("cannot read " + PathText(at) + ": " + ec.message());
    fs::path real = at;
    if (fs::is_symlink(status)) {
      if (!FollowLink(at, rel, real)) return;
      status = fs::status(real, ec);
      if (ec) throw TError("cannot read " + PathText(real) + ": " + ec.message());
    }
    if (fs::is_directory(status)) {
      if (fs::equivalent(real, FOutput, ec)) return;  // our own output inside the source
      if (std::find(FOpen.begin(), FOpen.end(), real) != FOpen.end()) {
        Refuse(rel, "a link back to a folder that holds it, which would never end");
        return;
      }
      FOpen.push_back(real);
      Folder(real, rel);
      FOpen.pop_back();
      return;
    }
    if (!fs::is_regular_file(status)) {
      FWarnings.push_back(rel + ": not a regular file, not published");
      return;
    }
    const auto size = static_cast<std::int64_t>(fs::file_size(real, ec));
    if (ec) throw TError("cannot read " + PathText(real) + ": " + ec.message());
    if (const TOwnFile own = LauncherOwnFile(PathText(at.filename()), size); own != TOwnFile::None) {
      if (own == TOwnFile::Told)
        FWarnings.push_back(rel + ": the launcher's stored timestamp, not published");
      return;
    }
    if (auto problem = PathProblem(rel)) {
      Refuse(rel, *problem);
      return;
    }
    SourceFile f;
    f.path = rel;
    f.real = real;
    f.size = size;
    f.mtime = MTime(real);
    FFiles.push_back(std::move(f));
  }

  // Sets `real` to the link's final target when publishing may follow it.
  bool FollowLink(const fs::path& at, const std::string& rel, fs::path& real) {
    if (!FFollowLinks) {
      Refuse(rel, "a link; publish follows no links unless --follow-links is given");
      return false;
    }
    std::error_code ec;
    real = fs::canonical(at, ec);
    if (ec) {
      Refuse(rel, "a link whose target cannot be reached (" + ec.message() + ")");
      return false;
    }
    if (!IsInside(real, FSource)) {
      Refuse(rel, "a link that leaves the game folder, to " + QuoteForMessage(PathText(real)));
      return false;
    }
    if (real == FOutput || IsInside(real, FOutput)) {
      Refuse(rel, "a link into the output folder");
      return false;
    }
    return true;
  }

  void Refuse(const std::string& rel, const std::string& why) {
    FRefused.push_back(QuoteForMessage(rel) + ": " + why);
  }

  const fs::path& FSource;
  const fs::path& FOutput;
  bool FFollowLinks;
  std::vector<std::string>& FWarnings;
  std::vector<SourceFile> FFiles;
  std::vector<std::string> FRefused;
  std::vector<fs::path> FOpen;  // the real folders being walked, outermost first
};

// A file compressed on every core has the cores to itself: it waits for the files in hand, and
// the other workers wait for it, so the threads at work never outnumber the cores.
class TCoreGate {
 public:
  // Holds the gate for one file: all of it (exclusive) or a share.
  class THold {
   public:
    THold(TCoreGate& gate, bool all) : FGate(gate), FAll(all) { FGate.Enter(FAll); }
    ~THold() { FGate.Leave(FAll); }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    TCoreGate& FGate;
    bool FAll;
  };

 private:
  void Enter(bool all) {
    std::unique_lock lock(FMutex);
    if (all) {
      ++FWaiting;
      FChanged.wait(lock, [&] { return !FTaken && FShares == 0; });
      --FWaiting;
      FTaken = true;
    } else {
      // Shares wait for a waiting exclusive holder too, or it would wait for ever.
      FChanged.wait(lock, [&] { return !FTaken && FWaiting == 0; });
      ++FShares;
    }
  }
  void Leave(bool all) {
    {
      std::lock_guard lock(FMutex);
      if (all)
        FTaken = false;
      else
        --FShares;
    }
    FChanged.notify_all();
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  unsigned FShares = 0, FWaiting = 0;
  bool FTaken = false;
};

// Hashes every file, compressing those whose payload cannot be kept, on `jobs` threads. Largest
// files first, so that one big file does not finish alone at the end; a large file is compressed
// on all `jobs` threads itself, in block-sized pieces.
void ProcessFiles(std::vector<SourceFile>& files, const State& state, const PublishOptions& options,
                  unsigned jobs, TStoreCheck& check, const TPublishProgress& progress) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return files[a].size > files[b].size; });

  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<std::int64_t> bytes{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable finished;
  TCoreGate gate;

  auto work = [&] {
    TPayloadScratch scratch;
    const auto count = [&](std::int64_t n) { bytes += n; };
    for (std::size_t k; !failed && (k = next++) < order.size();) {
      SourceFile& f = files[order[k]];
      const fs::path& source = f.real;
      const fs::path payload = PayloadPath(options.output, f.path);
      try {
        const auto known = state.find(f.path);
        std::error_code ec;
        const bool chunked = options.chunks && f.size >= options.chunkMinFile;
        f.payload = !(chunked && options.chunksOnly);
        bool keep = !f.payload;
        if (!f.payload) f.digest = HashFile(source, scratch, count);
        // Kept only when both the file and its payload are what the last run recorded: a payload
        // damaged or swapped at the same length is made anew.
        if (f.payload && known != state.end() && known->second.payloadHash && known->second.size == f.size &&
            fs::file_size(payload, ec) == static_cast<std::uintmax_t>(known->second.payloadSize) && !ec) {
          f.digest = HashFile(source, scratch, count);
          f.digest.payloadSize = known->second.payloadSize;
          f.digest.payloadHash = *known->second.payloadHash;
          keep = f.digest.hash == known->second.hash && f.digest.size == f.size &&
                 PayloadDigest(payload, scratch) == known->second.payloadHash;
        }
        if (!keep) {
          fs::create_directories(payload.parent_path(), ec);
          if (ec) throw TError("cannot create " + PathText(payload.parent_path()) + ": " + ec.message());
          f.written = true;
          const bool all = jobs > 1 && f.size > ParallelCompressMin;
          TCoreGate::THold hold(gate, all);
          f.digest = CompressFile(source, TempPath(payload), scratch, count, all ? jobs : 1);
        }
        // Cut again unless the index recorded for this very content is still whole in the store.
        std::optional<ChunkIndex> kept;
        if (chunked && known != state.end() && known->second.chunks && known->second.hash == f.digest.hash &&
            known->second.size == f.digest.size)
          kept = ReadIntactIndex(options.output, *known->second.chunks, f.digest.size, check);
        if (kept) {
          f.index = known->second.chunks;
          f.stored = StoredBytes(*kept);
        } else if (chunked) {
          f.cuts = CutFile(source, f.digest.sha256);
        }
      } catch (const std::exception& e) {
        f.error = e.what();
        failed = true;
      }
      if (++done == order.size() || failed) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  };

  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < std::min<std::size_t>(jobs, files.size()); ++i) workers.emplace_back(work);

  PublishProgress p;
  p.filesTotal = files.size();
  for (const auto& f : files) p.bytesTotal += f.size;
  {
    std::unique_lock lock(mutex);
    while (done < files.size() && !failed) {
      finished.wait_for(lock, std::chrono::milliseconds(100));
      p.filesDone = done;
      p.bytesDone = std::min(bytes.load(), p.bytesTotal);
      if (progress) progress(p);
    }
  }
  workers.clear();  // joins
  p.filesDone = done;
  p.bytesDone = std::min(bytes.load(), p.bytesTotal);
  if (progress && !failed) progress(p);
}

// Writes the chunks and indexes of the files cut in this run; their index is then known.
void StoreFileChunks(std::vector<SourceFile>& files, const fs::path& output, unsigned jobs,
                     TStoreCheck& check, StoreCounts& counts) {
  std::vector<ChunkedSource> sources;
  std::vector<SourceFile*> cut;
  for (auto& f : files) {
    if (f.cuts.empty()) continue;
    sources.push_back({f.real, f.digest.size, std::move(f.cuts), {}, 0});
    cut.push_back(&f);
  }
  counts = StoreChunks(output, sources, jobs, check);
  for (std::size_t i = 0; i < cut.size(); ++i) {
    cut[i]->index = sources[i].index;
    cut[i]->stored = sources[i].stored;
  }
}

void RemoveTemporaries(const std::vector<SourceFile>& files, const fs::path& output) {
  for (const auto& f : files) {
    std::error_code ec;
    if (f.written) fs::remove(TempPath(PayloadPath(output, f.path)), ec);
  }
}

// Removes a payload and the folders it leaves empty, up to the output folder.
void RemovePayload(const fs::path& output, const std::string& rel) {
  std::error_code ec;
  fs::path path = PayloadPath(output, rel);
  fs::remove(path, ec);
  for (path = path.parent_path(); IsInside(path, output) && fs::is_empty(path, ec) && !ec;
       path = path.parent_path())
    fs::remove(path, ec);
}

// Puts files.xml in place with its signature, or without one. Both new files are whole on the
// disk before either is renamed, and the signature is settled first: the manifest's rename comes
// last, so a failure at any step leaves the published manifest beside its own signature (or, if
// only the manifest's rename fails, beside a signature that matches nothing, which launchers
// refuse), never a new manifest beside an old signature.
void ReplaceManifest(const fs::path& output, const std::string& manifest,
                     const std::optional<std::string>& signature, std::vector<std::string>& warnings) {
  const fs::path signaturePath = output / ManifestSignatureName;
  TStagedFile staged(output / "files.xml", manifest, PublishedPerms);
  if (signature) {
    TStagedFile stagedSignature(signaturePath, *signature, PublishedPerms);
    stagedSignature.Commit();
  } else if (fs::exists(fs::symlink_status(signaturePath))) {
    std::error_code ec;
    fs::remove(signaturePath, ec);
    if (ec)
      throw TError("cannot remove the signature of the earlier manifest, " + PathText(signaturePath) + ": " +
                   ec.message());
    warnings.push_back("removed " + std::string(ManifestSignatureName) +
                       ", the signature of the earlier manifest: this one is not signed (see --sign)");
  }
  staged.Commit();
}

}  // namespace

std::optional<std::int64_t> ParseByteSize(std::string_view text) {
  int shift = 0;
  if (!text.empty()) switch (text.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
    }
  const std::string_view digits = shift ? text.substr(0, text.size() - 1) : text;
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || count < 0 ||
      count > (std::int64_t{1} << 60 >> shift))
    return std::nullopt;
  return count << shift;
}

std::optional<std::uint64_t> ParseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  std::uint64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    case 'w':
      unit = 7 * 86400;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  constexpr std::uint64_t Century = 100ull * 366 * 86400;
  if (error != std::errc() || end != digits.data() + digits.size() || count == 0 || count > Century / unit)
    return std::nullopt;
  return count * unit;
}

PublishSummary Publish(const PublishOptions& options, const TPublishProgress& progress) {
  PublishSummary summary;
  std::error_code ec;
  // Read first: a key that cannot sign stops the run before any work, and long before anything
  // is replaced.
  std::optional<TSigningKey> key;
  if (!options.signingKey.empty()) key.emplace(options.signingKey);
  if (!options.scope.empty() && !IsValidScope(options.scope))
    throw TError("--scope must be " + std::string(ScopeRule) + ": " + QuoteForMessage(options.scope));
  // Without a scope, a list signed for this game could be served in place of another's signed
  // with the same key.
  if (key && options.scope.empty())
    throw TError(
        "--sign needs --scope NAME: the game and channel this list is for, as the launchers "
        "were given it (configsmith write --scope NAME)");
  if (!fs::is_directory(options.source, ec)) throw TError(PathText(options.source) + " is not a folder");
  fs::create_directories(options.output, ec);
  if (ec || !fs::is_directory(options.output))
    throw TError("cannot create " + PathText(options.output) + (ec ? ": " + ec.message() : ""));
  const fs::path source = fs::canonical(options.source);
  const fs::path output = fs::canonical(options.output);
  if (source == output) throw TError("the output folder must not be the source folder");
  if (const int error = platform::CheckWritableFolder(output))
    throw TError("cannot write to " + PathText(output) + ": " + platform::ErrorText(error));
  // One publish at a time: another's temporaries, objects and lists are not this one's to remove,
  // nor its list to replace half-way.
  const TPublishLock lock(output);
  summary.swept = SweepTemporaries(output);

  PublishOptions opts = options;
  opts.source = source;
  opts.output = output;
  const fs::path manifestPath = output / "files.xml";
  summary.timestamp = ChooseTimestamp(opts, manifestPath, key ? &*key : nullptr, summary.warnings);

  std::vector<SourceFile> files = TSourceWalk(source, output, opts.followLinks, summary.warnings).Run();
  std::optional<std::size_t> selfIndex;
  if (!opts.self.empty()) {
    if (!IsSafeLauncherName(opts.self))
      throw TError(
          "--self needs a bare file name without quotes, %, !, ^, &, |, <, >, : or control characters: " +
          QuoteForMessage(opts.self));
    const auto found =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == opts.self; });
    if (found == files.end())
      throw TError("--self " + opts.self + ": no such file in the top folder of " + PathText(source));
    selfIndex = static_cast<std::size_t>(found - files.begin());
  }

  const State state = ReadState(output / PublishStateName);
  const unsigned jobs = opts.jobs ? opts.jobs : std::max(1u, std::thread::hardware_concurrency());
  TStoreCheck check(output);
  ProcessFiles(files, state, opts, jobs, check, progress);
  for (const auto& f : files) {
    if (f.error.empty()) continue;
    RemoveTemporaries(files, output);
    throw TError(f.error);
  }
  try {
    StoreFileChunks(files, output, jobs, check, summary.store);
    check.Save();
  } catch (...) {
    RemoveTemporaries(files, output);
    throw;
  }

  // Forget what is about to be replaced first: if we stop half-way, the next run compresses those
  // files again instead of trusting a payload of unknown content.
  State next = state;
  for (const auto& f : files)
    if (f.written) next.erase(f.path);
  try {
    WriteFileAtomically(output / PublishStateName, StateText(next), PublishedPerms);
    for (const auto& f : files) {
      if (!f.written) continue;
      const fs::path payload = PayloadPath(output, f.path);
      fs::rename(TempPath(payload), payload, ec);
      if (ec) throw TError("cannot replace " + PathText(payload) + ": " + ec.message());
    }
  } catch (...) {
    RemoveTemporaries(files, output);
    throw;
  }

  PublishedManifest manifest;
  manifest.timestamp = summary.timestamp;
  manifest.scope = opts.scope;
  if (opts.expiresAfter) {
    manifest.expires = static_cast<std::uint64_t>(std::time(nullptr)) + *opts.expiresAfter;
    summary.expires = manifest.expires;
  }
  State recorded;
  std::vector<Sha256Digest> indexes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    PublishedEntry e;
    e.path = f.path;
    e.hash = f.digest.hash;
    e.size = f.digest.payloadSize;
    e.length = f.digest.size;
    e.sha256 = f.digest.sha256;
    e.chunks = f.index;
    if (f.index) {
      ++summary.chunked;
      indexes.push_back(f.index->digest);
    }
    if (!f.payload) {
      // No payload to count, but what fetching the file whole moves; and above SingleFetchLimit,
      // so that an older launcher asks for it alone and its missing payload fails that one
      // request, never a download.php batch of other files with it.
      e.size = std::max(f.stored, SingleFetchLimit + 1);
      ++summary.withoutPayload;
    }
    recorded[f.path] = {f.digest.hash,        f.digest.size,        f.mtime,
                        f.digest.payloadSize, f.digest.payloadHash, f.index};
    if (f.payload) (f.written ? summary.compressed : summary.kept)++;
    if (selfIndex && i == *selfIndex) {
      manifest.self = e;
      continue;
    }
    e.critical = std::any_of(opts.critical.begin(), opts.critical.end(),
                             [&](const auto& g) { return GlobMatch(g, f.path); });
    e.once =
        std::any_of(opts.once.begin(), opts.once.end(), [&](const auto& g) { return GlobMatch(g, f.path); });
    manifest.files.push_back(std::move(e));
  }
  summary.files = files.size();
  if (summary.withoutPayload)
    summary.warnings.push_back(std::to_string(summary.withoutPayload) +
                               " chunked files have no .bz2 payload (--chunks-only): launchers from before "
                               "the chunk store fail to update them");
  // Every payload on the disk before the manifest that names it: after a crash the server never
  // lists a payload that was lost.
  if (const int error = platform::SyncFilesystem(output); error != 0)
    throw TError("cannot flush " + PathText(output) + " to the disk: " + platform::ErrorText(error));
  if (opts.withScript) WriteFileAtomically(output / "download.php", DownloadScriptText, PublishedPerms);
  const std::string manifestText = WriteManifest(manifest);
  ReplaceManifest(output, manifestText, key ? std::optional(key->Sign(manifestText)) : std::nullopt,
                  summary.warnings);
  summary.signedManifest = key.has_value();
  // Recorded only once the list is out: the record of a list that never went out would push the
  // live one's out of those a prune keeps.
  if (!indexes.empty() || fs::exists(output / "chunks", ec)) {
    try {
      RecordList(output, summary.timestamp, indexes);
    } catch (const TError& e) {
      summary.warnings.push_back(std::string(e.what()) + ": a later --prune may remove what this list needs");
    }
  }
  WriteFileAtomically(output / PublishStateName, StateText(recorded), PublishedPerms);

  for (const auto& [path, entry] : state) {
    if (recorded.count(path)) continue;
    RemovePayload(output, path);
    ++summary.removed;
  }
  // The payload a file had before it was published chunked only: nobody is sent to it any more.
  for (const auto& f : files)
    if (!f.payload && fs::exists(fs::symlink_status(PayloadPath(output, f.path))))
      RemovePayload(output, f.path);
  // The list is out by now: a prune that cannot go on is a warning, not a failed publish.
  if (opts.prune) {
    try {
      summary.pruned = PruneStore(output, indexes, opts.keepLists, check, lock.Taken());
      check.Save();
    } catch (const TError& e) {
      summary.warnings.push_back(e.what());
    }
  }
  return summary;
}

}  // namespace gatehouse
