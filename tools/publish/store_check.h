#pragma once
// What publish has seen whole in the chunk store, so that it never relies on a damaged object: a
// chunk is whole once its frame decoded to bytes of its name's digest, a block map once it matched
// the map made from those bytes. Reading every object at every publish would cost as much as the
// store is large, so each object seen whole is recorded (chunks/.verified) with its size, its
// modification time and the SHA-256 of its stored bytes. An object found at its recorded size and
// time is taken as it was; one changed since (edited, synced in, rewritten) is read again and
// taken when its bytes' digest is the recorded one or, failing that, when it decodes whole again.
// Damage that keeps a file's size and time (the disk's own) is what publish --verify finds.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/file.h"

namespace gatehouse {

// The bytes of a store object or record, when it can be read and is no larger than limit.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::uintmax_t limit);

class TStoreCheck {
 public:
  // The record's name in the chunk store's folder.
  static constexpr const char* RecordName = ".verified";

  // Reads the record of output's store; a missing or damaged record reads as empty (every object
  // is then read once).
  explicit TStoreCheck(const std::filesystem::path& output);

  enum class TChunk {
    Missing,     // not in the store
    Damaged,     // there, but not its name's bytes: to be made again
    Whole,       // whole, and so is its block map where it needs one
    Unmapped,    // whole and stored raw, without a block map
    MapDamaged,  // whole and stored raw, its block map not the one its bytes give
  };
  struct TResult {
    TChunk state = TChunk::Missing;
    std::uint32_t stored = 0;  // the stored frame's size, when the chunk is whole
  };
  // How the store holds the chunk of `length` bytes named `digest`. Safe to call from several
  // threads; each chunk is looked at once per run.
  TResult Chunk(const Sha256Digest& digest, std::uint32_t length);

  // Notes a chunk or block map just written whole (`bytes` are what the file holds).
  enum class TKind : char { Chunk = 'z', Map = 'm' };
  void Wrote(const Sha256Digest& digest, TKind kind, std::string_view bytes);
  // Drops a removed object from the record.
  void Forget(const Sha256Digest& digest, TKind kind);

  // Writes the record when it changed. Throws TError naming the file when it cannot be written.
  void Save();

 private:
  struct TSeen {
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    Sha256Digest bytes{};  // of the stored file
  };
  using TKey = std::pair<Sha256Digest, TKind>;

  TResult Look(const Sha256Digest& digest, std::uint32_t length);
  // Whether the record holds the object at this size and time.
  bool Recorded(const TKey& key, std::uintmax_t size, std::int64_t mtime) const;
  // Whether the record holds the object with bytes of this digest.
  bool RecordedBytes(const TKey& key, const Sha256Digest& bytes) const;
  void Note(const TKey& key, std::uintmax_t size, std::int64_t mtime, const Sha256Digest& bytes);

  std::filesystem::path FOutput;
  mutable std::mutex FMutex;
  std::map<TKey, TSeen> FSeen;
  std::map<Sha256Digest, TResult> FChecked;  // this run's answers
  bool FChanged = false;
};

}  // namespace gatehouse
