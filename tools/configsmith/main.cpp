// configsmith: writes the configuration block into a copy of a Gatehouse launcher, and shows the
// block a launcher carries.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/error.h"
#include "core/links.h"
#include "core/manifest_format.h"
#include "core/mirrors.h"
#include "core/path_text.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/trust/ed25519.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace fs = std::filesystem;
using namespace gatehouse;

namespace {

// Printed through "%s" or fputs, never as a format string, so a percent sign in the text needs no
// escaping. The defaults and limits it names are typed out here, not taken from the defaults map
// in Write, MaxTrustedKeys or MaxGameNameLength: a change to one of those needs a change here too.
constexpr const char* Help =
    "usage: configsmith write --in LAUNCHER --out FILE --url URL --run PATH\n"
    "                         [--shortcut NAME] [--skip-shortcut TEXT] [--backup TEXT] [--reserved TEXT]\n"
    "                         [--link KEY=ADDRESS]... [--trust-key KEY.pub]... [--scope NAME]\n"
    "                         [--mirror URL]... [--game-name NAME]\n"
    "       configsmith show FILE\n"
    "       configsmith links FILE\n"
    "       configsmith --help\n"
    "\n"
    "write  copies LAUNCHER to FILE with a new configuration block. LAUNCHER is never modified;\n"
    "       FILE is written whole to a temporary file beside it and then renamed, and keeps\n"
    "       LAUNCHER's permissions (the run bit included). FILE must not be LAUNCHER itself.\n"
    "  --in LAUNCHER         a built Gatehouse launcher (any configured copy serves)\n"
    "  --out FILE            the configured launcher to write (replaced if it exists)\n"
    "  --url URL             update_url: base address of the update server; it should end\n"
    "                        with \"/\" (a warning is printed when it does not)\n"
    "  --run PATH            run_custom: the game executable, relative to the launcher's folder.\n"
    "                        Folders are stored separated by backslashes, as the launcher\n"
    "                        expects; \"/\" is accepted and stored as \"\\\". The folder part\n"
    "                        also places data.dat. PATH must stay below that folder: no\n"
    "                        leading \"/\" or \"\\\", no drive (\"C:\"), no empty, \".\" or \"..\"\n"
    "                        folder, no control characters; the launcher refuses to start\n"
    "                        any other.\n"
    "  --shortcut NAME       shortcut_name: desktop shortcut name without extension\n"
    "                        (default: empty, no shortcut). One file name: no \"/\" or \"\\\",\n"
    "                        no drive (\"C:\"), no control characters, not \".\" or \"..\"\n"
    "  --skip-shortcut TEXT  \"0\" makes the desktop shortcut at every start; any other text\n"
    "                        makes none (default: \"0\" with a --shortcut name, \"1\" without)\n"
    "  --backup TEXT         any text other than \"0\" (the default) empties the folder \"backup\"\n"
    "                        when a newer update arrives\n"
    "  --reserved TEXT       reserved_text: kept in the block, unused by the launcher\n"
    "                        (default: empty)\n"
    "  --link KEY=ADDRESS    the address a link button of the window opens; KEY is website,\n"
    "                        discord, facebook, forum or cp. Repeatable; an empty ADDRESS\n"
    "                        leaves the button idle. Links not named keep LAUNCHER's addresses.\n"
    "  --trust-key KEY.pub   trusted_keys: an Ed25519 public key in PEM, as `publish --keygen`\n"
    "                        (KEYFILE.pub) and `openssl pkey -pubout` write it. Repeatable, up to\n"
    "                        4 keys, so that a community can sign with a new key while launchers\n"
    "                        still carry the old one. A launcher with a key updates only from an\n"
    "                        update list signed by one of its keys (publish --sign), with a\n"
    "                        sha256 on every entry, not older than the last one installed and not\n"
    "                        past its expiry; anything else is refused. Without --trust-key the\n"
    "                        copy trusts no key, whatever LAUNCHER trusted (a warning says so).\n"
    "                        A key needs --scope.\n"
    "  --scope NAME          scope: the game and channel this copy updates (\"mygame-live\"; 1 to\n"
    "                        64 letters, digits, \".\", \"-\" or \"_\"), required with --trust-key.\n"
    "                        The copy takes only a signed list that names the same scope\n"
    "                        (publish --sign KEY --scope NAME), so that a list signed for another\n"
    "                        game or channel with the same key is refused.\n"
    "  --mirror URL          a further address of the update server, serving the same tree,\n"
    "                        tried in the order given when update_url (or the mirror before)\n"
    "                        fails; http:// or https://, ending with \"/\". Repeatable; when\n"
    "                        given, it replaces LAUNCHER's mirrors.\n"
    "  --game-name NAME      game_name: the game's name as players see it, the window's title and\n"
    "                        the desktop shortcut's description (\"Play NAME\"); at most 100\n"
    "                        characters, no control characters (default: the window layout's\n"
    "                        caption and \"Play KORVANTEL\")\n"
    "\n"
    "show   prints the six fields of FILE's configuration block, one \"name: value\" line each,\n"
    "       then one \"trusted_key: FINGERPRINT\" line per trusted key: the SHA-256 of the raw\n"
    "       32-byte key in hexadecimal, as `openssl pkey -pubin -in KEY.pub -outform DER |\n"
    "       tail -c 32 | sha256sum` prints it; a \"scope: NAME\" and a \"game_name: NAME\" line\n"
    "       when it has them; then a\n"
    "       \"mirror: URL\" line for each mirror.\n"
    "links  prints the addresses of FILE's link buttons, one \"key = address\" line each.\n"
    "\n"
    "Arguments and output are UTF-8; the block stores UTF-16.\n"
    "Exit status: 0 success, 1 failure (no bundle, damaged bundle, missing block, unreadable input,\n"
    "unwritable output: every file is left as it was), 2 wrong usage.\n";

// Gives back the exit status for wrong usage, so a caller can report and leave in one statement.
// Failures that are not the command line's fault are thrown instead and become status 1 in main.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "configsmith: %s\n\n%s", problem.c_str(), Help);
  return 2;
}

// The trusted keys of a launcher's configuration block; none when it has no block.
std::vector<TrustedKey> TrustedKeysOf(const std::vector<TResource>& resources) {
  const auto* res = FindResource(resources, TResourceType::RawData, SettingsResourceId);
  // A block that does not decode counts as one without keys. Write uses the answer only to decide
  // on a warning, so it need not fail here, whereas Show treats the same block as an error.
  const auto fields = res ? DecodeSettingsBlock(res->data) : std::nullopt;
  return fields ? fields->trusted_keys : std::vector<TrustedKey>{};
}

// Works in a fixed order: parse the options, check and convert them, read the key files, read the
// input launcher, and only then write the copy. Each return through Usage comes before the write,
// so wrong usage leaves the output file as it was.
int Write(int argc, char** argv) {
  // --scope and --game-name are known options but have no entry here. Putting --scope in would
  // make it look given on every run, and the checks below that tie it to --trust-key would then
  // refuse any copy without a key.
  static const std::map<std::string, std::string> defaults = {
      {"--shortcut", ""}, {"--skip-shortcut", "1"}, {"--backup", "0"}, {"--reserved", ""}};
  std::map<std::string, std::string> opts;
  std::map<std::string, std::string> links;
  std::vector<std::string> keyFiles;
  std::vector<std::string> mirrors;
  // argv[0] is the program and argv[1] the command "write", so the options start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    const bool known = name == "--in" || name == "--out" || name == "--url" || name == "--run" ||
                       name == "--link" || name == "--trust-key" || name == "--mirror" || name == "--scope" ||
                       name == "--game-name" || defaults.count(name) != 0;
    if (!known) return Usage("unknown option '" + name + "'");
    if (i + 1 >= argc) return Usage("option " + name + " needs a value");
    // The next argument is the value whatever it looks like, even when it starts with "--". The
    // search for help in main skips values by the same rule, so the two must change together.
    const std::string value = argv[++i];
    if (name == "--trust-key") {
      // Tested before the push: the option that would go one past the limit is refused, and
      // exactly MaxTrustedKeys are accepted.
      if (keyFiles.size() == MaxTrustedKeys)
        return Usage("at most " + std::to_string(MaxTrustedKeys) + " --trust-key options");
      keyFiles.push_back(value);
      continue;
    }
    if (name == "--mirror") {
      // MirrorProblem describes what is wrong with the address, and an empty answer means it is
      // accepted. The order on the command line is kept, as it is the order in which mirrors are
      // tried.
      if (const std::string problem = MirrorProblem(value); !problem.empty())
        return Usage("--mirror " + value + ": " + problem);
      mirrors.push_back(value);
      continue;
    }
    if (name == "--link") {
      // Only the first '=' separates, so an address may hold more of them: "forum=x?a=b" gives the
      // key "forum" and the address "x?a=b". Without any '=' the key is the whole value, and the
      // next test refuses it.
      const auto eq = value.find('=');
      const std::string key = value.substr(0, eq);
      if (eq == std::string::npos || std::find(LinkKeys.begin(), LinkKeys.end(), key) == LinkKeys.end())
        return Usage("--link needs KEY=ADDRESS with KEY website, discord, facebook, forum or cp");
      const std::string address = value.substr(eq + 1);
      // The parameter is unsigned because a plain char may be signed: the UTF-8 byte 0xC3 would
      // then be -61, fall below 0x20 and make any address with an accented letter look like a
      // control character.
      if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return Usage("the address for " + key + " holds a control character");
      if (links.count(key)) return Usage("link " + key + " given twice");
      links[key] = address;
      continue;
    }
    // Reached only by options that take a single value; the repeatable ones have left the loop
    // body above. Refusing a second value avoids silently picking one of the two.
    if (opts.count(name)) return Usage("option " + name + " given twice");
    opts[name] = value;
  }
  for (const char* required : {"--in", "--out", "--url", "--run"})
    if (!opts.count(required)) return Usage(std::string("missing ") + required);
  // Naming a shortcut asks for one.
  if (!opts.count("--skip-shortcut") && !opts["--shortcut"].empty()) opts["--skip-shortcut"] = "0";
  // emplace leaves an existing entry alone, so the defaults fill only the gaps. The shortcut rule
  // above has to run first: after this loop --skip-shortcut is always present, and a copy with
  // just "--shortcut Game" would store "1" and make no shortcut.
  for (const auto& [name, value] : defaults) opts.emplace(name, value);

  // Converted before the check below, so the path is judged in the form that is stored:
  // "bin/game.exe" becomes "bin\game.exe".
  std::string run = opts["--run"];
  for (auto& c : run)
    if (c == '/') c = '\\';
  // The values are matched to the fields by position, and these six are all text, so swapping two
  // would still compile and store them in the wrong fields. The three empty ones are filled
  // further down, once the keys, the scope and the game name have been checked.
  SettingsFields f{Utf8ToUtf16(opts["--reserved"]),
                   Utf8ToUtf16(opts["--url"]),
                   Utf8ToUtf16(opts["--shortcut"]),
                   Utf8ToUtf16(opts["--skip-shortcut"]),
                   Utf8ToUtf16(opts["--backup"]),
                   Utf8ToUtf16(run),
                   {},
                   {},
                   {}};
  // The UTF-16 text is checked, which is exactly what goes into the block.
  if (!IsSafeGamePath(f.run_custom))
    return Usage(
        "--run must name a file below the launcher's folder (no leading \"/\" or \"\\\", no drive, no "
        "empty, \".\" or \"..\" folder, no control characters)");
  // This runs without --shortcut too, on the empty default name.
  if (!IsSafeShortcutName(f.shortcut_name))
    return Usage(
        "--shortcut must be one file name (no \"/\" or \"\\\", no drive, no control characters, not "
        "\".\" or \"..\")");
  // The empty test comes first because back() on an empty string is undefined. This is a warning
  // only: the copy is still written with the address as given.
  if (f.update_url.empty() || f.update_url.back() != u'/')
    std::fprintf(
        stderr,
        "configsmith: warning: the URL does not end with \"/\"; the launcher will refuse to update\n");

  // Every key is read before anything is written: a bad one writes nothing.
  for (const std::string& keyFile : keyFiles) {
    // An unreadable key file ends in main's catch with status 1. Duplicates are found by comparing
    // the keys themselves, so the same key in two differently named files is caught as well.
    const TrustedKey key = ReadPublicKeyFile(PathOfText(keyFile));
    if (std::find(f.trusted_keys.begin(), f.trusted_keys.end(), key) != f.trusted_keys.end())
      return Usage("the key in " + keyFile + " is given twice");
    f.trusted_keys.push_back(key);
  }
  // A key without a scope would take a list signed for any game or channel the key signs.
  if (!keyFiles.empty() && !opts.count("--scope"))
    return Usage(
        "--trust-key needs --scope NAME, the game and channel this copy updates (as given to "
        "publish --sign KEY --scope NAME)");
  // Together with the test above, --scope and --trust-key are either both given or both absent
  // from here on.
  if (opts.count("--scope") && keyFiles.empty())
    return Usage("--scope needs --trust-key: only a copy that checks signatures checks the scope");
  if (opts.count("--scope") && !IsValidScope(opts["--scope"]))
    return Usage("--scope must be " + std::string(ScopeRule) + ", not '" + opts["--scope"] + "'");
  // Indexing adds an empty entry when the option is absent, and count would then report --scope as
  // given. The tests that ask whether it was given therefore have to stay above this line.
  f.scope = Utf8ToUtf16(opts["--scope"]);
  // Without the option the name is stored empty, and Show then prints no game_name line.
  f.game_name = Utf8ToUtf16(opts["--game-name"]);
  if (!IsValidGameName(f.game_name))
    return Usage("--game-name must be at most " + std::to_string(MaxGameNameLength) +
                 " characters without control characters");

  // Read for what the new copy is compared or merged with: the old trusted keys for the warning,
  // and the old links.
  const auto input = ReadBundleOf(PathOfText(opts["--in"]));
  // The new block is built from the options alone, so keys in the input are not carried over. The
  // user is told, because the copy would otherwise lose its signature check unnoticed.
  if (f.trusted_keys.empty() && !TrustedKeysOf(input.resources).empty())
    std::fprintf(stderr,
                 "configsmith: warning: %s trusts signing keys; %s trusts none and accepts unsigned "
                 "updates (give --trust-key to keep them)\n",
                 opts["--in"].c_str(), opts["--out"].c_str());
  // The resources to put into the copy. The configuration block is always among them; links and
  // mirrors join only when their options were given, so a run without them passes no replacement
  // for the launcher's own.
  std::vector<TResource> resources{
      TResource{TResourceType::RawData, SettingsResourceId, {}, EncodeSettingsBlock(f)}};
  if (!links.empty()) {
    // The links not named keep the input's addresses.
    std::map<std::string, std::string> merged;
    if (const auto* res = FindResource(input.resources, TResourceType::RawData, LinksResourceName))
      merged = ParseLinks(res->data);
    // A named link replaces the old address, and an empty one does so too. With website=A and
    // forum=B in the input, "--link forum=C" gives website=A and forum=C, and "--link forum="
    // leaves forum empty.
    for (const auto& [key, address] : links) merged[key] = address;
    resources.push_back(TResource{TResourceType::RawData, 0, LinksResourceName, FormatLinks(merged)});
  }
  // Mirrors are not merged as links are: the order matters, so the options given form the whole
  // new list.
  if (!mirrors.empty())
    resources.push_back(TResource{TResourceType::RawData, 0, MirrorsResourceName, FormatMirrors(mirrors)});
  // The only step that writes a file. Every check and every read in this function must stay above
  // it, so that a failure there leaves an existing output as it was.
  WriteLauncherCopy(PathOfText(opts["--in"]), PathOfText(opts["--out"]), resources);
  std::printf("configsmith: wrote %s\n", opts["--out"].c_str());
  return 0;
}

// The resources of a launcher; a file without a bundle is an error.
std::vector<TResource> LauncherResources(const fs::path& file) {
  // Not const, so that the resources can be moved out at the end. A member of a local object is
  // not moved by a plain return; without std::move the whole list would be copied.
  auto bundle = ReadBundleOf(file);
  if (!bundle.hasBundle)
    throw TError(PathText(file) + " carries no resource bundle (is it a Gatehouse launcher?)");
  return std::move(bundle.resources);
}

// Reads in two stages with separate errors: a launcher without a configuration block, and a block
// that does not decode. Both are thrown before the first line is printed, so a failed run puts
// nothing on standard output.
int Show(const fs::path& file) {
  const auto resources = LauncherResources(file);
  const auto* res = FindResource(resources, TResourceType::RawData, SettingsResourceId);
  if (!res) throw TError(PathText(file) + " carries no configuration block");
  const auto f = DecodeSettingsBlock(res->data);
  if (!f) throw TError(PathText(file) + ": the configuration block ends inside a field");
  // The block holds UTF-16, so every value is converted for the UTF-8 output. The value is an
  // argument and not the format, so a percent sign in an address prints as it is.
  auto line = [](const char* name, const std::u16string& value) {
    std::printf("%s: %s\n", name, Utf16ToUtf8(value).c_str());
  };
  // These six are printed even when empty, so a script can count on finding them. The scope and
  // the game name below appear only when they are set.
  line("reserved_text", f->reserved_text);
  line("update_url", f->update_url);
  line("shortcut_name", f->shortcut_name);
  line("skip_shortcut", f->skip_shortcut);
  line("make_backup", f->make_backup);
  line("run_custom", f->run_custom);
  for (const TrustedKey& key : f->trusted_keys)
    std::printf("trusted_key: %s\n", DigestToHex(KeyFingerprint(key)).c_str());
  if (!f->scope.empty()) line("scope", f->scope);
  if (!f->game_name.empty()) line("game_name", f->game_name);
  // Mirrors live in a resource of their own, not in the block. A launcher without that resource
  // simply gets no mirror lines.
  if (const auto* mirrors = FindResource(resources, TResourceType::RawData, MirrorsResourceName))
    for (const std::string& mirror : ParseMirrors(mirrors->data)) std::printf("mirror: %s\n", mirror.c_str());
  return 0;
}

// A launcher without a links resource is no error here, unlike a missing block in Show: the map
// just stays empty.
int Links(const fs::path& file) {
  const auto resources = LauncherResources(file);
  std::map<std::string, std::string> links;
  if (const auto* res = FindResource(resources, TResourceType::RawData, LinksResourceName))
    links = ParseLinks(res->data);
  // Printed with the same formatter Write uses to store the links. fputs is used because addresses
  // often hold percent signs ("%20"), which printf would take as format directives.
  std::fputs(FormatLinks(links).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
  gatehouse::platform::TArguments arguments(rawArgc, rawArgv);
  // Named so that it lives until main ends; an unnamed temporary would be destroyed at the end of
  // this statement, before anything is printed.
  const gatehouse::platform::TUtf8Console console;
  // From here on the count and values come from the arguments object, not from the raw parameters,
  // so that object has to outlive every use of argv.
  const int argc = arguments.Count();
  char** const argv = arguments.Values();
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  // Help wherever an option may stand, but not when it is an option's value ("--shortcut -h").
  const auto isHelp = [](const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
  };
  // Run on the spot, so the result can be const. It looks at the whole command line before any
  // command starts, so a request for help writes no file, even when it follows complete options.
  const bool helpAsked = [&] {
    if (command == "help" || isHelp(argv[1])) return true;
    for (int i = 2; i < argc; ++i) {
      if (isHelp(argv[i])) return true;
      // In "write --shortcut -h --in x" the step over "-h" leaves it as the shortcut's name, while
      // "write -h" is seen as help. show and links have no options with values, so nothing is
      // skipped for them. An option at the end moves i past argc, which just ends the loop.
      if (command == "write" && std::strncmp(argv[i], "--", 2) == 0) ++i;  // skip the option's value
    }
    return false;
  }();
  if (helpAsked) {
    std::fputs(Help, stdout);
    return 0;
  }
  // Whatever the commands throw, from an unreadable input to an output that cannot be written,
  // becomes one line on stderr and status 1. Wrong usage returns 2 without an exception.
  try {
    if (command == "write") return Write(argc, argv);
    if (command == "show") {
      // Three arguments are the program, the command and the one FILE.
      if (argc != 3) return Usage("show takes one FILE");
      return Show(PathOfText(argv[2]));
    }
    if (command == "links") {
      if (argc != 3) return Usage("links takes one FILE");
      return Links(PathOfText(argv[2]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "configsmith: %s\n", e.what());
    return 1;
  }
  // Reached only when no command matched, as each command above returns or throws.
  return Usage("unknown command '" + command + "'");
}
