// publish: turns a game folder into an update-server tree (files.xml and one .bz2 payload per file).

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/manifest_writer.h"
#include "core/path_text.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "publisher.h"
#include "signing.h"
#include "verify.h"

namespace {

using namespace gatehouse;

// Also the status when --verify finds a problem, so the status alone does not tell a bad tree from
// a check that could not finish.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Printed to stdout exactly as it stands, so its line breaks and columns are those of the output.
// The defaults it quotes are set elsewhere and have to be changed together with it: 4M, for
// example, matches DefaultChunkMinFile in chunk_store.h, 4 << 20 = 4194304 bytes. A closing
// parenthesis directly followed by a double quote would end the literal early.
constexpr const char* HelpText = R"(Usage: publish SRC_DIR OUT_DIR [options]
       publish --verify SERVER_DIR [--trust-key KEY.pub]... [--scope NAME]
       publish --keygen KEYFILE

Turns the game folder SRC_DIR into an update-server tree in OUT_DIR: files.xml (the manifest) and
one bzip2 payload per file at OUT_DIR/<path>.bz2. Files are compressed on all processors. Publishing
again is incremental: unchanged files keep their payloads while these are intact, and are only
hashed; payloads of files that are gone are removed. Every payload is in place before files.xml is
replaced. Links (see --follow-links), names that differ only in case and names Windows cannot make
(CON, PRN, AUX, NUL, COM1-9, LPT1-9 with any extension, <>:"|?*, a trailing "." or blank) are
refused. The files a launcher writes for itself are passed over: .launcher.lock,
.launcher.accepted, .NAME.PID.N.R.part, .NAME.kept.part, .NAME.kept-out.part and
.NAME.kept-marks.part in any folder, and data.dat when it is 8 bytes long (said so).

Options:
  --timestamp HEX    manifest timestamp, 1 to 16 hexadecimal digits (default: the current time in
                     seconds, and always above the timestamp already in OUT_DIR)
  --self FILE        FILE, a file in the top folder of SRC_DIR, is the launcher: it becomes the
                     manifest's self entry instead of a file entry
  --critical GLOB    files matching GLOB are critical (their digest is checked on every start);
                     repeatable
  --once GLOB        files matching GLOB are only required to exist (e.g. settings the player
                     edits); repeatable
  --with-script      also write download.php, the server's batch endpoint, into OUT_DIR
  --follow-links     publish what links inside SRC_DIR point at, when their target (all links
                     resolved) lies inside SRC_DIR; a link leading out of it is still refused.
                     Without this option every link, to a file or to a folder, is refused
  --chunk-min-file SIZE
                     files of SIZE bytes or more (default 4M; K, M, G count in 1024s) also go into
                     the chunk store in OUT_DIR/chunks/: cut into content-defined chunks of about
                     32 KiB, each compressed with zstd and stored once under the SHA-256 of its
                     bytes, and an index per file stored under its own SHA-256, which the file's
                     entry names (chunks, chunks_size). Launchers that know the store fetch only
                     the chunks they lack; older ones ignore it and fetch the .bz2 payload. Only
                     chunks the store lacks are compressed, and an unchanged file is not cut again.
                     A chunk zstd cannot shrink is stored raw with a block map beside it (.map), by
                     which launchers holding most of it fetch only the part they lack
  --no-chunks        put no file into the chunk store
  --chunks-only      chunked files get no .bz2 payload (one they had is removed). Launchers from
                     before the chunk store then FAIL to update those files: only for communities
                     whose launchers are all new. Their entry's size is the bytes of their chunks
                     but at least 9437185, so that older launchers ask for them alone, never in a
                     download.php batch with other files
  --prune            remove every chunk, map and index of the store that neither this list nor the
                     previous ones kept by --keep-lists need, and say how much. Without --prune
                     nothing is ever removed from the store
  --keep-lists N     with --prune: keep what the newest N lists need, this one included (default
                     2, so that players in the middle of an update from the previous list are not
                     broken)
  -j, --jobs N       use N threads (default: one per logical processor)
  --sign KEYFILE     sign files.xml with the Ed25519 private key in KEYFILE (needs --scope):
                     files.xml.sig beside it
                     holds the 64 raw signature bytes over files.xml's exact bytes. The signature is
                     put in place first and files.xml last, each by rename after both are written, so
                     a new files.xml never stands beside an old signature. Without --sign, a
                     files.xml.sig left from a signed publish is removed (and said so). A signed
                     publish counts its timestamp up from the published one only when that list's
                     signature verifies with KEYFILE; otherwise from the clock
  --scope NAME       name on files.xml the game and channel it is for ("mygame-live"; 1 to 64
                     letters, digits, ".", "-" or "_"). Launchers configured with configsmith
                     --scope take only a signed list that names their own, so a list signed with
                     the same key for another game or channel is refused. Required with --sign
  --expires DURATION write on the manifest's header the time DURATION from now ("90m", "12h", "30d",
                     "2w"; units s, m, h, d, w) after which launchers that check signatures refuse it:
                     a server that stops being updated, or serves an old copy, cannot hold players on
                     it beyond that. Publish (and sign) again before it passes. None by default
  --keygen KEYFILE   publish nothing, but make a new Ed25519 key pair: the private key (PKCS#8 PEM,
                     mode 0600) in KEYFILE and the public key (SubjectPublicKeyInfo PEM) in
                     KEYFILE.pub, the formats of `openssl genpkey -algorithm ed25519` and
                     `openssl pkey -pubout`. Existing files are never replaced. Keep KEYFILE off the
                     server
  --verify DIR       publish nothing, but check the tree in DIR against its files.xml, read as the
                     launcher reads it: every payload the launcher would fetch must be one whole
                     bzip2 stream of `size` bytes whose content matches `hash` (and `length` and
                     `sha256`, where given), and every file the chunk store holds must rebuild
                     from its index and chunks to that content. Names each bad or missing payload.
                     With --trust-key KEY.pub (repeatable) files.xml.sig must verify with one of
                     the keys, and every entry must carry a sha256; with --scope NAME the list
                     must name NAME
  -h, --help         show this help and exit
      --version      show the version and exit

GLOBs match the path relative to SRC_DIR written with "/": "*" and "?" stay inside one folder,
"**" crosses folders, and "**/" also matches no folder ("**/*.dll" matches every .dll).

Every entry of files.xml carries `sha256`, the SHA-256 of the file, beside its MD5 in `hash`.

One publish at a time writes to OUT_DIR: a second one ends with an error naming the first (process,
host, start), which OUT_DIR/.publish.lock holds, changing nothing. A publish removes the temporaries
(.NAME.tmp-NUMBER) that a stopped one left, and says so. Chunks are used only once seen whole: a
damaged one is made again. What has been seen whole is recorded in chunks/.verified with each
object's size and modification time; an object changed since is read again.

The store's names never change what they serve: upload everything but files.xml and files.xml.sig
first, then those two; let deletions (after --prune) follow last. chunks/ may be cached for good,
files.xml and files.xml.sig must not be. chunks/.lists records what each list needed, for --prune;
it need not be uploaded, nor any other name starting with "." (publish's state, lock, records and
temporaries).

Exit status: 0 on success, 1 when publishing failed (OUT_DIR's files.xml is then unchanged) or
--verify found a bad payload, 2 on wrong usage.
)";

// Not derived from std::exception, so the general handlers in main pass it by and only the one
// around ParseArguments takes it. Throw it only from code that runs inside that try block.
struct TUsageError {
  std::string message;
};

// Redraws one status line on stderr: each Show starts with a carriage return and writes no
// newline, so the cursor stays on the line until End. Whether stderr is a terminal is asked once,
// at construction; when it is not, Show does nothing and a log file gets no progress text.
class TProgressLine {
 public:
  TProgressLine() : FEnabled(platform::IsTerminal(stderr)) {}
  void Show(const PublishProgress& p) {
    if (!FEnabled) return;
    // With no bytes to process the line reads 100% and the division by zero is avoided.
    const double percent =
        p.bytesTotal ? 100.0 * static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal) : 100.0;
    // MB here means 1e6 bytes, so 2500000 shows as 2.5 MB, unlike the size options, which count in
    // 1024s.
    std::fprintf(stderr, "\rpublish: %zu/%zu files, %.0f%% of %.1f MB ", p.filesDone, p.filesTotal, percent,
                 static_cast<double>(p.bytesTotal) / 1e6);
    FShown = true;
  }
  // Writes the newline only when a line is still open, so it may be called when nothing was shown,
  // and a second call adds no blank line.
  void End() {
    if (FShown) std::fputc('\n', stderr);
    FShown = false;
  }

 private:
  bool FEnabled;
  bool FShown = false;
};

// What the command line asked for. An empty `verify` or `keygen` path means that action was not
// requested; with both empty, and neither help nor version set, main publishes with `options`.
struct Command {
  PublishOptions options;
  std::filesystem::path verify;                  // the tree to check instead of publishing
  std::filesystem::path keygen;                  // the key file to make instead of publishing
  std::vector<std::filesystem::path> trustKeys;  // what --verify checks the signature with
  bool help = false;
  bool version = false;
};

// Reads the arguments in one pass, checking each value as it is met, and tests combinations only
// after the loop, so the order of the options does not matter. A repeated option overwrites its
// earlier value, except --critical, --once and --trust-key, which collect theirs. Wrong usage
// leaves as TUsageError.
Command ParseArguments(int argc, char** argv) {
  Command command;
  PublishOptions& options = command.options;
  std::vector<std::string> positional;
  bool keepListsGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so "--once=a=b" becomes "--once" with the value "a=b". Short
    // options are not split: "-j=4" matches no option and ends as an unknown one. `hasValue` is
    // kept apart from `value` so that "--self=" counts as given but empty.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      hasValue = true;
    }
    // Gives the value after "=", or else consumes the next argument as it stands, even one that
    // starts with a dash. It moves the loop's own `i`, so a second call for the same option could
    // swallow one argument more; branches that need the text again for a message keep it in a
    // local.
    auto take = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) throw TUsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg == "--verify") {
      command.verify = PathOfText(take());
    } else if (arg == "--keygen") {
      command.keygen = PathOfText(take());
    } else if (arg == "--sign") {
      options.signingKey = PathOfText(take());
      // Reached with an empty path after "--sign=", for instance.
      if (options.signingKey.empty()) throw TUsageError{"--sign needs a key file"};
    } else if (arg == "--scope") {
      options.scope = take();
      if (!IsValidScope(options.scope))
        throw TUsageError{"--scope must be " + std::string(ScopeRule) + ", not '" + options.scope + "'"};
    } else if (arg == "--trust-key") {
      command.trustKeys.push_back(PathOfText(take()));
    } else if (arg == "--expires") {
      const std::string duration = take();
      options.expiresAfter = ParseDuration(duration);
      if (!options.expiresAfter)
        throw TUsageError{"--expires needs a duration such as 30d or 12h (units s, m, h, d, w), not '" +
                          duration + "'"};
    } else if (arg == "--timestamp") {
      const std::string hex = take();
      try {
        // main catches only TUsageError around the parsing, so the TError of a malformed timestamp
        // is turned into one here; that also gives status 2 and a message quoting what was typed.
        options.timestamp = static_cast<std::uint64_t>(ParseManifestTimestamp(hex));
      } catch (const TError&) {
        throw TUsageError{"--timestamp needs 1 to 16 hexadecimal digits, not '" + hex + "'"};
      }
    } else if (arg == "--self") {
      options.self = take();
    } else if (arg == "--critical") {
      options.critical.push_back(take());
    } else if (arg == "--once") {
      options.once.push_back(take());
    } else if (arg == "--with-script") {
      options.withScript = true;
    } else if (arg == "--follow-links") {
      options.followLinks = true;
    } else if (arg == "--no-chunks") {
      options.chunks = false;
    } else if (arg == "--chunks-only") {
      options.chunksOnly = true;
    } else if (arg == "--chunk-min-file") {
      const std::string size = take();
      const auto bytes = ParseByteSize(size);
      // Zero is refused as well as text that is no size, so the smallest accepted threshold is one
      // byte.
      if (!bytes || *bytes < 1)
        throw TUsageError{"--chunk-min-file needs a size such as 4M, 512K or 1048576, not '" + size + "'"};
      options.chunkMinFile = *bytes;
    } else if (arg == "--prune") {
      options.prune = true;
    } else if (arg == "--keep-lists") {
      const std::string n = take();
      char* end = nullptr;
      const long lists = std::strtol(n.c_str(), &end, 10);
      // A nonzero `*end` means text was left over, as in "12x". Text without digits is refused
      // too, and a number too large for long comes back as LONG_MAX, which the upper bound
      // catches. That bound also keeps the cast to unsigned exact.
      if (n.empty() || *end || lists < 1 || lists > 1000000)
        throw TUsageError{"--keep-lists needs a number from 1"};
      options.keepLists = static_cast<unsigned>(lists);
      // Remembered separately because keepLists holds a number either way and could not show
      // whether the option was given.
      keepListsGiven = true;
    } else if (arg == "-j" || arg == "--jobs") {
      const std::string n = take();
      char* end = nullptr;
      const long jobs = std::strtol(n.c_str(), &end, 10);
      // Same checks as for --keep-lists: "0", "4x" and "2000" are all refused, and what passes
      // fits an unsigned.
      if (n.empty() || *end || jobs < 1 || jobs > 1024) throw TUsageError{"-j needs a number from 1 to 1024"};
      options.jobs = static_cast<unsigned>(jobs);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // `arg` has already lost any "=value" part, so "--foo=1" is reported as "--foo". A lone "-"
      // is too short for this test and counts as a positional argument.
      throw TUsageError{"unknown option " + arg};
    } else {
      positional.push_back(arg);
    }
  }
  // Returns before the combination checks, so help is shown even beside options that exclude each
  // other. A bad value or unknown option has still thrown inside the loop.
  if (command.help || command.version) return command;
  if (!command.keygen.empty() && !command.verify.empty())
    throw TUsageError{"--keygen and --verify exclude each other"};
  // Key generation and verification return before the checks below, which concern publishing only;
  // positional arguments are refused so that a folder typed by mistake is not silently ignored.
  if (!command.keygen.empty()) {
    if (!positional.empty()) throw TUsageError{"--keygen takes no SRC_DIR or OUT_DIR"};
    return command;
  }
  if (!command.verify.empty()) {
    if (!positional.empty()) throw TUsageError{"--verify takes no SRC_DIR or OUT_DIR"};
    return command;
  }
  // With --verify the function has already returned, so keys found here would have no tree to
  // check.
  if (!command.trustKeys.empty()) throw TUsageError{"--trust-key goes with --verify"};
  if (keepListsGiven && !options.prune) throw TUsageError{"--keep-lists goes with --prune"};
  // The first drops the .bz2 payload of chunked files and the second leaves no file chunked, so
  // together they contradict each other.
  if (options.chunksOnly && !options.chunks)
    throw TUsageError{"--chunks-only and --no-chunks exclude each other"};
  // Exactly two, told apart by order alone: the first is read from, the second written to.
  if (positional.size() != 2) throw TUsageError{"needs SRC_DIR and OUT_DIR"};
  options.source = PathOfText(positional[0]);
  options.output = PathOfText(positional[1]);
  return command;
}

// Returns the exit status: 0 only when the tree has no problems. The keys are read before the tree
// is looked at, and exceptions are left to main, which reports them with status 1. The scope comes
// from the publish options because both actions share --scope.
int Verify(const Command& command) {
  VerifyOptions options;
  options.scope = command.options.scope;
  for (const auto& file : command.trustKeys) options.keys.push_back(ReadPublicKeyFile(file));
  const std::filesystem::path& tree = command.verify;
  const VerifySummary s = VerifyTree(tree, options);
  // Says outright when no key was given, so that a final "all good" is not taken to cover the
  // signature. The scope and launcher name come from the tree being checked and are quoted for the
  // message.
  std::cout << "files.xml: timestamp " << TimestampHex(static_cast<std::uint64_t>(s.timestamp)) << ", "
            << (s.scope ? "scope " + QuoteForMessage(*s.scope) : std::string("no scope"))
            << (s.self ? ", launcher " + QuoteForMessage(*s.self) : std::string())
            << (options.keys.empty() ? ", signature not checked (no --trust-key)" : "") << "\n";
  // Problems go to stderr, one per line, while the summary stays on stdout, so the two can be
  // redirected separately.
  for (const auto& p : s.problems) std::cerr << "publish: " << p << "\n";
  std::cout << "Checked " << s.payloads << " payloads"
            << (s.chunked ? " and " + std::to_string(s.chunked) + " chunked files" : std::string()) << " in "
            << PathText(tree) << ": ";
  if (s.problems.empty()) {
    std::cout << "all good\n";
    return 0;
  }
  std::cout << s.problems.size() << " bad\n";
  return ExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  gatehouse::platform::TArguments arguments(argc, argv);
  // Nothing refers to this object again; it is a named local so that it lives until main returns,
  // past every message printed below. As an unnamed temporary it would be destroyed at the end of
  // this statement.
  const gatehouse::platform::TUtf8Console console;
  Command command;
  // `command` is declared outside the block because the rest of main reads it. The tests that
  // follow set the precedence: help, version, key generation, verification, then publishing.
  try {
    command = ParseArguments(arguments.Count(), arguments.Values());
  } catch (const TUsageError& e) {
    std::cerr << "publish: " << e.message << "\nTry 'publish --help'.\n";
    return ExitUsage;
  }
  if (command.help) {
    std::cout << HelpText;
    return 0;
  }
  if (command.version) {
    std::cout << "publish (Gatehouse) " << GATEHOUSE_VERSION << "\n";
    return 0;
  }
  if (!command.keygen.empty()) {
    // The success message sits after the block, so it is printed only once GenerateSigningKey has
    // returned without throwing.
    try {
      GenerateSigningKey(command.keygen);
    } catch (const std::exception& e) {
      std::cerr << "publish: error: " << e.what() << "\n";
      return ExitFailure;
    }
    std::cout << "Wrote the private key to " << PathText(command.keygen)
              << " (keep it secret and off the server)"
              << " and the public key to " << PathText(PublicKeyPath(command.keygen)) << "\n";
    return 0;
  }
  if (!command.verify.empty()) {
    try {
      // The status passes straight through: problems found in the tree come back as a return
      // value, and only a check that could not be carried out reaches the handler.
      return Verify(command);
    } catch (const std::exception& e) {
      std::cerr << "publish: error: " << e.what() << "\n";
      return ExitFailure;
    }
  }
  const PublishOptions& options = command.options;

  // Declared outside the try block so that the handler can still end an open progress line.
  TProgressLine line;
  try {
    const PublishSummary s = Publish(options, [&](const PublishProgress& p) { line.Show(p); });
    // Must come before the first report, or the warnings would continue on the unfinished progress
    // line.
    line.End();
    // Warnings do not change the result: the run still returns 0.
    for (const auto& w : s.warnings) std::cerr << "publish: warning: " << w << "\n";
    std::cout << "Published " << s.files << " files to " << PathText(options.output) << " (" << s.compressed
              << " compressed, " << s.kept << " unchanged, " << s.removed << " removed), timestamp "
              << TimestampHex(s.timestamp) << (s.signedManifest ? ", signed" : "")
              << (s.expires ? ", expires " + TimestampHex(*s.expires) : "") << "\n";
    if (s.swept.files)
      std::cout << "Removed " << s.swept.files << " temporaries (" << s.swept.bytes
                << " bytes) that a stopped publish had left\n";
    // Reusing the store counts as worth a line: with 3 files chunked and nothing new it still
    // prints "3 files chunked, 0 new chunks". The map and damage parts appear only when their
    // counts are not zero.
    if (s.chunked || s.store.chunks || s.store.indexes)
      std::cout << "Chunk store: " << s.chunked << " files chunked, " << s.store.chunks << " new chunks ("
                << s.store.chunkBytes << " bytes) and " << s.store.indexes << " new indexes written"
                << (s.store.maps ? "; " + std::to_string(s.store.maps) + " new block maps" : "")
                << (s.store.damaged ? "; " + std::to_string(s.store.damaged) + " damaged objects made again"
                                    : "")
                << "\n";
    // Tests whether a prune result is present, not its count, so a prune that found nothing to
    // remove still reports 0 objects.
    if (s.pruned)
      std::cout << "Pruned " << s.pruned->objects << " objects (" << s.pruned->bytes
                << " bytes) from the chunk store that none of the last " << options.keepLists
                << " lists needs\n";
    return 0;
  } catch (const std::exception& e) {
    // Puts the error on a line of its own when publishing stopped in mid-progress. If the
    // exception came after the earlier End, this call prints nothing.
    line.End();
    std::cerr << "publish: error: " << e.what() << "\n";
    return ExitFailure;
  }
}
