#include "win32gui/image_button.h"

#include "core/text.h"
#include "skin/frames.h"

namespace gatehouse::win32gui {

TImgBtn::TImgBtn(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag)
    : TImage(host, std::move(name), bounds, visible, tag) {
  FHost.SetControlTimer(TimerId(), FInterval);
}

TImgBtn::~TImgBtn() {
  FHost.SetControlTimer(TimerId(), 0);
}

void TImgBtn::SetUpPict(const Bitmap& picture) {
  FUpPict = picture;
  Preprocess(FUpPict, FUpFrames);
}

void TImgBtn::SetOverPict(const Bitmap& picture) {
  FOverPict = picture;
  Preprocess(FOverPict, FOverFrames);
}

void TImgBtn::SetDownPict(const Bitmap& picture) {
  FDownPict = picture;
  Preprocess(FDownPict, FDownFrames);
}

void TImgBtn::SetDisPict(const Bitmap& picture) {
  FDisPict = picture;
  Preprocess(FDisPict, FDisFrames);
}

void TImgBtn::SetEnabled(bool enabled) {
  SetPicture(enabled ? FUpPict : FDisPict);
  FState = enabled ? ibsUp : ibsDisabled;
  FEnabled = enabled;
}

void TImgBtn::SetFramesCount(std::uint32_t count) {
  FFrame = 0;
  if (count == 0) {
    FFramesCount = 1;
    return;
  }
  FFramesCount = count;
  FFramesReady = false;
}

void TImgBtn::SetInterval(std::uint32_t interval) {
  FInterval = interval;
  FHost.SetControlTimer(TimerId(), interval);
}

void TImgBtn::OnTimer() {
  if (!FFramesReady) {
    // Set first: a tick arriving while a size-mismatch box is open must not start again.
    FFramesReady = true;
    Preprocess(FOverPict, FOverFrames);
    Preprocess(FDownPict, FDownFrames);
    Preprocess(FUpPict, FUpFrames);
    Preprocess(FDisPict, FDisFrames);
  }
  switch (FState) {
    case ibsDisabled:
      SetPicture(Current(FDisPict, FDisFrames));
      break;
    case ibsDown:
      SetPicture(Current(FDownPict, FDownFrames));
      break;
    case ibsOver:
      SetPicture(Current(FOverPict, FOverFrames));
      break;
    case ibsUp:
      SetPicture(Current(FUpPict, FUpFrames));
      break;
  }
  FFrame = (FFrame + 1) % FFramesCount;
}

void TImgBtn::MouseDown(bool left) {
  if (!left || !FEnabled) return;
  SetPicture(Current(FDownPict, FDownFrames));
  FPressed = true;
  FState = ibsDown;
}

void TImgBtn::MouseUp(bool left, bool over) {
  if (left && FPressed && over && FEnabled && OnClick) OnClick();
  // A click handler that disabled the button has run by now; its disabled picture stays.
  if (left && FEnabled) {
    SetPicture(Current(FUpPict, FUpFrames));
    FState = ibsUp;
  }
  FPressed = false;
}

void TImgBtn::MouseEnter() {
  if (!FEnabled || FPressed) return;
  SetPicture(Current(FOverPict, FOverFrames));
  FState = ibsOver;
}

void TImgBtn::MouseLeave() {
  if (!FEnabled || FPressed) return;
  SetPicture(Current(FUpPict, FUpFrames));
  FState = ibsUp;
}

const Bitmap& TImgBtn::Current(const Bitmap& picture, const std::vector<Bitmap>& frames) const {
  return FFrame < frames.size() ? frames[FFrame] : picture;
}

void TImgBtn::Preprocess(const Bitmap& picture, std::vector<Bitmap>& frames) {
  frames.clear();
  const Rect& b = Bounds();
  switch (FitStrip(picture.width, picture.height, b.width, b.height, FFramesCount)) {
    case TStripFit::None:
      return;
    case TStripFit::Strip:
      frames = SplitFrameStrip(picture, b.width, b.height, FFramesCount);
      return;
    case TStripFit::Mismatch:
      FHost.Dialogs().MessageBox(
          StripMismatchText(Utf8ToUtf16(Name())),
          StripMismatchCaption(picture.width, picture.height, b.width, b.height, FFramesCount),
          TMsgIcon::None);
      return;
  }
}

}  // namespace gatehouse::win32gui
