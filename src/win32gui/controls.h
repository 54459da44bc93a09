#pragma once
// The foreground's windowless controls: each lies on the form's surface, paints itself into the
// form's canvas when the form repaints, and asks the form to repaint its area when it changes.
// The labels and the bar are the engine's ports. UI thread only.

#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/base/ports.h"
#include "skin/bar.h"
#include "skin/bitmap.h"
#include "win32gui/dib.h"
#include "win32gui/dpi.h"
#include "win32gui/handles.h"

namespace gatehouse::win32gui {

// What a control needs of the window it lies on.
class TControlHost {
 public:
  // Marks the area for repainting; with now, repaints it before returning.
  virtual void InvalidateArea(const Rect& area, bool now) = 0;
  // A timer of the window whose ticks reach the control that owns id; interval 0 stops it.
  virtual void SetControlTimer(UINT_PTR id, UINT interval) = 0;
  virtual TDialogs& Dialogs() = 0;
  // The DPI the window is drawn at, which new controls take.
  virtual int Dpi() const = 0;

 protected:
  ~TControlHost() = default;
};

// Bounds and pictures are given in logical pixels; the control lies and draws in the window's
// pixels at its DPI.
class TControl {
 public:
  TControl(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag);
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return FName; }
  // In the window's pixels.
  const Rect& Bounds() const { return FBounds; }
  // In logical pixels, as the layout gave them.
  const Rect& LayoutBounds() const { return FLayoutBounds; }
  int Dpi() const { return FDpi; }
  // Scales the control to a new DPI (the window moved to another monitor).
  void SetDpi(int dpi);
  bool Shown() const { return FShown; }
  void SetShown(bool shown);
  // The Tag the layout gave the control (a label's own Tag may change later).
  int LayoutTag() const { return FLayoutTag; }
  bool Contains(int x, int y) const {
    return x >= FBounds.left && y >= FBounds.top && x < FBounds.left + FBounds.width &&
           y < FBounds.top + FBounds.height;
  }

  // Draws the control at its bounds onto the form's canvas.
  virtual void Paint(TDib& canvas) const = 0;

 protected:
  void SetBounds(const Rect& bounds);
  // After the bounds have changed.
  virtual void BoundsChanged() {}
  // After the DPI has changed: what the control keeps at the window's pixels is made anew.
  virtual void DpiChanged() {}
  void Invalidate(bool now = false) { FHost.InvalidateArea(FBounds, now); }
  // The size of the picture placed at the control's top-left corner, in the window's pixels.
  Rect ScaledAt(int width, int height) const;

  TControlHost& FHost;

 private:
  std::string FName;
  int FDpi;
  Rect FLayoutBounds;
  Rect FBounds;
  bool FShown;
  int FLayoutTag;
};

// A picture; with AutoSize the control takes the picture's size whenever the picture changes.
class TImage : public TControl {
 public:
  using TControl::TControl;
  void SetPicture(const Bitmap& picture);
  // As shown: resampled to the window's pixels.
  const Bitmap& Picture() const { return FShown; }
  void SetAutoSize(bool autoSize) { FAutoSize = autoSize; }
  void Paint(TDib& canvas) const override;

 private:
  void DpiChanged() override;
  void Rescale();

  Bitmap FPicture;  // as given
  Bitmap FShown;
  bool FAutoSize = false;
};

// Text in the private font, on a transparent background, one line, vertically centred.
class TLabel : public TControl, public TLabelPort {
 public:
  TLabel(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag, std::u16string face,
         int pixelHeight, bool bold, COLORREF colour);

  void SetCaption(const std::u16string& caption) override;
  std::u16string Caption() const override { return FCaption; }
  void SetVisible(bool visible) override { SetShown(visible); }
  bool Visible() const override { return Shown(); }
  void SetTag(int tag) override { FTag = tag; }
  int Tag() const override { return FTag; }

  // A new face name for the same size and weight; rightToLeft lays the text out from the right.
  void SetFace(const std::u16string& face, bool rightToLeft);
  const std::u16string& Face() const { return FFace; }
  // The font, its height scaled to the window's pixels.
  HFONT Font() const { return FFont.Get(); }
  void Paint(TDib& canvas) const override;

 private:
  void MakeFont();
  void DpiChanged() override { MakeFont(); }

  std::u16string FCaption;
  int FTag;
  std::u16string FFace;
  int FPixelHeight;
  bool FBold;
  bool FRightToLeft = false;
  COLORREF FColour;
  TFont FFont;
};

// The news panel's place: hidden in the layout; shown, it is a plain face-coloured box.
class TPanel : public TControl {
 public:
  TPanel(TControlHost& host, std::string name, const Rect& bounds, bool visible, std::u16string caption)
      : TControl(host, std::move(name), bounds, visible, 0), FCaption(std::move(caption)) {}
  void Paint(TDib& canvas) const override;

 private:
  std::u16string FCaption;
};

// TALProgressBar: the skin's bar picture (skin/bar.h). Every setter repaints at once.
class TALProgressBar : public TControl, public TProgressBarPort {
 public:
  using TControl::TControl;

  // Background and bar are drawn opaque; the background gives the control its size.
  void SetBackground(const Bitmap& picture);
  void SetBar(const Bitmap& picture);
  void SetPeak(const Bitmap& picture);
  void SetDecoration(const Bitmap& picture);
  void SetMin(std::int64_t min);
  void SetMax(std::int64_t max) override;
  void SetPosition(std::int64_t position) override;
  void SetProgressDirection(TProgressDirection direction);
  std::int64_t Min() const { return FValue.min; }
  std::int64_t Max() const override { return FValue.max; }
  std::int64_t Position() const override { return FValue.position; }

  void Paint(TDib& canvas) const override;

 private:
  void DpiChanged() override;
  // The pictures in the window's pixels: background and bar at the control's size.
  void Rescale();

  BarLook FLook;  // as given
  BarLook FScaledLook;
  BarValue FValue;
};

}  // namespace gatehouse::win32gui
