// What the launcher keeps between runs and reads back: the rollback record .launcher.accepted (16
// hexadecimal digits and a line end, or an error: never a guessed value), and where data.dat lies
// for a configured game path (never outside the launcher's folder, whatever run_custom holds).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "engine/base/stored_state.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gatehouse;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As the record: a value read is one written back the same way (digits folded to lower case).
  const fs::path record = gatehouse::fuzz::ScratchFolder() / AcceptedRecordName;
  std::ofstream(record, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(size));
  try {
    const std::optional<std::int64_t> value = ReadAcceptedRecord(record);
    if (!value) __builtin_trap();  // the file is there
    const fs::path again = gatehouse::fuzz::ScratchFolder() / "written";
    WriteAcceptedRecord(again, *value);
    if (Read(again) != FoldToLowerAscii(bytes) || ReadAcceptedRecord(again) != value) __builtin_trap();
  } catch (const TError&) {
  }

  // As run_custom (UTF-16LE): data.dat lies in the launcher's folder or below it.
  std::u16string runCustom;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    runCustom += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const fs::path launcher = "/games/launcher/";
  const fs::path dataDat = DataDatPath(launcher, runCustom);
  const fs::path below = dataDat.lexically_relative("/games/launcher");
  // The folder part runs through the last colon too, so "dir\\a:b.exe" gives "dir/a:data.dat".
  if (!PathText(dataDat.filename()).ends_with("data.dat") || below.empty() || below.is_absolute() ||
      PathText(dataDat).find("//") != std::string::npos)
    __builtin_trap();
  for (const fs::path& part : below)
    if (part == ".." || part == ".") __builtin_trap();
  return 0;
}
