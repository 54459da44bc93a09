#include "engine/installing/chunk_patch.h"

#include <map>

namespace gatehouse {
namespace {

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
  // A copy that could not be read whole still offers the chunks found before the failure.
  for (std::size_t i = plan.keptChunks; i < plan.index.chunks.size(); ++i) {
    const ChunkRef& ref = plan.index.chunks[i];
    if (const auto it = found.find(ref.digest); it != found.end() && it->second.length == ref.length)
      plan.localOffset[i] = it->second.offset;
  }
  return true;
}

}  // namespace

std::int64_t ChunkPlan::FetchBytes() const {
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i)
    if (Fetches(i)) bytes += index.chunks[i].compressed;
  return bytes;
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

TPayload::TSettled TChunkWriter::Settle(TDialogs& dialogs, bool sync) {
  // Windows will not replace a file that is open without shared delete, as the old copy is here.
  FLocal.close();
  return FPayload.Settle(dialogs, sync);
}

bool TChunkWriter::Verify() {
  return FPayload.Verify() == TPayload::TVerdict::Match;
}

}  // namespace gatehouse
