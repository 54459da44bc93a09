#include "engine/installing/chunk_patch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace gatehouse {
namespace {

// How far from a chunk the file keeps a chunk to fetch may be and still be worth its map.
constexpr std::size_t MapReach = 4;

bool ReadAt(std::ifstream& in, std::int64_t offset, std::vector<std::uint8_t>& buffer, std::size_t length) {
  buffer.resize(length);
  in.clear();
  return static_cast<bool>(in.seekg(offset)) &&
         static_cast<bool>(
             in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(length)));
}

// The chunks at the head of the partial file that are the index's, each checked at its offset.
void CheckKept(ChunkPlan& plan, const std::function<bool()>& stopped) {
  std::ifstream in(plan.partial, std::ios::binary);
  if (!in) return;
  std::vector<std::uint8_t> buffer;
  for (const ChunkRef& ref : plan.index.chunks) {
    if (stopped() || !ReadAt(in, plan.keptBytes, buffer, ref.length) || Sha256Of(buffer) != ref.digest)
      return;
    ++plan.keptChunks;
    plan.keptBytes += ref.length;
  }
}

// Where each chunk of the old copy lies, cut by the index's rule; the first of equal ones.
bool CutLocal(ChunkPlan& plan, const std::function<bool()>& stopped) {
  std::ifstream in(plan.local, std::ios::binary);
  if (!in) return true;  // nothing to build on: every chunk is fetched
  std::map<Sha256Digest, CutChunk> found;
  const auto read = [&in](std::uint8_t* buffer, std::size_t size) -> std::ptrdiff_t {
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return in.bad() ? -1 : static_cast<std::ptrdiff_t>(in.gcount());
  };
  const bool cut =
      CutChunks(read, plan.index.rule, [&](const CutChunk& chunk, std::span<const std::uint8_t>) {
        found.emplace(chunk.digest, chunk);
        return !stopped();
      });
  if (!cut && stopped()) return false;
  plan.localChunks.reserve(found.size());
  for (const auto& [digest, chunk] : found) plan.localChunks.push_back(chunk);
  std::sort(plan.localChunks.begin(), plan.localChunks.end(),
            [](const CutChunk& a, const CutChunk& b) { return a.offset < b.offset; });
  // A copy that could not be read whole still offers the chunks found before the failure.
  for (std::size_t i = plan.keptChunks; i < plan.index.chunks.size(); ++i) {
    const ChunkRef& ref = plan.index.chunks[i];
    if (const auto it = found.find(ref.digest); it != found.end() && it->second.length == ref.length)
      plan.localOffset[i] = it->second.offset;
  }
  return true;
}

}  // namespace

std::string ChunkRange::Bytes() const {
  return std::to_string(std::uint64_t{dataOffset} + from) + "-" +
         std::to_string(std::uint64_t{dataOffset} + to - 1);
}

std::int64_t ChunkPlan::FetchBytes() const {
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    if (!Fetches(i)) continue;
    const auto range = ranges.find(i);
    bytes += range != ranges.end() ? range->second.to - range->second.from : index.chunks[i].compressed;
  }
  return bytes;
}

std::vector<std::size_t> MapWorthy(const ChunkPlan& plan) {
  std::vector<std::size_t> worthy;
  if (plan.localChunks.empty()) return worthy;
  const std::size_t count = plan.index.chunks.size();
  for (std::size_t i = 0; i < count; ++i) {
    const ChunkRef& ref = plan.index.chunks[i];
    if (!plan.Fetches(i) || ref.compressed <= ref.length) continue;
    // Cuts may fall in step again only a few chunks after an edit, so the old bytes that follow it
    // can lie several chunks before a kept one.
    bool nearKept = false;
    for (std::size_t d = 1; d <= MapReach && !nearKept; ++d)
      nearKept = (i >= d && !plan.Fetches(i - d)) || (i + d < count && !plan.Fetches(i + d));
    if (nearKept) worthy.push_back(i);
  }
  return worthy;
}

void PlanRanges(ChunkPlan& plan, const std::map<std::size_t, ChunkMap>& maps) {
  plan.ranges.clear();
  if (maps.empty()) return;
  std::ifstream in(plan.local, std::ios::binary);
  if (!in) return;
  // The blocks of the old chunks the new file does not have, by tag.
  std::set<Sha256Digest> used;
  for (const ChunkRef& ref : plan.index.chunks) used.insert(ref.digest);
  std::map<std::pair<BlockTag, std::uint32_t>, std::int64_t> blocks;
  std::vector<std::uint8_t> buffer;
  for (const CutChunk& chunk : plan.localChunks) {
    if (used.contains(chunk.digest) || !ReadAt(in, chunk.offset, buffer, chunk.length)) continue;
    for (std::size_t at = 0; at < buffer.size();) {
      const auto bytes = std::span<const std::uint8_t>(buffer).subspan(at);
      const std::size_t length = ChunkLength(bytes, BlockRule);
      if (const auto tag = BlockTagOf(bytes.first(length)))
        blocks.emplace(std::pair(*tag, static_cast<std::uint32_t>(length)),
                       chunk.offset + static_cast<std::int64_t>(at));
      at += length;
    }
  }
  for (const auto& [chunk, map] : maps) {
    ChunkRange range;
    range.dataOffset = map.dataOffset;
    std::uint32_t at = 0;
    bool any = false;
    range.from = UINT32_MAX;
    for (const ChunkBlock& block : map.blocks) {
      const auto found = blocks.find(std::pair(block.tag, std::uint32_t{block.length}));
      const std::int64_t local = found != blocks.end() ? found->second : -1;
      if (local >= 0) {
        any = true;
      } else {
        range.from = std::min(range.from, at);
        range.to = at + block.length;
      }
      range.pieces.push_back({at, block.length, local});
      at += block.length;
    }
    if (!any) continue;  // nothing of it is here: the whole compressed chunk comes
    if (range.from == UINT32_MAX) range.from = range.to = 0;
    // Blocks between the first and the last missing one come with the range too.
    for (auto& piece : range.pieces)
      if (piece.at >= range.from && piece.at < range.to) piece.localOffset = -1;
    plan.ranges.emplace(chunk, std::move(range));
  }
}

bool PlanChunks(ChunkPlan& plan, const std::function<bool()>& stopped) {
  plan.keptChunks = 0;
  plan.keptBytes = 0;
  plan.localOffset.assign(plan.index.chunks.size(), -1);
  CheckKept(plan, stopped);
  if (stopped()) return false;
  return plan.local.empty() || CutLocal(plan, stopped);
}

TChunkWriter::TChunkWriter(const std::filesystem::path& root, bool checksSha256)
    : FPayload(TPayload::TDecoding::Serial) {
  FPayload.SetRoot(root);
  FPayload.SetChecksSha256(checksSha256);
}

int TChunkWriter::Open(const File& entry, const ChunkPlan& plan) {
  FLocal.close();
  FLocal.clear();
  if (!plan.local.empty()) FLocal.open(plan.local, std::ios::binary);
  return FPayload.OpenPlain(entry, plan.entry, plan.target, plan.partial, plan.keptBytes);
}

bool TChunkWriter::Put(const ChunkRef& ref, std::span<const std::uint8_t> bytes) {
  return bytes.size() == ref.length &&
         FPayload.Put(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool TChunkWriter::CopyLocal(const ChunkPlan& plan, std::size_t chunk) {
  const ChunkRef& ref = plan.index.chunks[chunk];
  return FLocal.is_open() && ReadAt(FLocal, plan.localOffset[chunk], FBuffer, ref.length) &&
         Put(ref, FBuffer);
}

TChunkWriter::TTake TChunkWriter::TakeFetched(const ChunkPlan& plan, std::size_t chunk,
                                              std::span<const std::uint8_t> frame) {
  const ChunkRef& ref = plan.index.chunks[chunk];
  FBuffer.resize(ref.length);
  if (frame.size() != ref.compressed || !FDecompressor.Decompress(frame, FBuffer)) return TTake::Undecodable;
  if (Sha256Of(FBuffer) != ref.digest) return TTake::WrongDigest;
  return Put(ref, FBuffer) ? TTake::Written : TTake::Refused;
}

TChunkWriter::TTake TChunkWriter::TakeRanged(const ChunkPlan& plan, std::size_t chunk,
                                             std::span<const std::uint8_t> range) {
  const ChunkRef& ref = plan.index.chunks[chunk];
  const ChunkRange& planned = plan.ranges.at(chunk);
  if (range.size() != planned.to - planned.from) return TTake::Undecodable;
  FBuffer.resize(ref.length);
  std::vector<std::uint8_t> block;
  for (const ChunkRange::Piece& piece : planned.pieces) {
    if (piece.localOffset < 0) {
      std::memcpy(FBuffer.data() + piece.at, range.data() + (piece.at - planned.from), piece.length);
    } else if (!FLocal.is_open() || !ReadAt(FLocal, piece.localOffset, block, piece.length)) {
      return TTake::WrongDigest;
    } else {
      std::memcpy(FBuffer.data() + piece.at, block.data(), piece.length);
    }
  }
  if (Sha256Of(FBuffer) != ref.digest) return TTake::WrongDigest;
  return Put(ref, FBuffer) ? TTake::Written : TTake::Refused;
}

TPayload::TSettled TChunkWriter::Settle(TDialogs& dialogs, bool sync) {
  // Windows will not replace a file that is open without shared delete, as the old copy is here.
  FLocal.close();
  return FPayload.Settle(dialogs, sync);
}

bool TChunkWriter::Verify() {
  return FPayload.Verify() == TPayload::TVerdict::Match;
}

}  // namespace gatehouse
