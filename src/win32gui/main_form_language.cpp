// The window's languages: the text table, the private fonts and the language switch.

#include "core/language_texts.h"
#include "core/text.h"
#include "win32gui/main_form.h"

namespace gatehouse::win32gui {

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
  // Private to this process; the bytes are copied, and the font stays until the window goes.
  DWORD installed = 0;
  TFontMemResource handle(::AddFontMemResourceEx(const_cast<char*>(font->data()),
                                                 static_cast<DWORD>(font->size()), nullptr, &installed));
  if (!handle) return fail(u"AddFontMemResourceEx");
  FFonts.push_back(std::move(handle));
}

void TMainForm::ApplyLanguage(const std::u16string& variablePart) {
  FTexts = LanguageBlock([this](int n) { return LoadText(n); }, FLanguage);
  const std::u16string face = FontFaceName(FTexts.empty() ? std::u16string() : FTexts[0]);
  const auto text = [this](std::size_t k) { return k < FTexts.size() ? FTexts[k] : std::u16string(); };

  if (const int t = lblStatus->Tag(); t != 0) {
    lblStatus->SetCaption(t < 0 ? text(static_cast<std::size_t>(-static_cast<long>(t))) + variablePart
                                : text(static_cast<std::size_t>(t)));
    // Arabic reads right to left: the labels are laid out from their right edge.
    const std::u16string first = text(1);
    const bool rtl = !first.empty() && first[0] >= 0x0590 && first[0] < 0x0900;
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus}) label->SetFace(face, rtl);
  }

  // The start and full-check pictures of the language, changed in place.
  struct Slot {
    TImgBtn* button;
    int first;  // id offset of its disabled picture; normal and over follow
  };
  for (const Slot& slot : {Slot{FullCheckBtn, 50}, Slot{StartBtn, 53}}) {
    TImgBtn& b = *slot.button;
    Bitmap picture = FPack.GetImage(FLanguage + slot.first);
    b.DisPict() = picture;
    if (!b.Enabled()) b.SetPicture(picture);
    picture = FPack.GetImage(FLanguage + slot.first + 1);
    b.UpPict() = picture;
    b.DownPict() = picture;
    if (b.Enabled()) b.SetPicture(picture);
    b.OverPict() = FPack.GetImage(FLanguage + slot.first + 2);
    // In-place changes reach the frame lists only when they are rebuilt; without this an animation
    // tick would bring back the previous language's pictures.
    b.SetFramesCount(b.FramesCount());
  }
}

void TMainForm::SwitchLanguage(TImgBtn* button) {
  const int base = button->LayoutTag();
  if (base == FLanguage) return;
  std::u16string variablePart;
  if (const int t = lblStatus->Tag(); t < 0) {
    const auto k = static_cast<std::size_t>(-static_cast<long>(t));
    variablePart = VariablePart(lblStatus->Caption(), k < FTexts.size() ? FTexts[k] : std::u16string());
  }
  FLanguage = base;
  ApplyLanguage(variablePart);
}

}  // namespace gatehouse::win32gui
