// The launcher's entry: answers the informational options itself and hands everything else to a
// front end.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/text.h"
#include "engine/base/ports.h"
#include "engine/base/settings.h"
#include "engine/base/stored_state.h"
#include "engine/trust/ed25519.h"
#ifdef _WIN32
#include "win32gui/run_gui.h"
namespace gatehouse::gui {
using win32gui::DisplayAvailable;
using win32gui::RunGui;
}  // namespace gatehouse::gui
#else
#include "gui/gui.h"
#endif
#include "headless/headless.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

using namespace gatehouse;

// Message boxes of a terminal program: "caption: text" on standard error; nothing to wait for.
class TStderrDialogs : public TDialogs {
 public:
  // The icon is dropped, as a terminal has nowhere to show it. Both texts pass through Displayable
  // before the conversion to UTF-8.
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon) override {
    // The converted strings are temporaries that live until the whole call ends, so the pointers
    // from c_str() stay valid while fprintf reads them.
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(Displayable(caption)).c_str(),
                 Utf16ToUtf8(Displayable(text)).c_str());
  }
};

// The limits, defaults and exit statuses in this text are typed by hand and not taken from the
// constants the code uses, so a change to one of those has to be made here as well. It goes to
// standard output, since help that was asked for is a result and not an error.
void PrintHelp() {
  std::fputs(
      "usage: launcher [--headless] [--full-check] [--start] [--limit-rate RATE]\n"
      "       launcher --print-config | --help | --version\n"
      "Gatehouse launcher: brings the game installation up to date and starts the game.\n"
      "\n"
      "  --headless      run one update run in the launcher's folder with a terminal front end:\n"
      "                  status, size and speed lines and a progress bar on standard output,\n"
      "                  messages as \"caption: text\" lines on standard error\n"
      "  --full-check    check the digest of every file, whatever the timestamps say (the\n"
      "                  backup folder is left alone)\n"
      "  --start         start the game (run_custom) once the installation is up to date\n"
      "  --limit-rate RATE\n"
      "                  receive at most RATE bytes per second in the run's requests together,\n"
      "                  the launcher's own update included: 500K, 2M (K = 1024, M = 1024 K),\n"
      "                  0 for no limit; overrides limit_rate of gatehouse.ini\n"
      "  --replace-failed=REASON\n"
      "                  given by the update script when this launcher could not be replaced\n"
      "                  with its new version: the reason is shown and no replacement is\n"
      "                  tried again in this start\n"
      "  --print-config  print the configuration built into this launcher (the six fields\n"
      "                  written by configsmith, and the fingerprint of each key its update\n"
      "                  list must be signed with) and the stored timestamp read from data.dat\n"
      "  --help          show this help and exit\n"
      "  --version       show the version and exit\n"
      "\n"
      "Without these options the launcher shows its window when a display is available\n"
      "(on Linux an X server at DISPLAY that answers, or a Wayland compositor that answers at\n"
      "WAYLAND_DISPLAY, with Qt's Wayland plugin installed; on Windows the desktop) and runs\n"
      "headless otherwise; --full-check, --start and --limit-rate imply --headless. On Windows\n"
      "the launcher is a windowed program: in a console, \"start /wait launcher.exe --headless\"\n"
      "waits for its exit status.\n"
      "When the manifest names a new launcher, it is fetched, replaces this file and is started\n"
      "with the same options; this launcher ends.\n"
      "A launcher configured with trusted keys (configsmith write --trust-key) acts only on an\n"
      "update list signed by one of them (files.xml.sig), with a sha256 on every entry, not older\n"
      "than the one last installed and not past its expiry; it refuses any other with a message.\n"
      "\n"
      "Transfers: a connection must be made within 20 s and a request may go 30 s with almost\n"
      "no data (under 100 bytes a second); a request that fails in passing (no connection, a\n"
      "reset, a time limit, a cut answer, HTTP 408, 429 or 5xx) is tried again up to 4 times,\n"
      "after 1, 2, 4 and 8 s or what the server's Retry-After asks (at most 60 s), and goes on\n"
      "where it stopped: a payload continues with a range request where the server offers\n"
      "ranges, and a file over 9 MiB cut in one run (even by kill -9) goes on in the next from\n"
      "the bytes it kept beside its target (\".NAME.kept.part\"). Further addresses set\n"
      "with configsmith write --mirror take over when one fails. Ctrl+C or SIGTERM ends a run\n"
      "at once, leaving nothing half-installed.\n"
      "\n"
      "Player settings: gatehouse.ini beside the launcher, \"key = value\" lines, read by the\n"
      "window and the terminal alike; unknown keys and bad values are reported:\n"
      "  limit_rate = 2M         bytes per second for the requests together (0: no limit)\n"
      "  connect_timeout = 20    seconds to make a connection (1 to 86400)\n"
      "  stall_timeout = 30      seconds a request may go with almost no data (1 to 86400)\n"
      "  connections = 2         connections to the server at once (1 to 8): files over 9 MiB\n"
      "                          travel side by side; limit_rate is shared among them\n"
      "\n"
      "Exit status: 0 when the installation is up to date (\"You may start the game\" or \"All\n"
      "files are up to date\") or the launcher handed over to its new version; 1 when the update\n"
      "failed, the configuration is missing (\"Error: No settings. Please use ConfigSmith.exe\"),\n"
      "the server address does not end with \"/\", or the game could not be started; 2 on wrong\n"
      "usage; 3 when another launcher is already updating this folder (one update runs per\n"
      "folder at a time).\n",
      stdout);
}

// Loads the settings, then prints one "name: value" line for each item. The return value becomes
// the exit status: 0 after printing, 1 when loading threw.
int PrintConfig() {
  TStderrDialogs dialogs;
  try {
    // This has to come before AppSettings is read below. A message box raised while loading goes
    // to standard error through the dialogs passed in, so it does not mix with the configuration
    // lines on standard output.
    LoadSettings(dialogs);
  } catch (const std::exception& e) {
    // Nothing has been printed to standard output yet, so a caller that reads it gets either the
    // whole configuration or none of it.
    std::fprintf(stderr, "launcher: %s\n", e.what());
    return 1;
  }
  const auto& s = AppSettings;
  auto text = [](const std::u16string& t) { return Utf16ToUtf8(t); };
  // An empty text field still gets its line, with nothing after the colon.
  std::printf("reserved_text: %s\n", text(s.reserved_text).c_str());
  std::printf("update_url: %s\n", text(s.update_url).c_str());
  std::printf("shortcut_name: %s\n", text(s.shortcut_name).c_str());
  std::printf("skip_shortcut: %s\n", s.skip_shortcut ? "true" : "false");
  std::printf("make_backup: %s\n", s.make_backup ? "true" : "false");
  std::printf("run_custom: %s\n", text(s.run_custom).c_str());
  // One line for each key, in the order they are stored, and no line at all for a launcher without
  // trusted keys. What is shown is the key's fingerprint in hexadecimal, not the key.
  for (const TrustedKey& key : s.trusted_keys)
    std::printf("trusted_key: %s\n", DigestToHex(KeyFingerprint(key)).c_str());
  // Unlike the text fields above, an empty scope gets no line.
  if (!s.scope.empty()) std::printf("scope: %s\n", text(s.scope).c_str());
  // The path is worked out from the executable's folder and run_custom, so it does not depend on
  // the directory the command was started in.
  std::printf("data_dat: %s\n", PathText(DataDatPath(platform::ExecutableFolder(), s.run_custom)).c_str());
  // The cast matches the unsigned type that PRIx64 expects. The value is padded to 16 digits, so
  // 256 is printed as 0x0000000000000100, and a negative value shows its two's complement bits.
  std::printf("stored_timestamp: 0x%016" PRIx64 "\n", static_cast<std::uint64_t>(s.stored_timestamp));
  return 0;
}

}  // namespace

// Goes through the arguments twice: first for an option that is answered here and ends the
// program, then for one that calls for the terminal. Neither pass rejects an unknown argument; the
// chosen front end receives argc and argv unchanged.
int main(int argc, char** argv) {
  // These calls come first because every path below, --help included, may write output.
  gatehouse::platform::IgnoreBrokenPipes();
  gatehouse::platform::UseParentConsole();
  // Held in an optional so that it can be destroyed before the window opens; std::in_place
  // constructs it right here. On the paths that return earlier it is destroyed when main ends.
  std::optional<gatehouse::platform::TUtf8Console> console(std::in_place);
  // The first informational option from the left wins, wherever it stands: "--version --help"
  // prints the version, and "--headless --help" prints the help without starting an update.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("launcher %s\n", GATEHOUSE_VERSION);
      return 0;
    }
    // A configuration that cannot be loaded makes this exit with status 1.
    if (std::strcmp(argv[i], "--print-config") == 0) return PrintConfig();
  }
  // The window when there is a display to show it on; the terminal otherwise or when asked, and
  // for the options only the terminal knows.
  bool headless = false;
  // This pass only picks the front end. The options stay in argv, and RunHeadless receives them
  // there.
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"--headless", "--full-check", "--start"})
      if (std::strcmp(argv[i], option) == 0) headless = true;
    // Compares just the 12 characters of the option's name, so "--limit-rate" and
    // "--limit-rate=2M" both match. The rate itself is not looked at here.
    if (std::strncmp(argv[i], "--limit-rate", 12) == 0) headless = true;
  }
  // DisplayAvailable is not asked once headless is set, so a run that asked for the terminal never
  // probes for a display. The console object stays alive until RunHeadless has returned.
  if (headless || !gatehouse::gui::DisplayAvailable()) return gatehouse::headless::RunHeadless(argc, argv);
  // The window writes nothing to the console it may have been started from, and may end the
  // process at once (Close): the console gets its own code page back first.
  console.reset();
  // An argument that neither pass knows, such as --replace-failed=REASON, does not force the
  // terminal and reaches the window through argv.
  return gatehouse::gui::RunGui(argc, argv);
}
