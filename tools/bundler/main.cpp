// bundler --program FILE --list FILE --out FILE
//
// Build step: appends resources to a linked program. Each line of the list is
//   format<TAB>type<TAB>key<TAB>file
// with format "file" (the file's bytes), "texts" (a text table: "number<TAB>text" lines, each a
// String resource keyed by number) or "settings" ("field=value" lines, stored as the scrambled
// configuration block); type RawData|String|Font|Layout; key "id:<n>" or "name:<name>".
// bundler --icon PNG --out FILE.ico
//
// Build step: the .ico file that the Windows programs compile in, from one PNG picture.

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/error.h"
#include "core/icon_file.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/resources.h"

namespace fs = std::filesystem;
using namespace gatehouse;

namespace {

// Binary mode brings every byte in unchanged, which matters for programs, fonts and pictures: a
// text stream on Windows would turn CR LF into LF. A file that cannot be opened throws; an empty
// one gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TError("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blank lines stay in the result, so callers that count the entries get the line numbers of the
// file for their error messages. A newline at the very end adds no extra entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline cuts at LF only. Dropping one CR makes a list saved with CR LF read the same:
    // "a\r\nb" gives "a" and "b".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Returns at most the given number of parts (callers pass 2 or 4). The last part takes the whole
// rest, later tabs included: "7<TAB>A<TAB>B" in 2 parts gives "7" and "A<TAB>B". Too few tabs give
// fewer parts, so callers must check the size.
std::vector<std::string> SplitTabs(const std::string& line, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < parts) {
    const auto tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

std::uint32_t Number(const std::string& text, std::uint32_t max, const std::string& where) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops quietly at the first character that is no digit, so the end is compared too:
  // "12x" is refused, not read as 12. Empty text and values too large for 32 bits come back as an
  // error code.
  if (ec != std::errc() || end != text.data() + text.size() || n > max)
    throw TError(where + ": '" + text + "' is not a number up to " + std::to_string(max));
  return n;
}

// The match is exact and case-sensitive: "string" throws, "String" does not.
TResourceType TypeNamed(const std::string& name) {
  static const std::map<std::string, TResourceType> types = {{"RawData", TResourceType::RawData},
                                                             {"String", TResourceType::String},
                                                             {"Font", TResourceType::Font},
                                                             {"Layout", TResourceType::Layout}};
  const auto it = types.find(name);
  if (it == types.end()) throw TError("unknown resource type '" + name + "'");
  return it->second;
}

// Text table source: blank lines and lines starting with '#' are skipped; everything after the first
// tab is the text, trailing blanks included.
void AddTexts(std::vector<TResource>& resources, const fs::path& file) {
  std::map<std::uint32_t, bool> seen;
  int lineNo = 0;
  for (const auto& line : Lines(ReadFile(file))) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    const auto where = file.string() + ":" + std::to_string(lineNo);
    // Two parts at most, so the text itself may hold tabs. "5<TAB>" is a valid entry with empty
    // text, while "5" without a tab is an error.
    const auto parts = SplitTabs(line, 2);
    if (parts.size() != 2) throw TError(where + ": expected number<TAB>text");
    const auto number = Number(parts[0], 0xffff, where);
    // A number seen for the first time is inserted here as false, so the test passes. The numeric
    // value is compared, not the spelling: "07" after "7" counts as given twice.
    if (seen[number]) throw TError(where + ": text " + parts[0] + " given twice");
    seen[number] = true;
    PutResource(resources, TResource{TResourceType::String, number, {}, parts[1]});
  }
}

std::string SettingsBlockFrom(const fs::path& file) {
  SettingsFields f;
  // The map points into f, so storing through an entry fills the struct that is encoded at the
  // end. A field the file doesn't name keeps its initial value, and one named twice takes the
  // later line.
  const std::map<std::string, std::u16string*> fields = {
      {"reserved_text", &f.reserved_text}, {"update_url", &f.update_url},
      {"shortcut_name", &f.shortcut_name}, {"skip_shortcut", &f.skip_shortcut},
      {"make_backup", &f.make_backup},     {"run_custom", &f.run_custom}};
  int lineNo = 0;
  for (const auto& line : Lines(ReadFile(file))) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so "run_custom=a=b" stores "a=b". Nothing is trimmed: spaces
    // around the '=' belong to the name or the value. A line without '=' is treated like an
    // unknown field and shares its error.
    const auto eq = line.find('=');
    const auto it = eq == std::string::npos ? fields.end() : fields.find(line.substr(0, eq));
    if (it == fields.end())
      throw TError(file.string() + ":" + std::to_string(lineNo) +
                   ": expected field=value with a known field");
    *it->second = Utf8ToUtf16(line.substr(eq + 1));
  }
  return EncodeSettingsBlock(f);
}

void AddListed(std::vector<TResource>& resources, const std::string& line, const std::string& where) {
  const auto parts = SplitTabs(line, 4);
  if (parts.size() != 4) throw TError(where + ": expected format<TAB>type<TAB>key<TAB>file");
  const auto& format = parts[0];
  // A relative path is resolved against the working directory of the build step, not the folder of
  // the list.
  const fs::path file = parts[3];
  // A text table sets type and key for each of its entries, so the line's own type and key columns
  // must be there but are not read.
  if (format == "texts") return AddTexts(resources, file);

  TResource res;
  res.type = TypeNamed(parts[1]);
  // rfind with position 0 asks whether the key starts with the prefix. "id:" alone fails in
  // Number, and "name:" alone fails the length test, so a resource from this function has either a
  // parsed id or a name that isn't empty.
  if (parts[2].rfind("id:", 0) == 0)
    res.id = Number(parts[2].substr(3), 0xffffffffu, where);
  else if (parts[2].rfind("name:", 0) == 0 && parts[2].size() > 5)
    res.name = parts[2].substr(5);
  else
    throw TError(where + ": key must be id:<n> or name:<name>");
  if (format == "file")
    res.data = ReadFile(file);
  else if (format == "settings")
    res.data = SettingsBlockFrom(file);
  else
    throw TError(where + ": unknown format '" + format + "'");
  PutResource(resources, std::move(res));
}

void Usage(std::FILE* to) {
  std::fputs(
      "usage: bundler --program FILE --list FILE --out FILE\n"
      "       bundler --icon PNG --out FILE.ico\n"
      "Appends the resources named in the list to a copy of the program (build step), or\n"
      "writes the Windows icon file holding one PNG picture.\n"
      "List lines: format<TAB>type<TAB>key<TAB>file, format file|texts|settings,\n"
      "type RawData|String|Font|Layout, key id:<n> or name:<name>.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // An option at the very end, with no value after it, falls into the error branch too. An
    // option given twice keeps its last value.
    if ((arg == "--program" || arg == "--list" || arg == "--out" || arg == "--icon") && i + 1 < argc) {
      opts[arg] = argv[++i];
    } else {
      std::fprintf(stderr, "bundler: unexpected argument '%s'\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  const bool icon = opts.count("--icon") != 0;
  // The size settles which options are there: with --icon and --out present, two means nothing
  // else was given; without --icon, three can only be --program, --list and --out.
  if (opts.size() != (icon ? 2u : 3u) || !opts.count("--out")) {
    Usage(stderr);
    return 2;
  }
  try {
    if (icon) {
      // Plain data, so the file is readable by all, writable by its owner and not executable.
      WriteFileAtomically(
          opts["--out"], IconFile(ReadFile(opts["--icon"])),
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
      return 0;
    }
    const fs::path program = opts["--program"];
    auto image = ParseBundle(ReadFile(program));
    int lineNo = 0;
    for (const auto& line : Lines(ReadFile(opts["--list"]))) {
      ++lineNo;
      // Only empty lines are skipped here; '#' starts a comment in the text and settings files,
      // not in the list. Blank lines are still counted, so the reported number matches the file.
      if (!line.empty()) AddListed(image.resources, line, opts["--list"] + ":" + std::to_string(lineNo));
    }
    // Every listed file has been read by now, so a bad line ends in the catch below with nothing
    // written. The program's permissions go to the output, which keeps a linked program
    // executable.
    WriteFileAtomically(opts["--out"], BuildImage(image.program, image.resources),
                        fs::status(program).permissions());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bundler: %s\n", e.what());
    return 1;
  }
  return 0;
}
