#include "win32gui/controls.h"

namespace gatehouse::win32gui {

void TControl::SetShown(bool shown) {
  if (shown == FShown) return;
  FShown = shown;
  Invalidate();
}

void TControl::SetBounds(const Rect& bounds) {
  if (bounds == FBounds) return;
  Invalidate();
  FBounds = bounds;
  Invalidate();
  BoundsChanged();
}

void TImage::SetPicture(const Bitmap& picture) {
  FPicture = picture;
  if (FAutoSize && !picture.Empty()) SetBounds({Bounds().left, Bounds().top, picture.width, picture.height});
  Invalidate();
}

void TImage::Paint(TDib& canvas) const {
  Blend(canvas, FPicture, Bounds().left, Bounds().top);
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
  TFont font(::CreateFontW(-FPixelHeight, 0, 0, 0, FBold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, Wide(FFace)));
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
  if (FRightToLeft) format |= DT_RIGHT | DT_RTLREADING;
  ::DrawTextW(canvas.Dc(), Wide(FCaption), static_cast<int>(FCaption.size()), &area, format);
}

void TPanel::Paint(TDib& canvas) const {
  const Rect& b = Bounds();
  RECT area{b.left, b.top, b.left + b.width, b.top + b.height};
  ::FillRect(canvas.Dc(), &area, ::GetSysColorBrush(COLOR_BTNFACE));
  const TSelected font(canvas.Dc(), ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(canvas.Dc(), TRANSPARENT);
  ::SetTextColor(canvas.Dc(), ::GetSysColor(COLOR_BTNTEXT));
  ::DrawTextW(canvas.Dc(), Wide(FCaption), static_cast<int>(FCaption.size()), &area,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
}

void TALProgressBar::SetBackground(const Bitmap& picture) {
  FLook.background = Opaque(picture);
  SetBounds({Bounds().left, Bounds().top, picture.width, picture.height});
  Invalidate(true);
}

void TALProgressBar::SetBar(const Bitmap& picture) {
  FLook.bar = Opaque(picture);
  Invalidate(true);
}

void TALProgressBar::SetPeak(const Bitmap& picture) {
  FLook.peak = picture;
  Invalidate(true);
}

void TALProgressBar::SetDecoration(const Bitmap& picture) {
  FLook.decoration = picture;
  Invalidate(true);
}

void TALProgressBar::SetMin(std::int64_t min) {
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
  canvas.Put(ComposeBar(FLook, FValue, b.width, b.height), b.left, b.top);
}

}  // namespace gatehouse::win32gui
