// The window's languages: the text table, the private fonts and the language switch.

#include "win32gui/main_form.h"

namespace gatehouse::win32gui {

void TMainForm::LoadFonts() {
  // Private to this process; the bytes are copied, and the font stays until the window goes.
  FForm.LoadFonts([this](const std::string& font) {
    DWORD installed = 0;
    TFontMemResource handle(::AddFontMemResourceEx(const_cast<char*>(font.data()),
                                                   static_cast<DWORD>(font.size()), nullptr, &installed));
    if (!handle) return false;
    FFonts.push_back(std::move(handle));
    return true;
  });
}

TFormController::TLanguageView TMainForm::LanguageView() {
  TFormController::TLanguageView view;
  view.setLabelFaces = [this](const std::u16string& face, bool rightToLeft) {
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus}) label->SetFace(face, rightToLeft);
  };
  view.setPictures = [this](TLanguageButton which, int disabledId, int upId, int overId) {
    // Changed in place.
    TImgBtn& b = which == TLanguageButton::Start ? *StartBtn : *FullCheckBtn;
    Bitmap picture = FPack.GetImage(disabledId);
    b.DisPict() = picture;
    if (!b.Enabled()) b.SetPicture(picture);
    picture = FPack.GetImage(upId);
    b.UpPict() = picture;
    b.DownPict() = picture;
    if (b.Enabled()) b.SetPicture(picture);
    b.OverPict() = FPack.GetImage(overId);
    // In-place changes reach the frame lists only when they are rebuilt; without this an animation
    // tick would bring back the previous language's pictures.
    b.SetFramesCount(b.FramesCount());
  };
  return view;
}

void TMainForm::ApplyLanguage(const std::u16string& variablePart) {
  FForm.ApplyLanguage(variablePart, *lblStatus, LanguageView());
}

void TMainForm::SwitchLanguage(TImgBtn* button) {
  FForm.SwitchLanguage(button->LayoutTag(), *lblStatus, LanguageView());
}

}  // namespace gatehouse::win32gui
