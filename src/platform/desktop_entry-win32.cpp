#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "core/error.h"
#include "core/icon_file.h"
#include "core/manifest_format.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "platform/desktop_entry.h"
#include "platform/error.h"
#include "platform/payload_files.h"
#include "platform/win32.h"

namespace gatehouse::platform {

namespace fs = std::filesystem;

namespace {

struct TComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
// Owns one reference to a COM interface.
template <class T>
using TComPtr = std::unique_ptr<T, TComRelease>;

struct TCoTaskMemFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

// COM on the calling thread for as long as the object lives. A thread that has COM already in the
// other threading model can still create the link, and keeps its COM as it was.
class TComScope {
 public:
  TComScope() : FResult(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~TComScope() {
    if (SUCCEEDED(FResult)) ::CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

  bool Usable() const { return SUCCEEDED(FResult) || FResult == RPC_E_CHANGED_MODE; }
  HRESULT Result() const { return FResult; }

 private:
  HRESULT FResult;
};

std::string HresultText(HRESULT result) {
  return ErrorText(static_cast<int>(result));
}

// The skin's icon as "<launcher>.ico" beside the launcher, where the shortcut finds it: an icon
// built into the program could not be replaced by the tools that reskin a launcher on any system.
// Written only when it differs from what is there. Empty when there is no icon or it cannot be
// written; the shortcut then shows the program's own.
fs::path SkinIconFile(const fs::path& target, std::string_view png) {
  if (png.empty()) return {};
  std::string icon;
  try {
    icon = IconFile(png);
  } catch (const TError&) {
    return {};
  }
  fs::path file = target;
  file.replace_extension(L".ico");
  std::ifstream in(file, std::ios::binary);
  if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == icon)
    return file;
  in.close();
  TPartFile out;
  if (out.Create(file) != 0 || out.Write(icon.data(), icon.size()) != 0 || out.Commit() != 0) return {};
  return file;
}

// A shell link keeps its target, working folder and icon in MAX_PATH characters.
void CheckLinkPath(const fs::path& path) {
  if (path.native().size() >= MAX_PATH)
    throw TShortcutPathError("No desktop shortcut: a Windows shortcut holds paths of up to " +
                             std::to_string(MAX_PATH - 1) +
                             " characters, and the launcher's is longer: " + win32::Utf8(path));
}

}  // namespace

fs::path DesktopFolder() {
  wchar_t* found = nullptr;
  // Not created when it is missing.
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &found);
  const std::unique_ptr<wchar_t, TCoTaskMemFree> owned(found);
  if (FAILED(result) || found == nullptr) return {};
  const fs::path desktop(found);
  std::error_code ec;
  return fs::is_directory(desktop, ec) ? desktop : fs::path();
}

void CreateDesktopIcon(const fs::path& target, std::u16string_view name, const fs::path& folder,
                       std::u16string_view description, std::string_view icon) {
  if (name.empty()) return;
  // A name is one file name: a separator would put the link somewhere else, and a zero would cut
  // the name short.
  if (!IsSafeShortcutName(name)) throw TError("Bad shortcut name: " + QuoteForMessage(Utf16ToUtf8(name)));
  const TComScope com;
  if (!com.Usable()) throw TError("Cannot create the desktop shortcut: " + HresultText(com.Result()));
  const fs::path desktop = DesktopFolder();
  if (desktop.empty()) return;
  const fs::path file = desktop / (std::u16string(name) + u".lnk");
  CheckLinkPath(target);
  CheckLinkPath(folder);

  IShellLinkW* created = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&created));
  const TComPtr<IShellLinkW> link(created);
  if (FAILED(result)) throw TError("Cannot create the desktop shortcut: " + HresultText(result));

  const std::wstring descriptionText(description.begin(), description.end());
  if (FAILED(result = link->SetDescription(descriptionText.c_str())) ||
      FAILED(result = link->SetPath(target.c_str())) ||
      FAILED(result = link->SetWorkingDirectory(folder.c_str())))
    throw TError("Cannot write " + win32::Utf8(file) + ": " + HresultText(result));
  // The skin's icon, else the launcher's own, the first in its executable.
  const fs::path iconFile = SkinIconFile(target, icon);
  const fs::path& iconSource = iconFile.empty() || iconFile.native().size() >= MAX_PATH ? target : iconFile;
  if (FAILED(link->SetIconLocation(iconSource.c_str(), 0))) throw TError("Assertion failure");

  IPersistFile* persist = nullptr;
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  const TComPtr<IPersistFile> saver(persist);
  if (FAILED(result) || FAILED(result = saver->Save(win32::LongPath(file).c_str(), FALSE)))
    throw TError("Cannot write " + win32::Utf8(file) + ": " + HresultText(result));
}

}  // namespace gatehouse::platform
