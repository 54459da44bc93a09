// The window's languages: the text table, the private fonts and the language switch.

#include <QFontDatabase>

#include "gui/image_button.h"
#include "gui/main_form.h"
#include "gui/qt_ports.h"
#include "gui/skin_qt.h"

namespace gatehouse {

void TMainForm::LoadFonts() {
  // Registered for this process only, like a font from memory.
  FForm.LoadFonts([](const std::string& font) {
    return QFontDatabase::addApplicationFontFromData(
               QByteArray(font.data(), static_cast<qsizetype>(font.size()))) >= 0;
  });
}

TFormController::TLanguageView TMainForm::LanguageView() {
  TFormController::TLanguageView view;
  view.setLabelFaces = [this](const std::u16string& face, bool rightToLeft) {
    // Right-to-left texts are laid out from the labels' right edge.
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus}) {
      QFont font = label->font();
      font.setFamily(QString::fromStdU16String(face));
      label->setFont(font);
      label->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    }
  };
  view.setPictures = [this](TLanguageButton which, int disabledId, int upId, int overId) {
    // Changed in place.
    TImgBtn& b = which == TLanguageButton::Start ? *StartBtn : *FullCheckBtn;
    QImage picture;
    FPack.GetImage(disabledId, picture);
    b.DisPict() = ToBitmap(picture);
    if (!b.Enabled()) b.SetPicture(picture);
    FPack.GetImage(upId, picture);
    b.UpPict() = b.DownPict() = ToBitmap(picture);
    if (b.Enabled()) b.SetPicture(picture);
    FPack.GetImage(overId, picture);
    b.OverPict() = ToBitmap(picture);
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
  FForm.SwitchLanguage(TagOf(button), *lblStatus, LanguageView());
}

}  // namespace gatehouse
