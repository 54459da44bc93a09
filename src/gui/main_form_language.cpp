// The window's languages: the text table, the private fonts and the language switch.

#include <QFontDatabase>

#include "core/language_texts.h"
#include "core/text.h"
#include "gui/image_button.h"
#include "gui/main_form.h"
#include "gui/qt_ports.h"
#include "gui/skin_qt.h"

namespace gatehouse {

std::u16string TMainForm::LoadText(int number) const {
  if (number < 0 || number > 0xFFFF) return {};
  const std::string* text = Resource(TResourceType::String, static_cast<std::uint32_t>(number));
  return text ? Utf8ToUtf16(*text) : std::u16string();
}

void TMainForm::LoadFonts() {
  for (int n = 0;; n += 100) {
    const std::u16string entry = LoadText(n);
    if (entry.empty()) break;
    LoadFontResource(FontResourceName(entry));
  }
}

void TMainForm::LoadFontResource(const std::u16string& name) {
  const auto fail = [this](const char16_t* step) {
    FServices.dialogs->MessageBox(u"Failure", step, TMsgIcon::Error);
    FServices.exit(1);
  };
  const std::string* font = name.empty() ? nullptr : Resource(TResourceType::RawData, Utf16ToUtf8(name));
  if (!font) return fail(u"FindResource");
  if (font->empty()) return fail(u"LoadResource");
  // Registered for this process only, like a font from memory.
  if (QFontDatabase::addApplicationFontFromData(
          QByteArray(font->data(), static_cast<qsizetype>(font->size()))) < 0)
    return fail(u"AddFontMemResourceEx");
}

void TMainForm::ApplyLanguage(const std::u16string& variablePart) {
  FTexts = LanguageBlock([this](int n) { return LoadText(n); }, FLanguage);
  const std::u16string face = FontFaceName(FTexts.empty() ? std::u16string() : FTexts[0]);
  const auto text = [this](std::size_t k) { return k < FTexts.size() ? FTexts[k] : std::u16string(); };

  if (const int t = lblStatus->Tag(); t != 0) {
    lblStatus->SetCaption(t < 0 ? text(static_cast<std::size_t>(-static_cast<long>(t))) + variablePart
                                : text(static_cast<std::size_t>(t)));
    // Arabic reads right to left: the labels are laid out from their right edge.
    const bool rtl = QString::fromStdU16String(text(1)).isRightToLeft();
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus}) {
      QFont font = label->font();
      font.setFamily(QString::fromStdU16String(face));
      label->setFont(font);
      label->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    }
  }

  // The start and full-check pictures of the language, changed in place.
  struct Slot {
    TImgBtn* button;
    int first;  // id offset of its disabled picture; normal and over follow
  };
  for (const Slot& slot : {Slot{FullCheckBtn, 50}, Slot{StartBtn, 53}}) {
    TImgBtn& b = *slot.button;
    QImage picture;
    FPack.GetImage(FLanguage + slot.first, picture);
    b.DisPict() = ToBitmap(picture);
    if (!b.Enabled()) b.SetPicture(picture);
    FPack.GetImage(FLanguage + slot.first + 1, picture);
    b.UpPict() = b.DownPict() = ToBitmap(picture);
    if (b.Enabled()) b.SetPicture(picture);
    FPack.GetImage(FLanguage + slot.first + 2, picture);
    b.OverPict() = ToBitmap(picture);
    // In-place changes reach the frame lists only when they are rebuilt; without this an animation
    // tick would bring back the previous language's pictures.
    b.SetFramesCount(b.FramesCount());
  }
}

void TMainForm::SwitchLanguage(TImgBtn* button) {
  const int base = TagOf(button);
  if (base == FLanguage) return;
  std::u16string variablePart;
  if (const int t = lblStatus->Tag(); t < 0) {
    const auto k = static_cast<std::size_t>(-static_cast<long>(t));
    variablePart = VariablePart(lblStatus->Caption(), k < FTexts.size() ? FTexts[k] : std::u16string());
  }
  FLanguage = base;
  ApplyLanguage(variablePart);
}

}  // namespace gatehouse
