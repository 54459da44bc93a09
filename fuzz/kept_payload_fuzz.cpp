// A kept payload as the next run finds it beside its target: the head, the compressed bytes and
// the marks. A kept file that does not fit its entry is removed with what lies beside it; one that
// fits replays exactly the bytes after its head; a mark read back is one the bytes and the output
// reach, and the same mark written again reads back the same.
//
// Input: one byte of flags (bit 0: the entry states a sha256), two bytes (little-endian) for the
// length of the kept file, two for the output's size, then the kept file, then the marks.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/manifest_format.h"
#include "engine/payload/kept_payload.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gatehouse;
  if (size < 5) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t keptSize = std::min<std::size_t>(data[1] | (data[2] << 8), rest.size());
  const auto outputSize = static_cast<std::uintmax_t>(data[3] | (data[4] << 8));
  const std::string_view keptBytes = rest.substr(0, keptSize), marks = rest.substr(keptSize);

  File entry;
  entry.path = u"data\\big.pak";
  for (std::size_t i = 0; i < entry.hash.size(); ++i) entry.hash[i] = static_cast<std::uint8_t>(0x10 + i);
  entry.size = 4096;
  if (data[0] & 1) entry.sha256 = Sha256Digest{0xab, 0xcd};
  const fs::path target = fuzz::ScratchFolder() / "big.pak";
  const fs::path files[] = {KeptPath(target), KeptPath(target, platform::TKeptFile::Output),
                            KeptPath(target, platform::TKeptFile::Marks)};
  Write(files[0], keptBytes);
  Write(files[2], marks);
  Write(files[1], {});
  fs::resize_file(files[1], outputSize);

  TKeptPayload kept;
  if (!kept.Find(target, entry, 3)) {
    for (const fs::path& file : files)
      if (fs::exists(file)) __builtin_trap();
    return 0;
  }
  const std::string head = "GatehouseKept 1\nmd5 " + DigestToHex(entry.hash) + "\nsha256 " +
                           (entry.sha256 ? DigestToHex(*entry.sha256) : "-") + "\nvalidator " +
                           kept.Validator() + "\n\n";
  if (!kept.Holds(3) || kept.Validator().empty() || !keptBytes.starts_with(head) || kept.Size() <= 0 ||
      kept.Size() > entry.size || static_cast<std::size_t>(kept.Size()) != keptBytes.size() - head.size())
    __builtin_trap();
  const auto replayed = [&](std::int64_t offset) {
    std::string got;
    if (!kept.Replay([&](const char* piece, std::size_t n) { return got.append(piece, n), true; }, offset))
      __builtin_trap();
    return got;
  };
  if (replayed(0) != keptBytes.substr(head.size())) __builtin_trap();

  if (const auto mark = kept.LastMark()) {
    if (mark->level < 1 || mark->level > 9 || mark->bit < 32 || mark->decoded < 0 ||
        static_cast<std::uintmax_t>(mark->decoded) > outputSize ||
        static_cast<std::int64_t>(mark->bit / 8) > kept.Size())
      __builtin_trap();
    const auto from = static_cast<std::int64_t>(mark->bit / 8);
    if (replayed(from) != keptBytes.substr(head.size() + static_cast<std::size_t>(from))) __builtin_trap();
    kept.RestartMarks(mark);
    const auto again = kept.LastMark();
    if (!again || again->level != mark->level || again->bit != mark->bit ||
        again->combinedCrc != mark->combinedCrc || again->decoded != mark->decoded)
      __builtin_trap();
  }
  kept.Remove();
  return 0;
}
