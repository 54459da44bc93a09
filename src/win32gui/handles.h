#pragma once
// Owners for the Win32 and COM handles of the window front end, and the one way a failing call
// becomes an error: the step's name with GetLastError's text.

#include <objbase.h>
#include <windows.h>

#include <string>
#include <utility>

#include "core/error.h"

namespace gatehouse::win32gui {

// Throws TError "step: <the system's text for GetLastError()>".
[[noreturn]] void ThrowLastError(const std::string& step);
// Throws TError "step: <the system's text for the HRESULT>".
[[noreturn]] void ThrowResult(const std::string& step, HRESULT result);
inline void Check(HRESULT result, const char* step) {
  if (FAILED(result)) ThrowResult(step, result);
}

// A handle with a release function: moved, never copied; null means none.
template <typename H, auto Free>
class TOwned {
 public:
  TOwned() = default;
  explicit TOwned(H handle) : FHandle(handle) {}
  ~TOwned() { Reset(); }
  TOwned(TOwned&& other) noexcept : FHandle(std::exchange(other.FHandle, H{})) {}
  TOwned& operator=(TOwned&& other) noexcept {
    if (this != &other) {
      Reset();
      FHandle = std::exchange(other.FHandle, H{});
    }
    return *this;
  }
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;

  H Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != H{}; }
  // Gives the handle away (to a function that takes ownership, as SetWindowRgn does).
  H Release() { return std::exchange(FHandle, H{}); }
  void Reset(H handle = H{}) {
    if (FHandle != H{}) Free(FHandle);
    FHandle = handle;
  }

 private:
  H FHandle{};
};

// The release functions, one address each for every file that names the owners below.
inline void DeleteGdiObject(HGDIOBJ object) {
  ::DeleteObject(object);
}
inline void DeleteMemoryDc(HDC dc) {
  ::DeleteDC(dc);
}
inline void DestroyWindowHandle(HWND window) {
  ::DestroyWindow(window);
}
inline void RemoveFont(HANDLE font) {
  ::RemoveFontMemResourceEx(font);
}
inline void DestroyIconHandle(HICON icon) {
  ::DestroyIcon(icon);
}

using TGdiBitmap = TOwned<HBITMAP, &DeleteGdiObject>;
using TRegion = TOwned<HRGN, &DeleteGdiObject>;
using TFont = TOwned<HFONT, &DeleteGdiObject>;
using TMemoryDc = TOwned<HDC, &DeleteMemoryDc>;
using TWindowHandle = TOwned<HWND, &DestroyWindowHandle>;
using TFontMemResource = TOwned<HANDLE, &RemoveFont>;
using TIcon = TOwned<HICON, &DestroyIconHandle>;

// A window's (or, for null, the screen's) device context, released when it goes.
class TWindowDc {
 public:
  explicit TWindowDc(HWND window) : FWindow(window), FDc(::GetDC(window)) {
    if (!FDc) ThrowLastError("GetDC");
  }
  ~TWindowDc() { ::ReleaseDC(FWindow, FDc); }
  TWindowDc(const TWindowDc&) = delete;
  TWindowDc& operator=(const TWindowDc&) = delete;
  HDC Get() const { return FDc; }

 private:
  HWND FWindow;
  HDC FDc;
};

// An object selected into a device context for a scope; the previous one returns after it.
class TSelected {
 public:
  TSelected(HDC dc, HGDIOBJ object) : FDc(dc), FPrevious(::SelectObject(dc, object)) {}
  ~TSelected() {
    if (FPrevious && FPrevious != HGDI_ERROR) ::SelectObject(FDc, FPrevious);
  }
  TSelected(const TSelected&) = delete;
  TSelected& operator=(const TSelected&) = delete;

 private:
  HDC FDc;
  HGDIOBJ FPrevious;
};

// An owning COM interface pointer.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  ~TComPtr() { Reset(); }
  TComPtr(TComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  TComPtr& operator=(TComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      FPtr = std::exchange(other.FPtr, nullptr);
    }
    return *this;
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // For functions that hand out a new reference: releases what is held first.
  T** Put() {
    Reset();
    return &FPtr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (FPtr) std::exchange(FPtr, nullptr)->Release();
  }

 private:
  T* FPtr = nullptr;
};

// COM for the calling thread, single-threaded apartment, for the scope's life.
class TComScope {
 public:
  TComScope();
  ~TComScope();
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

 private:
  bool FInitialised = false;
};

// UTF-16 at the API boundary: Windows' wchar_t and our char16_t hold the same units.
inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace gatehouse::win32gui
