/*
 * Connects the button's state rules to the window: what FStates returns for a mouse event is
 * shown, and a timer drives the frames.
 */
#include "win32gui/image_button.h"

#include "core/text.h"
#include "skin/frames.h"

namespace gatehouse::win32gui {

TImgBtn::TImgBtn(TControlHost& host, std::string name, const Rect& bounds, bool visible, int tag)
    : TImage(host, std::move(name), bounds, visible, tag) {
  // Set here because a virtual call from the base constructor would not reach this class's
  // BoundsChanged.
  FStates.SetSize(bounds.width, bounds.height);
  FStates.OnMismatch = [this](const Bitmap& picture) {
    const Rect& b = LayoutBounds();
    FHost.Dialogs().MessageBox(
        StripMismatchText(Utf8ToUtf16(Name())),
        StripMismatchCaption(picture.width, picture.height, b.width, b.height, FStates.FramesCount()),
        TMsgIcon::None);
  };
  FHost.SetControlTimer(TimerId(), 1000);
}

// The timer's id is this object's address, so it must stop before the object goes.
TImgBtn::~TImgBtn() {
  FHost.SetControlTimer(TimerId(), 0);
}

void TImgBtn::SetInterval(std::uint32_t interval) {
  FHost.SetControlTimer(TimerId(), interval);
}

void TImgBtn::MouseUp(bool left, bool over) {
  if (left && over && FStates.Pressed() && FStates.Enabled() && OnClick) OnClick();
  Show(FStates.MouseUp(left));
}

}  // namespace gatehouse::win32gui
