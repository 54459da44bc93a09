// configsmith and the launcher run as real processes on real copies of the built launcher.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>

#include "core/bundle.h"
#include "core/manifest_format.h"
#include "core/settings_block.h"
#include "engine/base/resources.h"
#include "engine/codecs/digest.h"
#include "support/fixtures.h"

// POSIX leaves the declaration of environ to the program; RunTool hands it on so that the child
// gets this process's environment.
extern char** environ;

namespace gatehouse {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TSandbox;
using test::WriteAll;

// The status stays -1 if the program did not start or was ended by a signal, so it can't be
// mistaken for an exit status that a test expects.
struct TRun {
  int status = -1;
  std::string out, err;
};

// Runs args[0] as a child and waits for it to end. Both streams go to files, not pipes, so a child
// that writes a lot can't block on a full pipe while this process sits in waitpid. args must not
// be empty, and args[0] must be a path, because posix_spawn does not search PATH.
TRun RunTool(const TSandbox& box, std::vector<std::string> args) {
  const auto outFile = box / ".stdout", errFile = box / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn; args is
  // taken by value because argv wants writable characters.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  TRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadAll(outFile);
  run.err = ReadAll(errFile);
  // The capture files are removed so that a test that compares the whole sandbox before and after
  // a run sees only what the tool did.
  fs::remove(outFile);
  fs::remove(errFile);
  return run;
}

const fs::path Launcher = test::BinDir() / "launcher";
const fs::path Configsmith = test::BinDir() / "configsmith";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DefaultLauncher, CarriesTextTableFontAndDemoConfiguration) {
  const auto bundle = ReadBundleOf(Launcher);
  ASSERT_TRUE(bundle.hasBundle);
  auto text = [&](std::uint32_t n) {
    const auto* r = FindResource(bundle.resources, TResourceType::String, n);
    return r ? r->data : std::string("<none>");
  };
  // The Arabic texts sit 100 above their counterparts: 4 and 104, 10 and 110, 11 and 111, 12 and
  // 112. The English entries 4 and 12 end in a blank, while 104 and 112 hold a %s.
  const std::vector<std::pair<std::uint32_t, std::string>> texts = {
      {0, "DejaVuSans|DejaVu Sans"},
      {1, "Checking files"},
      {2, "Checking "},
      {4, "Downloading "},
      {5, "Extracting "},
      {8, "Downloading updates list"},
      {10, "Loading..."},
      {11, "Connection lost, trying again in %s s"},
      {12, "Patching "},
      {100, "DejaVuSans|DejaVu Sans"},
      {104, "تحميل %s"},
      {110, "جاري التحميل..."},
      {111, "انقطع الاتصال، إعادة المحاولة بعد %s ث"},
      {112, "ترقيع %s"},
  };
  for (const auto& [n, expected] : texts) EXPECT_EQ(text(n), expected) << "text " << n;
  // 13 and 113 come just after the last text of each block, and 99 just before the second. A text
  // added at one of these numbers means that this list must change too.
  for (std::uint32_t n : {13u, 99u, 113u, 200u}) EXPECT_EQ(text(n), "<none>") << "text " << n;

  const auto* font = FindResource(bundle.resources, TResourceType::RawData, "DejaVuSans");
  ASSERT_NE(font, nullptr);
  // The length is given because the bytes contain zeros; without it the string would end at the
  // first one.
  EXPECT_EQ(font->data.substr(0, 4), std::string("\0\1\0\0", 4));  // TrueType

  TSandbox box;
  const auto run = RunTool(box, {Launcher.string(), "--print-config"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "update_url: http://127.0.0.1:8080/\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "run_custom: game\\demo-game\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "skip_shortcut: true\nmake_backup: false\n")) << run.out;
}

TEST(Configsmith, WriteThenLauncherPrintsEveryField) {
  TSandbox box;
  const auto out = box / "Spiel Ordner" / "launcher";
  fs::create_directories(out.parent_path());
  // This is the folder that --run names below, so the launcher must turn the stored path into a
  // real folder to print the timestamp.
  WriteAll(out.parent_path() / "Jeu" / "données" / "data.dat", "\x01\x02\x03\x04\x05\x06\x07\x08");
  const auto before = ReadAll(Launcher);
  // The texts cover several scripts, and the emoji needs two UTF-16 units. --run mixes both kinds
  // of slash, and the stored path is expected to have only backslashes.
  auto w = RunTool(box, {Configsmith.string(), "write", "--in", Launcher.string(), "--out", out.string(),
                         "--url", "https://ünï.example/патч/", "--run", "Jeu/données\\游戏.exe", "--shortcut",
                         "لعبة 😀", "--skip-shortcut", "0", "--backup", "yes", "--reserved", "ß"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(ReadAll(Launcher), before);
  // The output has to keep the execute permission, or it could not be run as is done next.
  EXPECT_EQ(fs::status(out).permissions(), fs::status(Launcher).permissions());

  const auto run = RunTool(box, {out.string(), "--print-config"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The launcher prints the flags as it decoded them: the text "yes" becomes true because it is
  // not 0. The show command further down prints the stored texts themselves, 0 and yes.
  EXPECT_EQ(run.out,
            "reserved_text: ß\n"
            "update_url: https://ünï.example/патч/\n"
            "shortcut_name: لعبة 😀\n"
            "skip_shortcut: false\n"
            "make_backup: true\n"
            "run_custom: Jeu\\données\\游戏.exe\n"
            "data_dat: " +
                (out.parent_path() / "Jeu" / "données" / "data.dat").string() +
                "\n"
                "stored_timestamp: 0x0807060504030201\n");

  const auto show = RunTool(box, {Configsmith.string(), "show", out.string()});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "reserved_text: ß\n"
            "update_url: https://ünï.example/патч/\n"
            "shortcut_name: لعبة 😀\n"
            "skip_shortcut: 0\n"
            "make_backup: yes\n"
            "run_custom: Jeu\\données\\游戏.exe\n");
}

TEST(Configsmith, DefaultsAndUrlWarning) {
  TSandbox box;
  const auto out = box / "launcher";
  const auto w = RunTool(
      box, {Configsmith.string(), "write", "--in", Launcher.string(), "--out", out.string(), "--url",
            "http://host/no-slash", "--run", "game", "--reserved", "-h"});  // a value, not a request for help
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(Contains(w.err, "warning")) << w.err;
  const auto show = RunTool(box, {Configsmith.string(), "show", out.string()});
  EXPECT_EQ(show.out,
            "reserved_text: -h\nupdate_url: http://host/no-slash\nshortcut_name: \nskip_shortcut: 1\n"
            "make_backup: 0\nrun_custom: game\n");

  // A shortcut named is a shortcut wanted, unless the switch says otherwise.
  for (const auto& [extra, skip] :
       {std::pair<std::vector<std::string>, std::string>{{}, "0"}, {{"--skip-shortcut", "1"}, "1"}}) {
    // Each round writes over the launcher left by the one before, so the skip flag shown must come
    // from this command line or its defaults, not from the old output.
    std::vector<std::string> args{Configsmith.string(), "write",  "--in",         Launcher.string(), "--out",
                                  out.string(),         "--url",  "http://host/", "--run",           "game",
                                  "--shortcut",         "My Game"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunTool(box, args).status, 0);
    EXPECT_TRUE(Contains(RunTool(box, {Configsmith.string(), "show", out.string()}).out,
                         "shortcut_name: My Game\nskip_shortcut: " + skip + "\n"));
  }
}

// The link buttons' addresses are the community's: set per copy, the others kept from the input.
TEST(Configsmith, LinksAreSetPerCopyAndTheOthersKept) {
  TSandbox box;
  const auto first = box / "first", second = box / "second";
  const auto base = std::vector<std::string>{"--url", "http://h/", "--run", "g"};
  auto args = [&](const fs::path& in, const fs::path& out, std::vector<std::string> links) {
    std::vector<std::string> a{Configsmith.string(), "write", "--in", in.string(), "--out", out.string()};
    a.insert(a.end(), base.begin(), base.end());
    for (const auto& link : links) a.insert(a.end(), {"--link", link});
    return a;
  };
  ASSERT_EQ(
      RunTool(box, args(Launcher, first, {"discord=https://discord.gg/kv", "forum=https://f.example/?a=1"}))
          .status,
      0);
  // The input is now the first copy. discord is not named and is carried over, forum is replaced,
  // and website with nothing after the equals sign is set to empty.
  ASSERT_EQ(RunTool(box, args(first, second, {"website=", "forum=https://forum.example/"})).status, 0);
  const auto links = RunTool(box, {Configsmith.string(), "links", second.string()});
  ASSERT_EQ(links.status, 0) << links.err;
  EXPECT_EQ(links.out,
            "website = \n"
            "discord = https://discord.gg/kv\n"
            "facebook = \n"
            "forum = https://forum.example/\n"
            "cp = \n");

  // An unknown name, a missing equals sign and a control character in the address are refused with
  // status 2 and leave no output file.
  for (const char* bad : {"colour=red", "website", "forum=https://x/\x01"}) {
    const auto run = RunTool(box, args(Launcher, box / "bad", {bad}));
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_FALSE(fs::exists(box / "bad")) << bad;
  }
}

// Further server addresses: listed by show in the order given, replaced whole by a later write.
TEST(Configsmith, MirrorsAreListedInOrderAndCheckedAsAddresses) {
  TSandbox box;
  const auto first = box / "first", second = box / "second";
  auto write = [&](const fs::path& in, const fs::path& out, std::vector<std::string> mirrors) {
    std::vector<std::string> a{Configsmith.string(), "write", "--in",      in.string(), "--out",
                               out.string(),         "--url", "http://h/", "--run",     "g"};
    for (const auto& mirror : mirrors) a.insert(a.end(), {"--mirror", mirror});
    return RunTool(box, a);
  };
  ASSERT_EQ(write(Launcher, first, {"https://cdn.example/game/", "http://backup.example/"}).status, 0);
  const auto show = RunTool(box, {Configsmith.string(), "show", first.string()});
  EXPECT_TRUE(show.out.ends_with(
      "run_custom: g\nmirror: https://cdn.example/game/\nmirror: http://backup.example/\n"))
      << show.out;
  // The input holds two mirrors, yet the result lists just the new one directly after run_custom:
  // unlike links, the mirrors of the input are not merged with those given.
  ASSERT_EQ(write(first, second, {"https://other.example/"}).status, 0);
  EXPECT_TRUE(RunTool(box, {Configsmith.string(), "show", second.string()})
                  .out.ends_with("run_custom: g\nmirror: https://other.example/\n"));

  // Refused are a missing final slash, a scheme other than http or https, a blank and a control
  // character. For --mirror the slash is required, whereas --url without it only brings a warning.
  for (const char* bad : {"https://no-slash.example", "ftp://x/", "https://a b/", "https://x/\x01/"}) {
    const auto run = write(Launcher, box / "bad", {bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_TRUE(Contains(run.err, "--mirror")) << run.err;
    EXPECT_FALSE(fs::exists(box / "bad")) << bad;
  }
}

// Launchers whose configuration is unusable: the box goes to stderr and the exit status is 1.
TEST(Launcher, PrintConfigWithoutUsableSettingsFails) {
  TSandbox box;
  // Taking a real launcher apart and building it again with changed resources gives programs that
  // still start and fail only at the settings.
  auto image = ParseBundle(ReadAll(Launcher));
  ASSERT_TRUE(image.hasBundle);
  auto without = image.resources;
  // The id is written as a number here and as SettingsResourceId below, so the missing case fails
  // as expected only while the launcher reads its settings from 64832.
  std::erase_if(without,
                [](const TResource& r) { return r.type == TResourceType::RawData && r.id == 64832; });
  auto truncated = image.resources;
  PutResource(truncated, {TResourceType::RawData, SettingsResourceId, {}, "\x05"});
  for (const auto& [name, resources] : {std::pair{"missing", without}, std::pair{"truncated", truncated}}) {
    const auto path = box / name;
    WriteFileAtomically(path, BuildImage(image.program, resources), fs::status(Launcher).permissions());
    const auto run = RunTool(box, {path.string(), "--print-config"});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_TRUE(Contains(run.err, "Error: No settings. Please use ConfigSmith.exe\n"))
        << name << ": " << run.err;
    EXPECT_EQ(run.out, "") << name;
  }
}

// Keys and expected fingerprints come from the openssl program, so configsmith is compared with a
// separate tool. The tests that use keys need it installed at this path.
const fs::path Openssl = "/usr/bin/openssl";

// An Ed25519 key pair made by openssl: NAME.pem (private) and NAME.pub.
void OpensslKeyPair(const TSandbox& box, const std::string& name, const char* algorithm = "ed25519") {
  const auto pem = (box / (name + ".pem")).string(), pub = (box / (name + ".pub")).string();
  std::vector<std::string> genpkey{Openssl.string(), "genpkey", "-algorithm", algorithm, "-out", pem};
  if (std::string(algorithm) == "ec") genpkey.insert(genpkey.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
  // ASSERT can be used here because the function returns void. A failure leaves only this helper,
  // and the calling test goes on without the files.
  ASSERT_EQ(RunTool(box, genpkey).status, 0);
  ASSERT_EQ(RunTool(box, {Openssl.string(), "pkey", "-in", pem, "-pubout", "-out", pub}).status, 0);
}

// The fingerprint openssl's own tools give: SHA-256 of the last 32 bytes of the DER public key.
std::string OpensslFingerprint(const TSandbox& box, const std::string& name) {
  const auto der = box / (name + ".der");
  // EXPECT, not ASSERT, because ASSERT returns without a value and would not compile in a function
  // that returns a string.
  EXPECT_EQ(RunTool(box, {Openssl.string(), "pkey", "-pubin", "-in", (box / (name + ".pub")).string(),
                          "-outform", "DER", "-out", der.string()})
                .status,
            0);
  const std::string bytes = ReadAll(der);
  fs::remove(der);
  TSha256 sha;
  Sha256Digest digest{};
  // The size is tested first, so that the pointer to the last 32 bytes can't land before the start
  // of the data; && then runs Start, Update and Finish in order and stops at the first failure.
  EXPECT_TRUE(bytes.size() > 32 && sha.Start() && sha.Update(bytes.data() + bytes.size() - 32, 32) &&
              sha.Finish(digest));
  return DigestToHex(digest);
}

// A public key file for a raw key given in hexadecimal, whatever point it is.
std::string PublicKeyPem(std::string_view hex) {
  std::string der = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    der += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  // Base64 turns each started group of three bytes into four characters: 12 bytes in front and a
  // 32-byte key make 44, which is 15 groups or 60 characters. The extra place is for the zero that
  // EVP_EncodeBlock writes at the end but leaves out of the length it returns, and resize cuts it
  // off. Sixty characters also fit on one PEM line of 64.
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                      reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  base64.resize(static_cast<std::size_t>(length));
  return "-----BEGIN PUBLIC KEY-----\n" + base64 + "\n-----END PUBLIC KEY-----\n";
}

TEST(Configsmith, TrustedKeysAreStoredShownByFingerprintAndDroppedOnlyWithAWarning) {
  TSandbox box;
  OpensslKeyPair(box, "old");
  OpensslKeyPair(box, "new");
  const auto out = box / "launcher";
  auto w = RunTool(box, {Configsmith.string(), "write", "--in", Launcher.string(), "--out", out.string(),
                         "--url", "http://h/", "--run", "g", "--trust-key", (box / "old.pub").string(),
                         "--trust-key", (box / "new.pub").string(), "--scope", "game-live"});
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string keyLines = "trusted_key: " + OpensslFingerprint(box, "old") +
                               "\ntrusted_key: " + OpensslFingerprint(box, "new") + "\nscope: game-live\n";
  const auto show = RunTool(box, {Configsmith.string(), "show", out.string()});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_TRUE(show.out.ends_with("run_custom: g\n" + keyLines)) << show.out;
  const auto print = RunTool(box, {out.string(), "--print-config"});
  EXPECT_TRUE(Contains(print.out, "run_custom: g\n" + keyLines)) << print.out;

  // A copy made from it without --trust-key trusts nothing, and the admin hears so.
  const auto again = box / "again";
  // The input carries two keys and a scope, but unlike links they are not taken over. The write
  // still ends with status 0, so the warning is the only sign of it.
  w = RunTool(box, {Configsmith.string(), "write", "--in", out.string(), "--out", again.string(), "--url",
                    "http://h/", "--run", "g"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(Contains(w.err, "trusts none and accepts unsigned updates")) << w.err;
  EXPECT_FALSE(Contains(RunTool(box, {Configsmith.string(), "show", again.string()}).out, "trusted_key"));
}

TEST(Configsmith, FailuresExitNonZeroAndLeaveEveryFileAsItWas) {
  TSandbox box;
  OpensslKeyPair(box, "ed");
  OpensslKeyPair(box, "ec", "ec");
  OpensslKeyPair(box, "other");
  WriteAll(box / "two.pub", ReadAll(box / "ed.pub") + ReadAll(box / "other.pub"));
  // Ed25519 stores y with the lowest byte first, so 01 and 31 zero bytes mean y = 1, the neutral
  // point, which has order 1.
  WriteAll(box / "identity.pub", PublicKeyPem("01" + std::string(62, '0')));
  // ed, thirty bytes of ff and 7f, lowest byte first, are the field prime 2^255 - 19 itself. A
  // coordinate must be below the prime, so this one, equal to 0 after reduction, is not canonical.
  WriteAll(box / "noncanonical.pub", PublicKeyPem("ed" + std::string(60, 'f') + "7f"));
  WriteAll(box / "plain", "not a launcher at all");
  auto damaged = ReadAll(Launcher);
  damaged[damaged.size() - 40] ^= 0x55;  // inside the directory
  WriteAll(box / "damaged", damaged);
  // The good input is a copy in the sandbox, so that the snapshots cover it and the case where
  // output and input are the same can't touch the built launcher.
  fs::copy_file(Launcher, box / "good");
  WriteAll(box / "out" / "existing", "old output");

  // Status 2 stands for a command line that is refused as such, status 1 for trouble with the
  // files it names. The message is a part of what must appear on stderr.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const auto in = [&](const char* f) { return (box / f).string(); };
  const auto existing = (box / "out" / "existing").string();
  auto write = [&](const std::string& input, const std::string& output) {
    return std::vector<std::string>{Configsmith.string(), "write", "--in", input, "--out", output, "--url",
                                    "http://h/",          "--run", "g"};
  };
  // A good write with some options replaced or added.
  auto with = [&](std::vector<std::string> options) {
    auto args = write(in("good"), existing);
    // options holds names and values in turn, so its length must be even. --run is already in args
    // and has its value replaced; --trust-key is not there at first and is appended. A name given
    // twice would therefore keep only its last value.
    for (std::size_t i = 0; i < options.size(); i += 2) {
      const auto at = std::find(args.begin(), args.end(), options[i]);
      if (at == args.end())
        args.insert(args.end(), {options[i], options[i + 1]});
      else
        *(at + 1) = options[i + 1];
    }
    return args;
  };
  // "game/../../evil.sh" goes down one folder and up two, so it ends above the launcher's folder.
  // The key cases that expect status 1 without a --scope show that the key file is examined before
  // the missing scope is reported.
  const std::vector<Case> cases = {
      {"no bundle", write(in("plain"), existing), 1, "no resource bundle"},
      {"damaged bundle", write(in("damaged"), existing), 1, "checksum"},
      {"missing input", write(in("absent"), existing), 1, "absent"},
      {"unwritable output", write(in("good"), (box / "nofolder" / "x").string()), 1, "nofolder"},
      {"output is input", write(in("good"), in("good")), 1, "input itself"},
      {"missing --run",
       {Configsmith.string(), "write", "--in", in("good"), "--out", existing, "--url", "u"},
       2,
       "missing --run"},
      {"unknown option", {Configsmith.string(), "write", "--colour", "red"}, 2, "unknown option"},
      {"absolute --run", with({"--run", "/elsewhere/evil.sh"}), 2, "--run must name a file below"},
      {"--run climbing out", with({"--run", "game/../../evil.sh"}), 2, "--run must name a file below"},
      {"--run with a drive", with({"--run", "C:\\evil.exe"}), 2, "--run must name a file below"},
      {"--run with a control character", with({"--run", "game\x01"}), 2, "--run must name a file below"},
      {"empty --run", with({"--run", ""}), 2, "--run must name a file below"},
      {"--shortcut with a slash", with({"--shortcut", "Play/Now"}), 2, "--shortcut must be one file name"},
      {"--shortcut with a backslash", with({"--shortcut", "Play\\Now"}), 2,
       "--shortcut must be one file name"},
      {"--shortcut with a line break", with({"--shortcut", "Play\nNow"}), 2,
       "--shortcut must be one file name"},
      {"--shortcut ..", with({"--shortcut", ".."}), 2, "--shortcut must be one file name"},
      {"--trust-key a private key", with({"--trust-key", in("ed.pem")}), 1, "holds a private key"},
      {"--trust-key an EC key", with({"--trust-key", in("ec.pub")}), 1, "not an Ed25519 public key"},
      {"--trust-key not PEM", with({"--trust-key", in("plain")}), 1, "holds no public key"},
      {"--trust-key missing", with({"--trust-key", in("absent.pub")}), 1, "cannot read the key file"},
      {"--trust-key twice the same",
       [&] {
         // The second key is added by hand because the helper would replace the first.
         auto args = with({"--trust-key", in("ed.pub")});
         args.insert(args.end(), {"--trust-key", in("ed.pub")});
         return args;
       }(),
       2, "given twice"},
      {"--trust-key without --scope", with({"--trust-key", in("ed.pub")}), 2,
       "--trust-key needs --scope NAME"},
      {"--scope without --trust-key", with({"--scope", "game-live"}), 2, "--scope needs --trust-key"},
      {"--scope with a blank", with({"--trust-key", in("ed.pub"), "--scope", "game live"}), 2,
       "--scope must be 1 to 64 letters"},
      {"--trust-key of small order", with({"--trust-key", in("identity.pub"), "--scope", "g"}), 1,
       "identity.pub holds an Ed25519 key that is a point of small order"},
      {"--trust-key not canonical", with({"--trust-key", in("noncanonical.pub"), "--scope", "g"}), 1,
       "is not canonical"},
      {"--trust-key of two keys in one file", with({"--trust-key", in("two.pub"), "--scope", "g"}), 1,
       "two.pub holds more than one PEM block"},
      {"five --trust-key",
       [&] {
         auto args = with({});
         // The same file is used five times, so the limit of 4 must be reported even though the
         // key is also a repeat.
         for (int i = 0; i < 5; ++i) args.insert(args.end(), {"--trust-key", in("ed.pub")});
         return args;
       }(),
       2, "at most 4"},
      {"show no bundle", {Configsmith.string(), "show", in("plain")}, 1, "no resource bundle"},
      {"show damaged", {Configsmith.string(), "show", in("damaged")}, 1, "checksum"},
  };
  // Maps each regular file in the sandbox to its content, so a file that was added, removed or
  // altered makes two snapshots differ. Folders alone are not recorded.
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(box.Path()))
      if (e.is_regular_file()) files[e.path().string()] = ReadAll(e.path());
    return files;
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    const auto run = RunTool(box, c.args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << c.name << ": " << run.err;
    EXPECT_EQ(snapshot(), before) << c.name;  // nothing changed, no temporary file left
  }
}

TEST(Configsmith, HelpDocumentsEveryOption) {
  TSandbox box;
  const auto run = RunTool(box, {Configsmith.string(), "--help"});
  // Help that was asked for counts as success and goes to stdout, where the option names are then
  // looked for.
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"write", "show", "--in", "--out", "--url", "--run", "--shortcut",
                             "--skip-shortcut", "--backup", "--reserved", "--link", "links", "--trust-key"})
    EXPECT_TRUE(Contains(run.out, option)) << option;
}

}  // namespace
}  // namespace gatehouse
