#include "engine/installing/chunk_patch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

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

// Notes the chunks to fetch that an earlier place of the new file holds as well.
void FindRepeats(ChunkPlan& plan) {
  plan.repeats.clear();
  const std::vector<ChunkRef>& chunks = plan.index.chunks;
  // Positions by digest, each digest's first place first.
  std::vector<std::uint32_t> order(chunks.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return chunks[a].digest < chunks[b].digest; });
  std::map<std::size_t, std::size_t> first;  // repeat -> its first place
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::size_t at = order[i];
    std::size_t source = order[i - 1];
    if (chunks[at].digest != chunks[source].digest) continue;
    if (const auto earlier = first.find(source); earlier != first.end()) source = earlier->second;
    if (plan.Fetches(at)) first.emplace(at, source);
  }
  if (first.empty()) return;
  std::vector<std::int64_t> offsets(chunks.size());
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < chunks.size(); offset += chunks[i++].length) offsets[i] = offset;
  for (const auto& [at, source] : first) plan.repeats.emplace(at, offsets[source]);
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
  // The blocks the maps name, and where the old copy has each. Only these are worth a place: a file
  // that mostly changed would otherwise cost an entry for every kilobyte it drops.
  struct TBlock {
    BlockTag tag{};
    std::uint32_t length = 0;
    std::int64_t local = -1;
    auto operator<=>(const TBlock& other) const {
      return std::tie(tag, length) <=> std::tie(other.tag, other.length);
    }
    bool operator==(const TBlock& other) const { return tag == other.tag && length == other.length; }
  };
  std::vector<TBlock> blocks;
  for (const auto& [chunk, map] : maps)
    for (const ChunkBlock& block : map.blocks) blocks.push_back({block.tag, block.length});
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  const auto find = [&blocks](const BlockTag& tag, std::uint32_t length) {
    const TBlock key{tag, length};
    const auto at = std::lower_bound(blocks.begin(), blocks.end(), key);
    return at != blocks.end() && *at == key ? at : blocks.end();
  };
  // The old chunks the new file keeps (localChunks lie in offset order), and so the ones it drops
  // next to them: where an edit's old bytes lie.
  std::vector<bool> used(plan.localChunks.size());
  const auto byOffset = [](const CutChunk& chunk, std::int64_t offset) { return chunk.offset < offset; };
  for (const std::int64_t offset : plan.localOffset) {
    if (offset < 0) continue;
    const auto at = std::lower_bound(plan.localChunks.begin(), plan.localChunks.end(), offset, byOffset);
    if (at != plan.localChunks.end() && at->offset == offset) used[at - plan.localChunks.begin()] = true;
  }
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < plan.localChunks.size(); ++i) {
    bool nearUsed = false;
    for (std::size_t d = 1; d <= MapReach && !nearUsed; ++d)
      nearUsed = (i >= d && used[i - d]) || (i + d < used.size() && used[i + d]);
    const CutChunk& chunk = plan.localChunks[i];
    if (used[i] || !nearUsed || !ReadAt(in, chunk.offset, buffer, chunk.length)) continue;
    for (std::size_t at = 0; at < buffer.size();) {
      const auto bytes = std::span<const std::uint8_t>(buffer).subspan(at);
      const std::size_t length = ChunkLength(bytes, BlockRule);
      if (const auto tag = BlockTagOf(bytes.first(length)))
        if (const auto found = find(*tag, static_cast<std::uint32_t>(length));
            found != blocks.end() && found->local < 0)
          found->local = chunk.offset + static_cast<std::int64_t>(at);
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
      const auto found = find(block.tag, block.length);
      const std::int64_t local = found != blocks.end() ? found->local : -1;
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
  plan.repeats.clear();
  CheckKept(plan, stopped);
  if (stopped()) return false;
  if (!plan.local.empty() && !CutLocal(plan, stopped)) return false;
  FindRepeats(plan);
  return true;
}

TChunkWriter::TChunkWriter(const std::filesystem::path& root, bool checksSha256)
    : FPayload(TPayload::TDecoding::Serial) {
  FPayload.SetRoot(root);
  FPayload.SetChecksSha256(checksSha256);
}

int TChunkWriter::Open(const File& entry, const ChunkPlan& plan) {
  FLocal.close();
  FLocal.clear();
  FWritten.close();
  FWritten.clear();
  if (!plan.local.empty()) FLocal.open(plan.local, std::ios::binary);
  return FPayload.OpenPlain(entry, plan.entry, plan.target, plan.partial, plan.keptBytes);
}

bool TChunkWriter::Put(const ChunkRef& ref, std::span<const std::uint8_t> bytes) {
  return bytes.size() == ref.length &&
         FPayload.Put(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool TChunkWriter::CopyLocal(const ChunkPlan& plan, std::size_t chunk, bool checked) {
  const ChunkRef& ref = plan.index.chunks[chunk];
  bool read = false;
  if (plan.localOffset[chunk] >= 0) {
    read = FLocal.is_open() && ReadAt(FLocal, plan.localOffset[chunk], FBuffer, ref.length);
  } else if (const auto repeat = plan.repeats.find(chunk); repeat != plan.repeats.end()) {
    // The bytes are written through the payload unbuffered, so they can be read back at once.
    if (!FWritten.is_open()) FWritten.open(plan.partial, std::ios::binary);
    read = FWritten.is_open() && ReadAt(FWritten, repeat->second, FBuffer, ref.length);
  }
  return read && (!checked || Sha256Of(FBuffer) == ref.digest) && Put(ref, FBuffer);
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
  FWritten.close();
  return FPayload.Settle(dialogs, sync);
}

bool TChunkWriter::Verify() {
  return FPayload.Verify() == TPayload::TVerdict::Match;
}

}  // namespace gatehouse
