/*
 * Implements the controls that draw themselves on a shared canvas. Layout bounds and source
 * pictures are kept unscaled beside the versions for the current DPI, so each DPI change scales
 * from the originals and no loss builds up. Setters store the new value, rebuild what depends on
 * it and call Invalidate; Paint then draws from what is ready. SetDpi drives the same rebuilding
 * through DpiChanged.
 */
#include "win32gui/controls.h"

#include "win32gui/wic.h"

namespace gatehouse::win32gui {

// Members are initialised in the order the class declares them, and FBounds reads FDpi, so FDpi
// must be declared before it.
TControl::TControl(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag)
    : FHost(host),
      FName(std::move(name)),
      FDpi(host.Dpi()),
      FLayoutBounds(bounds),
      FBounds(Scaled(bounds, FDpi)),
      FShown(visible),
      FLayoutTag(tag) {}

void TControl::SetDpi(int dpi) {
  if (dpi == FDpi) return;
  // Invalidate runs on both sides of the change, once with the old bounds in place and once with
  // the new.
  Invalidate();
  FDpi = dpi;
  FBounds = Scaled(FLayoutBounds, dpi);
  // FDpi and FBounds must be new by now, because the rebuilding scales through Dpi() and ScaledAt.
  DpiChanged();
  Invalidate();
}

// The size is scaled together with the layout corner, just as FBounds is, so a picture of the
// layout's size comes out exactly as large as the control.
Rect TControl::ScaledAt(int width, int height) const {
  return Scaled(Rect{FLayoutBounds.left, FLayoutBounds.top, width, height}, FDpi);
}

void TControl::SetShown(bool shown) {
  if (shown == FShown) return;
  FShown = shown;
  Invalidate();
}

void TControl::SetBounds(const Rect& bounds) {
  if (bounds == FLayoutBounds) return;
  Invalidate();
  FLayoutBounds = bounds;
  FBounds = Scaled(bounds, FDpi);
  Invalidate();
  // Comes last, when both sets of bounds are new, and is not reached when the layout bounds stay
  // the same.
  BoundsChanged();
}

void TImage::SetPicture(const Bitmap& picture) {
  // A button's animation shows the same picture again at every tick: it is resampled only once.
  const bool same = picture == FPicture;
  // The comparison has to come before this assignment, which makes the two equal.
  FPicture = picture;
  // The picture's pixels count as layout units here, so the control grows with the DPI. An empty
  // picture leaves the size alone.
  if (FAutoSize && !picture.Empty())
    SetBounds({LayoutBounds().left, LayoutBounds().top, picture.width, picture.height});
  if (!same) Rescale();
  Invalidate();
}

void TImage::DpiChanged() {
  Rescale();
}

void TImage::Rescale() {
  const Rect shown = ScaledAt(FPicture.width, FPicture.height);
  // This FShown is the picture resampled for the current DPI, not TControl's visibility flag of
  // the same name.
  FShown = ScaledPicture(FPicture, shown.width, shown.height);
}

void TImage::Paint(TDib& canvas) const {
  Blend(canvas, FShown, Bounds().left, Bounds().top);
}

TLabel::TLabel(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag,
               std::u16string face, int pixelHeight, bool bold, COLORREF colour)
    : TControl(host, std::move(name), bounds, visible, tag),
      FTag(tag),
      FFace(std::move(face)),
      FPixelHeight(pixelHeight),
      FBold(bold),
      FColour(colour) {
  MakeFont();
}

void TLabel::MakeFont() {
  // A negative height asks for the character height, as the layout gives it.
  TFont font(::CreateFontW(-Scaled(FPixelHeight, Dpi()), 0, 0, 0, FBold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, Wide(FFace)));
  // Checked before FFont is replaced, so a failure leaves the former font in place.
  if (!font) ThrowLastError("CreateFontW");
  FFont = std::move(font);
}

void TLabel::SetCaption(const std::u16string& caption) {
  FCaption = caption;
  Invalidate();
}

void TLabel::SetFace(const std::u16string& face, bool rightToLeft) {
  FFace = face;
  FRightToLeft = rightToLeft;
  // The face is fixed when a font is created, so a new one is needed; the reading direction is
  // applied only in Paint.
  MakeFont();
  Invalidate();
}

void TLabel::Paint(TDib& canvas) const {
  const Rect& b = Bounds();
  RECT area{b.left, b.top, b.left + b.width, b.top + b.height};
  const TSelected font(canvas.Dc(), FFont.Get());
  ::SetBkMode(canvas.Dc(), TRANSPARENT);
  ::SetTextColor(canvas.Dc(), FColour);
  // Captions carry file names: an ampersand is a character, never a mnemonic.
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  // Without these flags DrawTextW aligns the text to the left edge.
  if (FRightToLeft) format |= DT_RIGHT | DT_RTLREADING;
  ::DrawTextW(canvas.Dc(), Wide(FCaption), static_cast<int>(FCaption.size()), &area, format);
}

void TPanel::Paint(TDib& canvas) const {
  const Rect& b = Bounds();
  RECT area{b.left, b.top, b.left + b.width, b.top + b.height};
  ::FillRect(canvas.Dc(), &area, ::GetSysColorBrush(COLOR_BTNFACE));
  // Stock objects and system colour brushes belong to Windows, so nothing here deletes them.
  const TSelected font(canvas.Dc(), ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(canvas.Dc(), TRANSPARENT);
  ::SetTextColor(canvas.Dc(), ::GetSysColor(COLOR_BTNTEXT));
  ::DrawTextW(canvas.Dc(), Wide(FCaption), static_cast<int>(FCaption.size()), &area,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
}

void TALProgressBar::SetBackground(const Bitmap& picture) {
  // ComposeBar copies the background and the bar without blending, so their alpha is dropped once,
  // here and in SetBar.
  FLook.background = Opaque(picture);
  // The background decides the control's size, whatever the layout gave; the bar, peak and
  // decoration leave it alone.
  SetBounds({LayoutBounds().left, LayoutBounds().top, picture.width, picture.height});
  Rescale();
  Invalidate(true);
}

void TALProgressBar::SetBar(const Bitmap& picture) {
  FLook.bar = Opaque(picture);
  Rescale();
  Invalidate(true);
}

void TALProgressBar::SetPeak(const Bitmap& picture) {
  FLook.peak = picture;
  Rescale();
  Invalidate(true);
}

void TALProgressBar::SetDecoration(const Bitmap& picture) {
  FLook.decoration = picture;
  Rescale();
  Invalidate(true);
}

void TALProgressBar::DpiChanged() {
  Rescale();
}

void TALProgressBar::Rescale() {
  // The bar is revealed over the background pixel for pixel: both are placed at the control's
  // corner, so a bar of the background's size keeps the control's size.
  const auto placed = [this](const Bitmap& picture) {
    const Rect r = ScaledAt(picture.width, picture.height);
    return ScaledPicture(picture, r.width, r.height);
  };
  // The peak and the decoration do not sit at the control's corner, so their sizes are scaled on
  // their own.
  const auto sized = [this](const Bitmap& picture) {
    return ScaledPicture(picture, Scaled(picture.width, Dpi()), Scaled(picture.height, Dpi()));
  };
  FScaledLook.background = placed(FLook.background);
  FScaledLook.bar = placed(FLook.bar);
  FScaledLook.peak = sized(FLook.peak);
  FScaledLook.decoration = sized(FLook.decoration);
}

void TALProgressBar::SetMin(std::int64_t min) {
  // Stored unchecked, so min, max and position can be set in any order; ComposeBar draws no fill
  // unless min is below both of the others.
  FValue.min = min;
  Invalidate(true);
}

void TALProgressBar::SetMax(std::int64_t max) {
  FValue.max = max;
  Invalidate(true);
}

void TALProgressBar::SetPosition(std::int64_t position) {
  FValue.position = position;
  Invalidate(true);
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  FValue.direction = direction;
  Invalidate(true);
}

void TALProgressBar::Paint(TDib& canvas) const {
  const Rect& b = Bounds();
  // The fill is worked out on the scaled size, in device pixels: position 50 of 0 to 200 on a
  // control 300 pixels wide fills 75.
  canvas.Put(ComposeBar(FScaledLook, FValue, b.width, b.height), b.left, b.top);
}

}  // namespace gatehouse::win32gui
