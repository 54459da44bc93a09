// What Windows shows of each shipped program, read back from the built files as Explorer and the
// loader read them: the version information, the application manifest and the icon.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// Lets a unique_ptr own the module handle, so a failed ASSERT that leaves the test early still
// unloads it; unique_ptr skips the call for a null handle.
struct TModuleFree {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

// Looks in a single string table, the one named in the query, so a program that keeps its strings
// under another language and code page gives an empty text, as a missing key does. The pointer
// found leads into info, and the return copies the text out of it.
std::wstring VersionText(const std::vector<char>& info, const wchar_t* key) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
  if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

// An ASSERT ends the whole test, leaving the programs after the failing one unchecked, while an
// EXPECT lets the loop go on.
TEST(ProgramResources, EveryShippedProgramCarriesVersionManifestAndIcon) {
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(GATEHOUSE_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  const std::wstring version = platform::win32::Wide(GATEHOUSE_VERSION);
  for (const char* name : {"launcher", "configsmith", "packsmith", "publish"}) {
    SCOPED_TRACE(name);
    const fs::path exe = BinDir() / (std::string(name) + ".exe");

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    // Will point into info, which therefore has to stay alive and unresized while fixed is read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first: version 1.2.3 gives 0x00010002 here and 0x00030000 below,
    // where the fourth part must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(minor, major)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, patch)));
    EXPECT_EQ(VersionText(info, L"ProductVersion"), version);
    EXPECT_EQ(VersionText(info, L"OriginalFilename"), platform::win32::Wide(name) + L".exe");
    EXPECT_FALSE(VersionText(info, L"FileDescription").empty());

    // Mapped as data, so none of the program's code runs and its resources can still be looked up
    // through the handle.
    const std::unique_ptr<HINSTANCE__, TModuleFree> module(
        ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_NE(module, nullptr) << ::GetLastError();
    // The loader takes a program's own manifest from resource 1 of this type, so one under another
    // number would not count.
    const HRSRC found = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    // Resource bytes carry no terminating null, so the length has to come from SizeofResource.
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(module.get(), found))),
                               ::SizeofResource(module.get(), found));
    // The launcher's window scales itself with its monitor's DPI; the tools have no window.
    for (const char* declared :
         {">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
          ">UTF-8</activeCodePage>", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
          "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "level=\"asInvoker\""})
      EXPECT_NE(manifest.find(declared), std::string::npos) << declared;

    // The first icon group is what Explorer shows; it loads at the sizes Explorer asks for.
    for (const int side : {16, 32, 48, 256}) {
      // Loaded without LR_SHARED, so each icon belongs to the test and is destroyed below.
      const HANDLE icon = ::LoadImageW(module.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0);
      EXPECT_NE(icon, nullptr) << side;
      if (icon) ::DestroyIcon(static_cast<HICON>(icon));
    }
  }
}

}  // namespace
}  // namespace gatehouse::test
