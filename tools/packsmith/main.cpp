// packsmith: builds a skin image pack from PNG files, lists and extracts packs, and puts a pack
// into a copy of a Gatehouse launcher.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/error.h"
#include "core/path_text.h"
#include "core/png_pack_format.h"
#include "engine/base/resources.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace fs = std::filesystem;
using namespace gatehouse;

namespace {

// PackOf looks the pack up under this id and Put stores it under the same one; if the two
// differed, list and extract would not find a pack that put had written.
constexpr std::uint32_t PackResourceId = 1;
// The window's and the desktop shortcut's icon, a PNG picture.
constexpr const char* IconResourceName = "ICON";

constexpr const char* Help =
    "usage: packsmith build OUT --image ID=FILE.png [--image ID=FILE.png ...]\n"
    "       packsmith list FILE\n"
    "       packsmith extract FILE DIR\n"
    "       packsmith put --in LAUNCHER --out FILE [--icon ICON.png] [PACK]\n"
    "       packsmith --help\n"
    "\n"
    "build    writes the image pack OUT from PNG files. ID is a signed 32-bit number (the\n"
    "         launcher asks for -1, the window background, and 50-55 and 150-155, the full-check\n"
    "         and start buttons of its two languages). Images are stored in the order\n"
    "         given; each id may appear once.\n"
    "list     prints the images of FILE: id, offset, size in bytes and dimensions, in the order\n"
    "         they are stored. FILE is a pack, or a launcher carrying one. Each image must end\n"
    "         before the next one starts; a pack where one runs into another is damaged.\n"
    "extract  writes each image of FILE to DIR/ID.png (created if needed). Where a pack holds an\n"
    "         id twice, the later image is the one the launcher shows and the one extracted.\n"
    "         An image stored once for several ids is written once, under the first of them;\n"
    "         the others are printed as \"DIR/ID.png: same image as DIR/FIRST.png\".\n"
    "put      copies LAUNCHER to FILE with PACK as its image pack, and with ICON.png as the\n"
    "         icon of its window and desktop shortcut (a square PNG picture, 256x256 at most\n"
    "         is best); give either or both. LAUNCHER is never modified; FILE is written whole\n"
    "         to a temporary file beside it and then renamed, and keeps LAUNCHER's permissions\n"
    "         (the run bit included).\n"
    "\n"
    "Exit status: 0 success, 1 failure (input that is no PNG, a duplicate id, a damaged pack or\n"
    "bundle, unreadable input, unwritable output: every file is left as it was), 2 wrong usage.\n";

// Returns the exit status for wrong usage, so a command can end with `return Usage(...)`. Failures
// of the work itself are thrown instead and become status 1 in main.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "packsmith: %s\n\n%s", problem.c_str(), Help);
  return 2;
}

// Holds the whole file in memory. Binary mode matters on Windows, where text mode would translate
// line ends and so change PNG and pack bytes. An empty file gives an empty string, so callers must
// judge the content themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TError("cannot open " + PathText(path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TError("cannot read " + PathText(path));
  return bytes;
}

// The pack bytes of FILE: the file itself, or the image pack of the launcher it is.
std::string PackOf(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  try {
    const TBundledImage image = ParseBundle(bytes);
    if (image.hasBundle) {
      const TResource* pack = FindResource(image.resources, TResourceType::RawData, PackResourceId);
      if (!pack) throw TError(PathText(path) + " is a launcher without an image pack");
      // Returned by value: `pack` points into `image`, which is gone once the function returns.
      return pack->data;
    }
  } catch (const TBundleError& e) {
    throw TError(PathText(path) + ": " + e.what());
  }
  // No bundle was found, so the bytes are handed on as they are; whether they form a pack is first
  // tested by OpenPack in the caller.
  return bytes;
}

// Adds the file's name to what OpenPack reports. Errors thrown by PackOf name the file already and
// pass through unchanged.
TPackContents OpenPackFile(const fs::path& path) {
  try {
    return OpenPack(PackOf(path));
  } catch (const TPackError& e) {
    throw TError(PathText(path) + ": damaged image pack (" + e.what() + ")");
  }
}

// The number must fill the whole text: "-1" gives -1, while "50x" fails because parsing stops at
// the x, and 2147483648 fails as out of range. Spaces and a leading "+" are refused too. `id` may
// have been changed even when the result is false, as with "50x", so use it only after true.
bool ParseId(std::string_view text, std::int32_t& id) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

int Build(int argc, char** argv) {
  if (argc < 3) return Usage("build needs OUT");
  const fs::path out = PathOfText(argv[2]);
  std::vector<TPackImage> images;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--image")
      return Usage(std::string("unknown argument '") + argv[i] + "'");
    if (i + 1 >= argc) return Usage("--image needs ID=FILE.png");
    const std::string_view spec = argv[++i];
    // The first "=" splits, so a file name may hold more of them: "50=a=b.png" is id 50 and file
    // "a=b.png".
    const auto eq = spec.find('=');
    TPackImage image;
    if (eq == std::string_view::npos || !ParseId(spec.substr(0, eq), image.id))
      return Usage("'" + std::string(spec) + "' is not ID=FILE.png with a 32-bit ID");
    const fs::path file = PathOfText(spec.substr(eq + 1));
    // Files are read and checked while the arguments are still being parsed, so a bad file is
    // reported before a mistake in a later argument. OUT is not touched until every image has
    // passed.
    image.png = ReadFile(file);
    if (!PngStreamLength(image.png)) throw TError(PathText(file) + " is not a PNG file");
    images.push_back(std::move(image));
  }
  if (images.empty()) return Usage("build needs at least one --image");
  // The loop above does not look for repeated ids; the failure that Help promises for them has to
  // come from here, before OUT is written.
  const std::string pack = BuildPack(images);
  WriteFileAtomically(
      out, pack,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::printf("%s: %zu images, %zu bytes\n", PathText(out).c_str(), images.size(), pack.size());
  return 0;
}

int List(int argc, char** argv) {
  if (argc != 3) return Usage("list needs FILE");
  const TPackContents pack = OpenPackFile(PathOfText(argv[2]));
  // Lengths are keyed by offset, not by id, so entries that share a stored image share its length.
  // An empty value marks an offset where no PNG datastream was found.
  const auto lengths = PackImageLengths(pack);
  bool damaged = false;
  std::set<std::int32_t> seen;
  std::vector<std::string> lines;
  // The index is read from the end; the listing follows the stored order.
  for (const TEntry& e : pack.index) {
    // Wide enough for the longest row: with every number at its widest and the note on hidden
    // images, it stays under 120 characters.
    char line[160];
    const auto& length = lengths.at(e.Offset);
    // The index yields the last stored image first, so the first entry met for an id is the one in
    // effect. With 50, 51, 50 stored, the last 50 is met first and the earlier 50 is marked
    // hidden.
    const bool hidden = !seen.insert(e.Id).second;
    if (!length) {
      damaged = true;
      std::snprintf(line, sizeof line, "%11d %10d  not a PNG datastream", e.Id, e.Offset);
    } else {
      const auto header =
          ReadPngHeader(std::string_view(pack.content).substr(static_cast<std::size_t>(e.Offset)));
      std::snprintf(line, sizeof line, "%11d %10d %10zu %5ux%u%s", e.Id, e.Offset, *length, header->width,
                    header->height, hidden ? "  (hidden by a later image with this id)" : "");
    }
    lines.emplace_back(line);
  }
  std::printf("%11s %10s %10s %s\n", "id", "offset", "bytes", "size");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) std::printf("%s\n", it->c_str());
  // Thrown only after the full listing is printed, so the user sees which entries are damaged and
  // still gets exit status 1.
  if (damaged) throw TError(std::string(argv[2]) + ": damaged image pack (an entry holds no PNG datastream)");
  return 0;
}

int Extract(int argc, char** argv) {
  if (argc != 4) return Usage("extract needs FILE and DIR");
  const TPackContents pack = OpenPackFile(PathOfText(argv[2]));
  const auto lengths = PackImageLengths(pack);
  const fs::path dir = PathOfText(argv[3]);
  struct TOut {
    fs::path path;
    std::int32_t offset;
  };
  std::vector<TOut> outs;
  std::set<std::int32_t> seen;
  // Everything is checked before anything is written.
  for (const TEntry& e : pack.index) {
    // Skipping comes before the length check, so a damaged image hidden by a later one does not
    // stop the extraction, although List reports it as damage.
    if (!seen.insert(e.Id).second) continue;
    if (!lengths.at(e.Offset))
      throw TError(std::string(argv[2]) + ": damaged image pack (image " + std::to_string(e.Id) +
                   " holds no PNG datastream)");
    outs.push_back({dir / (std::to_string(e.Id) + ".png"), e.Offset});
  }
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(dir, ec);
  if (ec) throw TError("cannot create " + PathText(dir) + ": " + ec.message());
  // An image that several ids share is written once, under the first of them in stored order.
  std::map<std::int32_t, fs::path> written;
  for (auto it = outs.rbegin(); it != outs.rend(); ++it) {
    // The offset identifies a stored image. If ids 50 and 150 both point at offset 0 and 50 comes
    // first in stored order, 50.png is written; for 150 the emplace fails and `first` leads to the
    // path of 50.png.
    const auto [first, isNew] = written.emplace(it->offset, it->path);
    if (!isNew) {
      std::printf("%s: same image as %s\n", PathText(it->path).c_str(), PathText(first->second).c_str());
      continue;
    }
    // The length can be dereferenced because the loop that filled `outs` threw on any entry
    // without one.
    const auto png =
        std::string_view(pack.content).substr(static_cast<std::size_t>(it->offset), *lengths.at(it->offset));
    std::ofstream out(it->path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Flushing brings out errors that buffering would hide, such as a full disk; the stream's
    // destructor would drop them silently.
    if (!out.flush()) throw TError("cannot write " + PathText(it->path));
    std::printf("%s\n", PathText(it->path).c_str());
  }
  return 0;
}

int Put(int argc, char** argv) {
  fs::path in, out, packPath, iconPath;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--in" || arg == "--out" || arg == "--icon") {
      if (i + 1 >= argc) return Usage(std::string(arg) + " needs a value");
      (arg == "--in" ? in : arg == "--out" ? out : iconPath) = PathOfText(argv[++i]);
    } else if (arg.starts_with("--") || !packPath.empty()) {
      return Usage("unknown argument '" + std::string(arg) + "'");
    } else {
      packPath = PathOfText(argv[i]);
    }
  }
  if (in.empty() || out.empty() || (packPath.empty() && iconPath.empty()))
    return Usage("put needs --in LAUNCHER --out FILE and PACK, --icon ICON.png or both");
  std::vector<TResource> resources;
  if (!packPath.empty()) {
    // The reference holds only until the next emplace_back, which may move the elements, so each
    // resource is filled completely in its own block.
    TResource& pack = resources.emplace_back();
    pack.type = TResourceType::RawData;
    pack.id = PackResourceId;
    // Read directly and not through PackOf, so PACK must be a pack itself; a launcher carrying one
    // is not unwrapped.
    pack.data = ReadFile(packPath);
    try {
      // Called only for its exception; the parsed contents are dropped and the bytes go in as
      // read.
      OpenPack(pack.data);
    } catch (const TPackError& e) {
      throw TError(PathText(packPath) + ": damaged image pack (" + e.what() + ")");
    }
  }
  if (!iconPath.empty()) {
    TResource& icon = resources.emplace_back();
    icon.type = TResourceType::RawData;
    icon.name = IconResourceName;
    icon.data = ReadFile(iconPath);
    const auto length = PngStreamLength(icon.data);
    // The PNG must fill the file exactly: bytes after its end are refused as well.
    if (!length || *length != icon.data.size()) throw TError(PathText(iconPath) + " is not a PNG file");
  }
  // Both inputs have been read and checked by now, so a bad pack or icon stops the command before
  // FILE is written.
  WriteLauncherCopy(in, out, resources);
  for (const TResource& r : resources)
    std::printf("%s: %s of %zu bytes put in\n", PathText(out).c_str(), r.name.empty() ? "image pack" : "icon",
                r.data.size());
  return 0;
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
  gatehouse::platform::TArguments arguments(rawArgc, rawArgv);
  const gatehouse::platform::TUtf8Console console;
  const int argc = arguments.Count();
  char** const argv = arguments.Values();
  if (argc < 2) return Usage("no command given");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Help, stdout);
    return 0;
  }
  // Everything a command throws ends here as one line on stderr and status 1. Usage errors are
  // returned, not thrown, and keep their status 2.
  try {
    if (command == "build") return Build(argc, argv);
    if (command == "list") return List(argc, argv);
    if (command == "extract") return Extract(argc, argv);
    if (command == "put") return Put(argc, argv);
    return Usage("unknown command '" + std::string(command) + "'");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "packsmith: %s\n", e.what());
    return 1;
  }
}
