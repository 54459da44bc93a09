#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>
#include <system_error>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "platform/desktop_entry.h"
#include "platform/error.h"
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
                       std::u16string_view description, std::string_view) {
  if (name.empty()) return;
  // A name is one file name: a separator would put the link somewhere else, and a zero would cut
  // the name short.
  if (!IsSafeShortcutName(name)) throw TError("Bad shortcut name: " + QuoteForMessage(Utf16ToUtf8(name)));
  const TComScope com;
  if (!com.Usable()) throw TError("Cannot create the desktop shortcut: " + HresultText(com.Result()));
  const fs::path desktop = DesktopFolder();
  if (desktop.empty()) return;
  const fs::path file = desktop / (std::u16string(name) + u".lnk");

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
  // The launcher's own icon, the first in its executable.
  if (FAILED(link->SetIconLocation(target.c_str(), 0))) throw TError("Assertion failure");

  IPersistFile* persist = nullptr;
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  const TComPtr<IPersistFile> saver(persist);
  if (FAILED(result) || FAILED(result = saver->Save(file.c_str(), FALSE)))
    throw TError("Cannot write " + win32::Utf8(file) + ": " + HresultText(result));
}

}  // namespace gatehouse::platform
