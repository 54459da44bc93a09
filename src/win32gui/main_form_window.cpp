// The pair's messages: painting the foreground, hit tests and moves that drag both windows, the
// mouse for the image buttons, their timers, and closing.

#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "win32gui/main_form.h"

namespace gatehouse::win32gui {

namespace {

// The foreground's changes, gathered: one render for all that arrive before it.
constexpr UINT WM_RENDER = WM_APP + 1;

}  // namespace

LRESULT TMainForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_PAINT:
      Paint();
      return 0;
    case WM_RENDER:
      if (FRenderPending) Guarded([this] { Render(FDirty); });
      return 0;
    case WM_NCHITTEST:
      return HitTest(wParam, lParam);
    case WM_MOVE:
      Moved();
      return 0;
    case WM_DPICHANGED:
      Guarded([&] { DpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam)); });
      return 0;
    case WM_MOUSEMOVE:
      MouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_MOUSELEAVE:
      FTrackingLeave = false;
      MouseLeft();
      return 0;
    case WM_LBUTTONDOWN:
      ButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      ButtonUp(message == WM_LBUTTONUP, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the mouse (a message box, say): the press ends without a click.
      if (TImgBtn* pressed = std::exchange(FPressedButton, nullptr)) pressed->MouseUp(true, false);
      return 0;
    case WM_TIMER:
      if (wParam == FrameTimerId) {
        Frame();
        return 0;
      }
      for (TImgBtn* button : FButtons)
        if (reinterpret_cast<UINT_PTR>(button) == wParam) Guarded([button] { button->OnTimer(); });
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      if (FIsBackground) ::PostQuitMessage(0);
      return 0;
    default:
      if (message == FTaskbarButtonCreated && FTaskbarButtonCreated != 0) {
        FTaskbarButton = true;
        if (FPartner) Guarded([this] { FPartner->MakeTaskbarObject(); });
        return 0;
      }
      return TWindow::HandleMessage(message, wParam, lParam);
  }
}

namespace {

Rect Intersection(const Rect& a, const Rect& b) {
  const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
  const int right = std::min(a.left + a.width, b.left + b.width);
  const int bottom = std::min(a.top + a.height, b.top + b.height);
  return right > left && bottom > top ? Rect{left, top, right - left, bottom - top} : Rect{};
}

bool IsEmpty(const Rect& r) {
  return r.width <= 0 || r.height <= 0;
}

Rect Union(const Rect& a, const Rect& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
  return {left, top, std::max(a.left + a.width, b.left + b.width) - left,
          std::max(a.top + a.height, b.top + b.height) - top};
}

}  // namespace

TDib& TMainForm::Compose(const Rect& area) {
  if (!FCanvas || FCanvas->Width() != FWidth || FCanvas->Height() != FHeight)
    FCanvas = std::make_unique<TDib>(FWidth, FHeight);
  // The window's colour is white, which is see-through.
  ::GdiFlush();
  for (int y = area.top; y < area.top + area.height; ++y)
    std::memset(FCanvas->Pixels() + std::ptrdiff_t{y} * FWidth + area.left, 0xff,
                static_cast<std::size_t>(area.width) * 4);
  for (const auto& control : FControls)
    if (control->Shown() && !IsEmpty(Intersection(control->Bounds(), area))) control->Paint(*FCanvas);
  ::GdiFlush();
  return *FCanvas;
}

void TMainForm::Paint() {
  // A window filled by Render gets no painting of its own to do.
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(Handle(), &ps);
  if (!dc) return;
  if (!FLayeredContent && !FControls.empty())
    Guarded([&] {
      const TDib& canvas = Compose({0, 0, FWidth, FHeight});
      ::BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, canvas.Dc(), ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    });
  ::EndPaint(Handle(), &ps);
}

void TMainForm::Render(const Rect& dirty) {
  const Rect whole{0, 0, FWidth, FHeight};
  // A new frame (first render, new size) is rendered whole.
  const bool fresh = !FFrame || FFrame->Width() != FWidth || FFrame->Height() != FHeight;
  if (fresh) FFrame = std::make_unique<TDib>(FWidth, FHeight);
  const Rect area = fresh ? whole : Intersection(Union(dirty, FDirty), whole);
  FRenderPending = false;
  FDirty = {};
  if (IsEmpty(area)) return;
  const TDib& canvas = Compose(area);
  // Where no control lies, the backdrop keeps its own alpha: a soft edge inside the shape stays
  // translucent instead of being drawn over the window's white.
  Mask covered(FWidth, FHeight);
  for (const auto& control : FControls)
    if (control->Shown() && control.get() != this->background)
      if (const Rect r = Intersection(control->Bounds(), area); !IsEmpty(r)) covered.Fill(r);
  // Opaque pixels need no premultiplying; GDI's text left its alpha bytes at 0, so every pixel is
  // set here: pure white and what lies outside the shape become clear, the rest opaque.
  ::GdiFlush();
  for (int y = area.top; y < area.top + area.height; ++y) {
    const std::uint32_t* from = canvas.Pixels() + std::ptrdiff_t{y} * FWidth;
    std::uint32_t* to = FFrame->Pixels() + std::ptrdiff_t{y} * FWidth;
    for (int x = area.left; x < area.left + area.width; ++x) {
      if (!FShape.Contains(x, y)) {
        to[x] = 0;
      } else if (!covered.Contains(x, y) && x < FClearBackdrop.width && y < FClearBackdrop.height &&
                 AlphaOf(FClearBackdrop.At(x, y)) != 255) {
        to[x] = FClearBackdrop.At(x, y);
      } else {
        to[x] = (from[x] & 0x00ffffffu) == 0x00ffffffu ? 0 : from[x] | 0xff000000u;
      }
    }
  }
  const TWindowDc screen(nullptr);
  SIZE size{FWidth, FHeight};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const RECT changed{area.left, area.top, area.left + area.width, area.top + area.height};
  UPDATELAYEREDWINDOWINFO info{};
  info.cbSize = sizeof(info);
  info.hdcDst = screen.Get();
  info.psize = &size;
  info.hdcSrc = FFrame->Dc();
  info.pptSrc = &origin;
  info.pblend = &blend;
  info.dwFlags = ULW_ALPHA;
  // Only the changed part travels to the window system.
  info.prcDirty = &changed;
  if (!::UpdateLayeredWindowIndirect(Handle(), &info)) ThrowLastError("UpdateLayeredWindowIndirect");
}

void TMainForm::Frame() {
  // A stop signal (Ctrl+C in the console the launcher was started from) ends the loop the orderly
  // way; the windows then stop the run, which sees the same signal.
  if (FForm.Frame()) ::PostQuitMessage(0);
}

LRESULT TMainForm::HitTest(WPARAM wParam, LPARAM lParam) {
  // A disabled window (a message box is up) neither drags nor takes the mouse.
  if (!::IsWindowEnabled(Handle())) return HTNOWHERE;
  if (FIsBackground) {
    if (FPartner) FPartner->FDragByForeground = false;
    return HTCAPTION;
  }
  RECT window{};
  ::GetWindowRect(Handle(), &window);
  FDragByForeground =
      FHitMask.Contains(GET_X_LPARAM(lParam) - window.left, GET_Y_LPARAM(lParam) - window.top);
  if (FDragByForeground) return HTCAPTION;
  return TWindow::HandleMessage(WM_NCHITTEST, wParam, lParam);
}

void TMainForm::DpiChanged(int dpi, const RECT& suggested) {
  if (dpi <= 0) return;
  FDpi = dpi;
  FWidth = Scaled(FLayoutWidth, dpi);
  FHeight = Scaled(FLayoutHeight, dpi);
  for (const auto& control : FControls) control->SetDpi(dpi);
  if (FBackdrop) MakeBackdrop();
  if (FLayeredContent) MakeShape();
  // The pair is one window: the foreground lies over the background once both are at the new DPI.
  // The background, moved, takes the foreground along (Moved).
  POINT place{suggested.left, suggested.top};
  if (RECT partner{}; !FIsBackground && FPartner && FPartner->FDpi == dpi &&
                      ::IsWindowVisible(FPartner->Handle()) && ::GetWindowRect(FPartner->Handle(), &partner))
    place = {partner.left, partner.top};
  ::SetWindowPos(Handle(), nullptr, place.x, place.y, FWidth, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  if (FIsBackground && FBackdrop) UpdateLayered();
  if (FLayeredContent) Render();
}

void TMainForm::Moved() {
  if (!::IsWindowEnabled(Handle())) return;
  // The foreground pulls the background only while it is the one being dragged; moved by the
  // background, it does not push back.
  if (!FIsBackground && !FDragByForeground) return;
  RECT window{};
  if (!FPartner || !::GetWindowRect(Handle(), &window)) return;
  ::SetWindowPos(FPartner->Handle(), HWND_TOP, window.left, window.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

TImgBtn* TMainForm::ButtonAt(int x, int y) const {
  // The last in stacking order lies on top.
  for (auto it = FButtons.rbegin(); it != FButtons.rend(); ++it)
    if ((*it)->Shown() && (*it)->Contains(x, y)) return *it;
  return nullptr;
}

void TMainForm::MouseMove(int x, int y) {
  if (!FTrackingLeave) {
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
    FTrackingLeave = ::TrackMouseEvent(&track) != 0;
  }
  TImgBtn* hover = ButtonAt(x, y);
  if (hover == FHover) return;
  Guarded([&] {
    if (TImgBtn* old = std::exchange(FHover, hover)) old->MouseLeave();
    if (hover) hover->MouseEnter();
  });
}

void TMainForm::MouseLeft() {
  Guarded([&] {
    if (TImgBtn* old = std::exchange(FHover, nullptr)) old->MouseLeave();
  });
}

void TMainForm::ButtonDown(int x, int y) {
  TImgBtn* button = ButtonAt(x, y);
  // A disabled button takes no presses.
  if (!button || !button->Enabled()) return;
  // The button holds the mouse from the press on, so the release comes here wherever it happens.
  ::SetCapture(Handle());
  FPressedButton = button;
  Guarded([&] { button->MouseDown(true); });
}

void TMainForm::ButtonUp(bool left, int x, int y) {
  TImgBtn* button = FPressedButton;
  if (!button) return;
  if (left) {
    FPressedButton = nullptr;
    ::ReleaseCapture();
  }
  Guarded([&] { button->MouseUp(left, button->Contains(x, y)); });
}

void TMainForm::Close() {
  // A run may wait on a server that never answers, or have minutes of payloads ahead: leaving
  // never waits for it. Like Close, the process ends at once; a payload being written stays in its
  // temporary file.
  if (RunActive()) {
    FServices.exit(0);
    return;
  }
  // Closing MainForm ends the launcher in the orderly way; the foreground closed on its own would
  // leave the backdrop bare, so it closes the pair.
  if (FIsBackground)
    ::DestroyWindow(Handle());
  else if (FPartner)
    ::PostMessageW(FPartner->Handle(), WM_CLOSE, 0, 0);
}

void TMainForm::InvalidateArea(const Rect& area, bool now) {
  // Never without a window: a null window would mean the whole screen.
  if (!Handle()) return;
  if (FLayeredContent) {
    // Only what changed is composed and sent again; a setter that repaints at once renders now.
    FDirty = Union(FDirty, area);
    // A port's setter must not throw into the run: a failed update is shown here.
    if (now) {
      Guarded([this] { Render(FDirty); });
    } else if (!FRenderPending) {
      FRenderPending = true;
      ::PostMessageW(Handle(), WM_RENDER, 0, 0);
    }
    return;
  }
  const RECT r{area.left, area.top, area.left + area.width, area.top + area.height};
  ::InvalidateRect(Handle(), &r, FALSE);
  if (now) ::UpdateWindow(Handle());
}

void TMainForm::SetControlTimer(UINT_PTR id, UINT interval) {
  if (!Handle()) return;
  if (interval == 0)
    ::KillTimer(Handle(), id);
  else
    ::SetTimer(Handle(), id, interval, nullptr);
}

}  // namespace gatehouse::win32gui
