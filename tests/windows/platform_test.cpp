// The Windows twins of the platform services, run under Wine: the folder lock, files written
// through a temporary, the arguments a started program receives, the system's error texts, and
// the update script's name, and the desktop shortcut.

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/icon_file.h"
#include "core/path_text.h"
#include "engine/payload/kept_payload.h"
#include "platform/desktop_entry.h"
#include "platform/error.h"
#include "platform/folder_beneath.h"
#include "platform/folder_lock.h"
#include "platform/payload_files.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "platform/update_script.h"
#include "platform/win32.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

using platform::TFolderLock;

TEST(FolderLock, OneHolderAtATimeAndFreeOnceItEnds) {
  TSandbox dir;
  {
    const TFolderLock first(dir.Path());
    ASSERT_EQ(first.Result(), TFolderLock::TResult::Held);
    const TFolderLock second(dir.Path());
    EXPECT_EQ(second.Result(), TFolderLock::TResult::HeldElsewhere);
  }
  const TFolderLock again(dir.Path());
  EXPECT_EQ(again.Result(), TFolderLock::TResult::Held);
  const TFolderLock missing(dir / "missing");
  EXPECT_EQ(missing.Result(), TFolderLock::TResult::Unavailable);
}

TEST(PartFile, ReplacesTheTargetOnlyOnCommitAndLeavesNothingBehind) {
  TSandbox dir;
  const fs::path target = dir / PathOfText("caf\u00e9 \u0645\u0644\u0641.txt");
  WriteAll(target, "old");
  {
    platform::TPartFile part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_EQ(part.Write("new", 3), 0);
    EXPECT_EQ(ReadAll(target), "old");
    ASSERT_EQ(part.Sync(), 0);
    ASSERT_EQ(part.Commit(), 0);
  }
  EXPECT_EQ(ReadAll(target), "new");
  {
    platform::TPartFile dropped;
    ASSERT_EQ(dropped.Create(target), 0);
    ASSERT_EQ(dropped.Write("lost", 4), 0);
  }
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  platform::TPartFile nowhere;
  EXPECT_EQ(nowhere.Create(dir / "missing" / "file"), ERROR_PATH_NOT_FOUND);
}

// A large payload's bytes kept beside a target with a non-ASCII name: found again by the next run
// for the same digests, replayed, appended to, and removed once no longer wanted.
TEST(KeptPayload, FoundAgainReplayedAndRemovedUnderAWideName) {
  TSandbox dir;
  const fs::path target = dir / PathOfText("caf\u00e9 \u0645\u0644\u0641.pak");
  File entry;
  entry.path = u"x.pak";
  entry.size = 1000;
  entry.hash[0] = 7;
  {
    TKeptPayload kept;
    ASSERT_TRUE(kept.Begin(target, entry, 0, "\"v1\""));
    kept.Append("abc", 3);
    kept.Append("def", 3);
    kept.Close();
  }
  TKeptPayload next;
  ASSERT_TRUE(next.Find(target, entry, 0));
  EXPECT_EQ(next.Validator(), "\"v1\"");
  std::string replayed;
  ASSERT_TRUE(next.Replay([&](const char* data, std::size_t size) {
    replayed.append(data, size);
    return true;
  }));
  EXPECT_EQ(replayed, "abcdef");
  ASSERT_TRUE(next.Reopen());
  next.Append("g", 1);
  next.Close();
  RemoveLeftovers(dir.Path(), {KeptPath(target), KeptPath(target, platform::TKeptFile::Output),
                               KeptPath(target, platform::TKeptFile::Marks)});
  ASSERT_TRUE(next.Find(target, entry, 0));
  EXPECT_EQ(next.Size(), 7);
  next.Close();
  RemoveLeftovers(dir.Path(), {});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

// A payload arriving over another connection: its request appends to the kept file while the writer
// reads what is there, opens the marks and goes on reading; once the request has closed the file,
// the writer appends the rest and removes the files. Windows must share each file both ways.
TEST(KeptPayload, FollowedWhileAnotherRequestAppends) {
  TSandbox dir;
  const fs::path target = dir / "big.pak";
  File entry;
  entry.path = u"big.pak";
  entry.size = 1000;
  TKeptPayload arriving;
  ASSERT_TRUE(arriving.Begin(target, entry, 0, "\"v1\""));
  arriving.Append("abc", 3);
  TKeptPayload writer;
  ASSERT_TRUE(writer.Find(target, entry, 0));
  std::string replayed;
  const auto feed = [&](const char* data, std::size_t size) {
    replayed.append(data, size);
    return true;
  };
  ASSERT_TRUE(writer.Replay(feed));
  writer.RestartMarks(std::nullopt);
  writer.Mark({9, 80, 1, 2});
  arriving.Append("def", 3);
  writer.Grow(6);
  ASSERT_TRUE(writer.Replay(feed, 3));
  EXPECT_EQ(replayed, "abcdef");
  arriving.Close();
  ASSERT_TRUE(writer.Reopen());
  writer.Append("g", 1);
  writer.Remove();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

TEST(Files, ReadWriteAndWritableFolders) {
  TSandbox dir;
  platform::TWriteFile out;
  ASSERT_EQ(out.Create(dir / "file"), 0);
  ASSERT_EQ(out.Write("bytes", 5), 0);
  ASSERT_EQ(out.Close(), 0);
  platform::TReadFile in;
  ASSERT_EQ(in.Open(dir / "file", platform::TReadFile::TLinks::Refuse), 0);
  char buffer[16];
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(in.Open(dir / "missing"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(platform::CheckWritableFolder(dir.Path()), 0);
  EXPECT_NE(platform::CheckWritableFolder(dir / "missing"), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(platform::FileExists(dir / "file"));
  EXPECT_FALSE(platform::FileExists(dir.Path()));
}

// A junction at link to the folder target (a mount point reparse point, as mklink /J makes), or
// failing that a folder symbolic link; false when this system makes neither.
bool MakeFolderLink(const fs::path& link, const fs::path& target) {
  if (::CreateDirectoryW(link.c_str(), nullptr)) {
    const platform::win32::THandle folder(
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const auto bytes = [](const std::wstring& text) {
      return static_cast<WORD>(text.size() * sizeof(wchar_t));
    };
    // REPARSE_DATA_BUFFER's mount point form, which mingw-w64's user-mode headers lack.
    std::vector<char> buffer(8 + 8 + bytes(substitute) + 2 * sizeof(wchar_t));
    const auto put = [&](std::size_t at, WORD value) {
      std::memcpy(buffer.data() + at, &value, sizeof value);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put(4, static_cast<WORD>(buffer.size() - 8));                     // ReparseDataLength
    put(8, 0);                                                        // SubstituteNameOffset
    put(10, bytes(substitute));                                       // SubstituteNameLength
    put(12, static_cast<WORD>(bytes(substitute) + sizeof(wchar_t)));  // PrintNameOffset
    put(14, 0);                                                       // PrintNameLength
    std::memcpy(buffer.data() + 16, substitute.data(), bytes(substitute));
    DWORD returned = 0;
    if (folder.Valid() &&
        ::DeviceIoControl(folder.Get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr))
      return true;
    ::RemoveDirectoryW(link.c_str());
  }
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) !=
         0;
}

// Nothing is written through a junction in the game folder, and emptying backup removes the
// junctions in it, never what they lead to.
TEST(FolderBeneath, NothingIsWrittenThroughAJunctionAndBackupLosesOnlyItsLinks) {
  TSandbox dir;
  TSandbox outside;
  WriteAll(outside / "keep.txt", "the player's own");
  if (!MakeFolderLink(dir / "data", outside.Path())) GTEST_SKIP() << "this system makes no folder links";
  // Wine makes a mount point but reports no reparse point on it: nothing to test there.
  if (!platform::IsLink(dir / "data")) GTEST_SKIP() << "this system does not show the folder link it made";

  platform::TPartFile part;
  part.SetRoot(dir.Path());
  EXPECT_EQ(part.Create(dir / "data" / "keep.txt"), platform::LinkError());
  platform::TFolderBeneath made;
  EXPECT_EQ(made.Open(dir.Path(), fs::path("data") / "inner", true), platform::LinkError());
  EXPECT_EQ(made.StoppedAt(), dir / "data");
  platform::TWriteFile kept;
  EXPECT_EQ(kept.Create(dir / "data" / ".x.kept.part", platform::TFolderBeneath::TOpen::Replace, dir.Path()),
            platform::LinkError());

  fs::create_directories(dir / "backup" / "old");
  ASSERT_TRUE(MakeFolderLink(dir / "backup" / "old" / "saves", outside.Path()));
  ASSERT_TRUE(MakeFolderLink(dir / "backup" / "saves", outside.Path()));
  EXPECT_EQ(platform::RemoveTreeBeneath(dir.Path(), "backup"), 0);
  EXPECT_FALSE(fs::exists(dir / "backup"));
  EXPECT_EQ(platform::RemoveTreeBeneath(dir.Path(), "data"), 0);  // the junction itself
  EXPECT_FALSE(platform::IsLink(dir / "data"));
  EXPECT_EQ(ReadAll(outside / "keep.txt"), "the player's own");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
}

TEST(Spawn, TheProgramReceivesEveryArgumentAsGiven) {
  TSandbox dir;
  const fs::path out = dir / "args.txt";
  const std::vector<std::string> args{PathText(out),
                                      "plain",
                                      "two words",
                                      "",
                                      "quote \" inside",
                                      "trailing\\",
                                      "back\\\\slashes\\\" quote",
                                      "caf\u00e9 \u0645"};
  const auto started = platform::SpawnDetached(BinDir() / "args_probe.exe", args, dir.Path());
  ASSERT_TRUE(started.ok) << platform::ErrorText(started.error);
  EXPECT_GT(started.pid, 0);
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_TRUE(waitFor([&] { return ReadAll(out) == expected; })) << ReadAll(out);

  const auto missing = platform::SpawnDetached(dir / "missing.exe", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);
}

TEST(Process, ExecutableAndErrorTexts) {
  EXPECT_TRUE(fs::is_regular_file(platform::ExecutablePath()));
  EXPECT_EQ(platform::ExecutablePath().extension(), ".exe");
  EXPECT_EQ(platform::ProcessId(), static_cast<long>(::GetCurrentProcessId()));
  const std::string text = platform::ErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(platform::ErrorText(0x2FFFFFFF), "Windows error " + std::to_string(0x2FFFFFFF));
}

// Windows opens the same file whatever the case and drops trailing dots and blanks: a launcher
// entry spelled so would overwrite the script.
TEST(UpdateScript, ItsNameIsRecognisedAsWindowsOpensIt) {
  EXPECT_EQ(platform::UpdateScriptName(), "update.bat");
  for (const char* name : {"update.bat", "UPDATE.BAT", "Update.Bat", "update.bat.", "update.bat . "})
    EXPECT_TRUE(platform::IsUpdateScriptName(name)) << name;
  for (const char* name : {"update.sh", "update.bat.exe", "xupdate.bat", "update", "", "..."})
    EXPECT_FALSE(platform::IsUpdateScriptName(name)) << name;
}

// The launcher's own name against the list's: Windows opens the same file whatever the case, so a
// new copy under a name differing only so must go beside it as ".new".
TEST(Files, NamesCompareAsWindowsOpensThem) {
  EXPECT_TRUE(platform::SameFileName(u"Launcher.exe", u"launcher.EXE"));
  EXPECT_TRUE(platform::SameFileName(u"\u00c4rger.exe", u"\u00e4rger.exe"));
  EXPECT_FALSE(platform::SameFileName(u"launcher.exe", u"launcher.exe.new"));
  EXPECT_FALSE(platform::SameFileName(u"launcher.exe", u"launcher.ex"));
}

// update.bat run by the command processor in a folder of stand-in launchers whose names the
// console's code page cannot carry, while the old launcher takes seconds to end after it was asked
// to close (as a window does).
TEST(UpdateScript, SwapsOnceTheOldLauncherHasEndedAndOtherwiseStartsItAgainWithTheReason) {
  struct Case {
    const char* name;
    bool renameNew;       // the new copy is "<launcher>.new", renamed into place
    bool newCopy;         // the fetched copy is there
    bool readOnly;        // the old launcher's file is read-only
    std::string started;  // the line started.log gets
  };
  const std::string target = "L\u00e4uncher \u0645.exe", other = "Old \u00fc.exe";
  const std::string failed = " " + std::string(ReplaceFailedOption);
  const Case cases[] = {
      {"renamed into place", true, true, false, target},
      {"under another name", false, true, false, target},
      {"new copy missing", true, false, false, target + failed + "the new launcher is missing"},
      {"old one read-only", false, true, true, other + failed + "the old launcher could not be removed"},
  };
  const std::string standIn = ReadAll(BinDir() / "launcher_stand_in.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSandbox dir;
    const std::string oldName = c.renameNew ? target : other;
    const fs::path oldFile = dir / PathOfText(oldName);
    const fs::path newFile = dir / PathOfText(c.renameNew ? target + ".new" : target);
    WriteAll(oldFile, standIn);
    if (c.newCopy) WriteAll(newFile, standIn + "new");
    // The old launcher runs on for a few seconds after the script has asked it to close.
    const auto running = platform::SpawnDetached(oldFile, {"--hold=4000"}, dir.Path());
    ASSERT_TRUE(running.ok) << platform::ErrorText(running.error);
    if (c.readOnly) ::SetFileAttributesW(oldFile.c_str(), FILE_ATTRIBUTE_READONLY);

    const ReplaceScriptInput input{running.pid, oldName, target, c.renameNew};
    WriteAll(dir / "update.bat", platform::BuildUpdateScript(input, dir.Path(), {}));
    const auto script = platform::StartUpdateScript(dir.Path(), input);
    ASSERT_TRUE(script.ok) << platform::ErrorText(script.error);
    ASSERT_TRUE(waitFor(
        [&] { return ReadAll(dir / "started.log").ends_with("\n") && !fs::exists(dir / "update.bat"); },
        std::chrono::seconds(180)))
        << ReadAll(dir / "started.log");
    EXPECT_EQ(ReadAll(dir / "started.log"), c.started + "\n");
    if (c.started == target) {
      EXPECT_EQ(ReadAll(dir / PathOfText(target)), standIn + "new");
      EXPECT_FALSE(fs::exists(dir / PathOfText(target + ".new")));
      EXPECT_EQ(fs::exists(oldFile), c.renameNew);
    } else {
      EXPECT_EQ(ReadAll(oldFile), standIn);
    }
    ::SetFileAttributesW(oldFile.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// One value under the user's shell folder settings, set for as long as the object lives and then
// put back as it was.
class TShellFolderValue {
 public:
  TShellFolderValue(const wchar_t* key, const wchar_t* name, const std::wstring& text) : FName(name) {
    const std::wstring path = std::wstring(LR"(Software\Microsoft\Windows\CurrentVersion\Explorer\)") + key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &FKey) !=
        ERROR_SUCCESS) {
      FKey = nullptr;
      return;
    }
    DWORD size = 0;
    if (::RegQueryValueExW(FKey, name, nullptr, &FType, nullptr, &size) == ERROR_SUCCESS) {
      FOriginal.resize(size);
      FHad = ::RegQueryValueExW(FKey, name, nullptr, &FType, FOriginal.data(), &size) == ERROR_SUCCESS;
    }
    FSet = ::RegSetValueExW(FKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~TShellFolderValue() {
    if (!FKey) return;
    if (FHad)
      ::RegSetValueExW(FKey, FName, 0, FType, FOriginal.data(), static_cast<DWORD>(FOriginal.size()));
    else
      ::RegDeleteValueW(FKey, FName);
    ::RegCloseKey(FKey);
  }
  TShellFolderValue(const TShellFolderValue&) = delete;
  TShellFolderValue& operator=(const TShellFolderValue&) = delete;
  bool Set() const { return FSet; }

 private:
  const wchar_t* FName;
  HKEY FKey = nullptr;
  DWORD FType = 0;
  std::vector<BYTE> FOriginal;
  bool FHad = false;
  bool FSet = false;
};

// The Desktop known folder pointed at a sandbox (under Wine it is the user's home): the setting it
// reads, and the copy the shell keeps of what it found. COM is initialised for reading links back.
class TDesktopRedirect {
 public:
  explicit TDesktopRedirect(const fs::path& folder)
      : FCom(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)),
        FUser(L"User Shell Folders", L"Desktop", folder.native()),
        FFound(L"Shell Folders", L"Desktop", folder.native()) {}
  ~TDesktopRedirect() {
    if (SUCCEEDED(FCom)) ::CoUninitialize();
  }
  TDesktopRedirect(const TDesktopRedirect&) = delete;
  TDesktopRedirect& operator=(const TDesktopRedirect&) = delete;
  bool Set() const { return FUser.Set(); }

 private:
  HRESULT FCom;
  TShellFolderValue FUser, FFound;
};

struct TLinkFields {
  std::wstring target, folder, description, icon;
  int iconIndex = -1;
};

struct TComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};

TLinkFields ReadLink(const fs::path& file) {
  TLinkFields fields;
  IShellLinkW* created = nullptr;
  ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                     reinterpret_cast<void**>(&created));
  const std::unique_ptr<IShellLinkW, TComRelease> link(created);
  IPersistFile* persist = nullptr;
  if (link) link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  const std::unique_ptr<IPersistFile, TComRelease> loader(persist);
  if (!loader || FAILED(loader->Load(platform::win32::LongPath(file).c_str(), STGM_READ))) return fields;
  wchar_t text[MAX_PATH] = {};
  if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) fields.target = text;
  if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) fields.folder = text;
  if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) fields.description = text;
  if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &fields.iconIndex))) fields.icon = text;
  return fields;
}

TEST(DesktopShortcut, ALinkToTheLauncherReplacesTheOldOneAndBadNamesWriteNothing) {
  TSandbox dir;
  const fs::path desktop = dir / "Desktop";
  fs::create_directories(desktop);
  const TDesktopRedirect redirect(desktop);
  ASSERT_TRUE(redirect.Set());
  ASSERT_EQ(platform::DesktopFolder(), desktop);

  const fs::path target = platform::ExecutablePath();
  const fs::path folder = target.parent_path();
  WriteAll(desktop / "Play It.lnk", "edited by the player");
  platform::CreateDesktopIcon(target, u"Play It", folder, u"Play KORVANTEL", "");
  const TLinkFields link = ReadLink(desktop / "Play It.lnk");
  EXPECT_EQ(fs::path(link.target), target);
  EXPECT_EQ(fs::path(link.folder), folder);
  EXPECT_EQ(link.description, L"Play KORVANTEL");
  EXPECT_EQ(fs::path(link.icon), target);
  EXPECT_EQ(link.iconIndex, 0);

  platform::CreateDesktopIcon(target, u"", folder, u"Play KORVANTEL", "");
  EXPECT_THROW(platform::CreateDesktopIcon(target, u"..\\Outside", folder, u"Play KORVANTEL", ""), TError);
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A folder deeper than `over` characters (MAX_PATH unless given), made as the system's calls make
// one, in steps of 40.
fs::path DeepFolder(const fs::path& base, std::size_t over = MAX_PATH) {
  fs::path deep = base;
  for (int i = 0; deep.native().size() <= over; ++i) {
    deep /= std::wstring(39, static_cast<wchar_t>(L'a' + i));
    if (!::CreateDirectoryW(platform::win32::LongPath(deep).c_str(), nullptr)) return {};
  }
  return deep;
}

bool Exists(const fs::path& path) {
  return ::GetFileAttributesW(platform::win32::LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The skin's icon goes beside the launcher, where the link finds it; a link whose own path is longer
// than MAX_PATH is still written, and a launcher too deep for a link gets a message saying so
// instead.
TEST(DesktopShortcut, TheSkinsIconBesideTheLauncherAndPathsLongerThanMaxPath) {
  TSandbox dir;
  // The shell finds a desktop folder of up to MAX_PATH characters; the link's name goes past.
  const fs::path desktop = DeepFolder(dir.Path(), MAX_PATH - 60);
  ASSERT_FALSE(desktop.empty());
  ASSERT_LT(desktop.native().size(), MAX_PATH - 12u);
  const std::u16string name(60, u'n');
  const TDesktopRedirect redirect(desktop);
  ASSERT_TRUE(redirect.Set());
  ASSERT_EQ(platform::DesktopFolder(), desktop);

  const fs::path folder = dir / "Game";
  fs::create_directories(folder);
  const fs::path target = folder / "launcher.exe";
  fs::copy_file(BinDir() / "args_probe.exe", target);
  const std::string png = ReadAll(SourceDir() / "resources" / "icon.png");
  platform::CreateDesktopIcon(target, name, folder, u"Play KORVANTEL", png);
  const TLinkFields link = ReadLink(desktop / (name + u".lnk"));
  EXPECT_EQ(fs::path(link.target), target);
  EXPECT_EQ(fs::path(link.icon), folder / "launcher.ico");
  EXPECT_EQ(link.iconIndex, 0);
  EXPECT_EQ(ReadAll(folder / "launcher.ico"), IconFile(png));
  const HANDLE icon =
      ::LoadImageW(nullptr, (folder / "launcher.ico").c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE);
  EXPECT_NE(icon, nullptr);
  if (icon) ::DestroyIcon(static_cast<HICON>(icon));

  const fs::path deepGame = DeepFolder(dir / "Game");
  ASSERT_FALSE(deepGame.empty());
  try {
    platform::CreateDesktopIcon(deepGame / "launcher.exe", u"Deep", deepGame, u"Play KORVANTEL", png);
    ADD_FAILURE() << "no error for a launcher deeper than a link holds";
  } catch (const platform::TShortcutPathError& e) {
    EXPECT_NE(std::string(e.what()).find("holds paths of up to 259 characters"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(Exists(desktop / "Deep.lnk"));
}

// The form Windows' file calls take past MAX_PATH: absolute, normalised, under the right prefix.
TEST(LongPath, ShortPathsStayAndLongOnesGetThePrefix) {
  const std::wstring tail = L"\\" + std::wstring(250, L'x');
  const struct {
    std::wstring path, expected;
  } cases[] = {
      {L"C:\\Games\\a.pak", L"C:\\Games\\a.pak"},
      {L"C:\\Games" + tail, L"\\\\?\\C:\\Games" + tail},
      {L"C:/Games/sub/../other" + tail, L"\\\\?\\C:\\Games\\other" + tail},
      {L"\\\\server\\share" + tail, L"\\\\?\\UNC\\server\\share" + tail},
      {L"\\\\?\\C:\\Games" + tail, L"\\\\?\\C:\\Games" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::win32::LongPath(c.path), c.expected);
}

// Files far below a folder deeper than MAX_PATH are written, replaced, read and found.
TEST(PartFile, WorksInFoldersDeeperThanMaxPath) {
  TSandbox dir;
  const fs::path deep = DeepFolder(dir.Path());
  ASSERT_FALSE(deep.empty());
  const fs::path target = deep / "data.pak";
  for (const std::string bytes : {"first", "second"}) {
    platform::TPartFile file;
    ASSERT_EQ(file.Create(target), 0);
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(file.Commit(), 0);
  }
  EXPECT_TRUE(platform::FileExists(target));
  platform::TReadFile in;
  ASSERT_EQ(in.Open(target), 0);
  char buffer[16] = {};
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "second");
  EXPECT_EQ(platform::CheckWritableFolder(deep), 0);
}

}  // namespace
}  // namespace gatehouse::test
